/*
 * wide.cpp -- the wide (UTF-16) file calls of the NT family and the code
 * page conversions MultiByteToWideChar / WideCharToMultiByte.
 *
 * A wide path becomes UTF-8, the host's own encoding of names, and meets
 * the very rules of the ANSI calls (create.cpp): no code page lies
 * between, as on NT. A 95-family version makes each wide call fail with
 * ERROR_CALL_NOT_IMPLEMENTED, which is what that family's stubs of them do,
 * so a test acting as Windows 95 sees every wide call the program makes
 * fail.
 *
 * The conversions run through glibc's iconv, one character at a time where
 * a character may be missing, so that what Windows would do with it (its
 * default character, or a best-fit look-alike) can be done here. Best fit
 * is modelled on the fullwidth forms alone, the mappings that have turned
 * names into paths: enough for a test to see whether a caller asked for
 * it. Unknown code pages fail with ERROR_INVALID_PARAMETER.
 */
#include "host_state.h"

#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <string.h>
#include <sys/stat.h>

#include <map>

enum : unsigned {
    FULLWIDTH_FIRST = 0xFF01,  /* FULLWIDTH EXCLAMATION MARK */
    FULLWIDTH_LAST = 0xFF5E,   /* FULLWIDTH TILDE */
    FULLWIDTH_OFFSET = 0xFEE0, /* from a fullwidth form to its ASCII look-alike */
    REPLACEMENT_CHARACTER = 0xFFFD,
};

/* GetTempFileName's room for the name behind the folder (create.cpp). */
enum { TEMP_NAME_ROOM = 14, TEMP_PREFIX_LENGTH = 3 };

/* ------------------------------------------------------------ code pages */

static const char *IconvName(UINT codePage)
{
    if (codePage == CP_ACP)
        codePage = HostState.codePage;
    switch (codePage) {
    case CP_UTF8:
        return "UTF-8";
    case 932:
        return "WINDOWS-31J"; /* Microsoft's Shift JIS */
    case 437:
    case 850:
    case 936:
    case 949:
    case 950:
    case 1250:
    case 1251:
    case 1252:
    case 1253:
    case 1254:
    case 1255:
    case 1256:
    case 1257:
    case 1258: {
        static std::map<UINT, std::string> names;
        std::string &name = names[codePage];
        if (name.empty())
            name = "CP" + std::to_string(codePage);
        return name.c_str();
    }
    default:
        return nullptr;
    }
}

/* One iconv direction, opened once and kept: the program converts a
   character at a time. Null when iconv lacks it. */
static iconv_t Converter(const char *to, const char *from)
{
    /* Never destroyed: the handles stay reachable until the process ends. */
    static auto *open = new std::map<std::string, iconv_t>;
    std::string key = std::string(to) + "<" + from;
    auto found = open->find(key);
    if (found == open->end())
        found = open->emplace(key, iconv_open(to, from)).first;
    return found->second == (iconv_t)-1 ? nullptr : found->second;
}

/* Converts `in` exactly; false when iconv stops anywhere in it. */
static bool ConvertExactly(iconv_t converter, const std::string &in, std::string *out)
{
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    out->assign(in.size() * 4 + 8, '\0');
    char *inPtr = (char *)in.data();
    size_t inLeft = in.size();
    char *outPtr = &(*out)[0];
    size_t outLeft = out->size();
    size_t result = iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft);
    if (result != 0 || inLeft != 0) /* irreversible conversions count as failures */
        return false;
    out->resize(out->size() - outLeft);
    return true;
}

static std::string Utf32Of(unsigned codePoint)
{
    char bytes[4] = {(char)codePoint, (char)(codePoint >> 8), (char)(codePoint >> 16), 0};
    return std::string(bytes, 4);
}

static std::u16string Utf16Of(unsigned codePoint)
{
    if (codePoint < 0x10000)
        return std::u16string(1, (char16_t)codePoint);
    codePoint -= 0x10000;
    return {(char16_t)(0xD800 | (codePoint >> 10)), (char16_t)(0xDC00 | (codePoint & 0x3FF))};
}

/* The next character of UTF-16 text at *i (a pair counts as one); a lone
   surrogate comes back as itself, which no code page holds. */
static unsigned NextCodePoint(const std::u16string &text, size_t *i)
{
    unsigned c = text[(*i)++];
    if (c >= 0xD800 && c <= 0xDBFF && *i < text.size() && text[*i] >= 0xDC00 && text[*i] <= 0xDFFF)
        c = 0x10000 + ((c - 0xD800) << 10) + (text[(*i)++] - 0xDC00);
    return c;
}

int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCCH text, int length, LPWSTR wide_out,
                               int wideSize)
{
    const char *name = IconvName(codePage);
    iconv_t converter = name ? Converter("UTF-32LE", name) : nullptr;
    if (converter == nullptr || text == nullptr) {
        HostState.lastError = ERROR_INVALID_PARAMETER;
        return 0;
    }
    std::string in(text, length < 0 ? strlen(text) + 1 : (size_t)length);
    std::u16string wide;
    /* A character is at most two bytes in the double-byte code pages and
       four in UTF-8: the shortest piece that converts is the character. */
    for (size_t at = 0; at < in.size();) {
        std::string utf32;
        size_t bytes = 1;
        while (bytes <= 4 && at + bytes <= in.size() &&
               !ConvertExactly(converter, in.substr(at, bytes), &utf32))
            bytes++;
        if (bytes > 4 || at + bytes > in.size()) {
            if (flags & MB_ERR_INVALID_CHARS) {
                HostState.lastError = ERROR_NO_UNICODE_TRANSLATION;
                return 0;
            }
            wide += (char16_t)REPLACEMENT_CHARACTER;
            at++;
            continue;
        }
        for (size_t k = 0; k + 4 <= utf32.size(); k += 4)
            wide += Utf16Of((unsigned char)utf32[k] | (unsigned char)utf32[k + 1] << 8 |
                            (unsigned char)utf32[k + 2] << 16);
        at += bytes;
    }
    if (wideSize == 0)
        return (int)wide.size();
    if ((int)wide.size() > wideSize) {
        HostState.lastError = ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    memcpy(wide_out, wide.data(), wide.size() * sizeof(WCHAR));
    return (int)wide.size();
}

int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWCH wide, int length, LPSTR text_out,
                               int textSize, LPCCH defaultChar, LPBOOL usedDefault_out)
{
    const char *name = IconvName(codePage);
    iconv_t converter = name ? Converter(name, "UTF-32LE") : nullptr;
    if (converter == nullptr || wide == nullptr) {
        HostState.lastError = ERROR_INVALID_PARAMETER;
        return 0;
    }
    bool utf8 = strcmp(name, "UTF-8") == 0;
    if (utf8 && (defaultChar != nullptr || usedDefault_out != nullptr)) {
        HostState.lastError = ERROR_INVALID_PARAMETER;
        return 0;
    }
    if (utf8 && flags != 0) {
        HostState.lastError = ERROR_INVALID_FLAGS;
        return 0;
    }
    size_t count = 0;
    if (length < 0)
        while (wide[count++] != 0) {
        }
    std::u16string in(wide, length < 0 ? count : (size_t)length);
    std::string text;
    BOOL usedDefault = FALSE;
    for (size_t i = 0; i < in.size();) {
        unsigned c = NextCodePoint(in, &i);
        std::string bytes;
        if (ConvertExactly(converter, Utf32Of(c), &bytes)) {
            text += bytes;
        } else if (!(flags & WC_NO_BEST_FIT_CHARS) && c >= FULLWIDTH_FIRST && c <= FULLWIDTH_LAST) {
            text += (char)(c - FULLWIDTH_OFFSET);
        } else {
            text += defaultChar ? *defaultChar : '?';
            usedDefault = TRUE;
        }
    }
    if (usedDefault_out)
        *usedDefault_out = usedDefault;
    if (textSize == 0)
        return (int)text.size();
    if ((int)text.size() > textSize) {
        HostState.lastError = ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    memcpy(text_out, text.data(), text.size());
    return (int)text.size();
}

/* ------------------------------------------------------------ wide paths */

/* False, with the 95 family's error, when the version is a 95-family one. */
static bool HasWideCalls()
{
    if (HostState.version & 0x80000000) {
        HostState.lastError = ERROR_CALL_NOT_IMPLEMENTED;
        return false;
    }
    return true;
}

/* UTF-16 into the host's UTF-8; false for a lone surrogate. */
static bool Utf8OfWide(LPCWSTR wide, std::string *text_out)
{
    std::u16string in(wide);
    text_out->clear();
    for (size_t i = 0; i < in.size();) {
        unsigned c = NextCodePoint(in, &i);
        if (c >= 0xD800 && c <= 0xDFFF)
            return false;
        int length = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        static const unsigned char leads[] = {0, 0, 0xC0, 0xE0, 0xF0};
        char bytes[4];
        for (int k = length - 1; k > 0; k--, c >>= 6)
            bytes[k] = (char)(0x80 | (c & 0x3F));
        bytes[0] = (char)(leads[length] | c);
        text_out->append(bytes, length);
    }
    return true;
}

static std::u16string WideOfUtf8(const std::string &text)
{
    std::u16string wide;
    iconv_t converter = Converter("UTF-32LE", "UTF-8");
    std::string utf32;
    if (converter && ConvertExactly(converter, text, &utf32))
        for (size_t k = 0; k + 4 <= utf32.size(); k += 4)
            wide += Utf16Of((unsigned char)utf32[k] | (unsigned char)utf32[k + 1] << 8 |
                            (unsigned char)utf32[k + 2] << 16);
    return wide;
}

/* A wide path to the host path; false, with the error set, when it has no
   host meaning. */
static bool MapWidePath(LPCWSTR path, std::string *hostPath_out)
{
    std::string text;
    if (path == nullptr || !Utf8OfWide(path, &text) || !MapHostNamePath(text, hostPath_out)) {
        HostState.lastError = ERROR_PATH_NOT_FOUND;
        return false;
    }
    return true;
}

HANDLE WINAPI CreateFileW(LPCWSTR path, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition,
                          DWORD attributes, HANDLE)
{
    HOST_COUNT_CALL();
    HostState.refusal.clear();
    if (!HasWideCalls())
        return INVALID_HANDLE_VALUE;
    if (disposition != CREATE_ALWAYS && disposition != CREATE_NEW && disposition != OPEN_EXISTING) {
        HostState.lastError = ERROR_INVALID_PARAMETER;
        return INVALID_HANDLE_VALUE;
    }
    std::string hostPath;
    if (!MapWidePath(path, &hostPath))
        return INVALID_HANDLE_VALUE;
    if (disposition == OPEN_EXISTING) {
        int flags =
            O_PATH | O_CLOEXEC | ((attributes & FILE_FLAG_OPEN_REPARSE_POINT) ? O_NOFOLLOW : 0);
        int fd = open(hostPath.c_str(), flags);
        if (fd < 0) {
            SetLastErrorFromErrno(errno);
            return INVALID_HANDLE_VALUE;
        }
        HFILE entry = HostAdoptEntry(fd);
        return entry == HFILE_ERROR ? INVALID_HANDLE_VALUE : (HANDLE)(INT_PTR)entry;
    }
    int fd = disposition == CREATE_NEW ? HostCreateNewFile(hostPath) : HostCreateFile(hostPath);
    return fd < 0 ? INVALID_HANDLE_VALUE : (HANDLE)(INT_PTR)HostAdoptDescriptor(fd, nullptr);
}

DWORD WINAPI GetFileAttributesW(LPCWSTR path)
{
    HOST_COUNT_CALL();
    std::string hostPath;
    struct stat info;
    if (!HasWideCalls() || !MapWidePath(path, &hostPath))
        return INVALID_FILE_ATTRIBUTES;
    if (hostPath.empty() || stat(hostPath.c_str(), &info) != 0) {
        SetLastErrorFromErrno(errno);
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes;
}

BOOL WINAPI CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security)
{
    HOST_COUNT_CALL();
    RecordFolderSecurity(security);
    HostState.refusal.clear();
    std::string hostPath;
    if (!HasWideCalls() || !MapWidePath(path, &hostPath))
        return FALSE;
    return HostCreateFolder(hostPath);
}

static bool MapUtf8Path(const std::string &windowsPath, std::string *hostPath_out)
{
    return MapHostNamePath(windowsPath, hostPath_out);
}

UINT WINAPI GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR name_out)
{
    HOST_COUNT_CALL();
    std::string start, prefixText;
    if (!HasWideCalls())
        return 0;
    if (std::u16string(path).size() > MAX_PATH - TEMP_NAME_ROOM) {
        HostState.lastError = 206; /* ERROR_FILENAME_EXCED_RANGE */
        return 0;
    }
    if (!Utf8OfWide(path, &start) || !Utf8OfWide(prefix, &prefixText)) {
        HostState.lastError = ERROR_PATH_NOT_FOUND;
        return 0;
    }
    if (!start.empty() && start.back() != '\\' && start.back() != '/')
        start += '\\';
    start += prefixText.substr(0, TEMP_PREFIX_LENGTH);
    std::string name;
    UINT number = HostTempFileName(start, unique, MapUtf8Path, &name);
    if (number) {
        std::u16string wide = WideOfUtf8(name);
        memcpy(name_out, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
    }
    return number;
}

BOOL WINAPI MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags)
{
    HOST_COUNT_CALL();
    HostNoteMoveFlags(flags);
    std::string fromPath, toPath;
    if (!HasWideCalls() || !MapWidePath(from, &fromPath) || !MapWidePath(to, &toPath))
        return FALSE;
    return HostMoveFile(fromPath, toPath, (flags & MOVEFILE_REPLACE_EXISTING) != 0);
}

BOOL WINAPI DeleteFileW(LPCWSTR path)
{
    HOST_COUNT_CALL();
    std::string hostPath;
    if (!HasWideCalls() || !MapWidePath(path, &hostPath))
        return FALSE;
    return HostDeleteFile(hostPath);
}

static bool WideNameFits(const std::string &hostName)
{
    std::u16string wide = WideOfUtf8(hostName);
    return !wide.empty() && wide.size() < MAX_PATH;
}

/* The ANSI record's fields with the name in UTF-16. */
static void PutWideFindData(const std::string &hostName, const WIN32_FIND_DATAA &data,
                            WIN32_FIND_DATAW *data_out)
{
    memset(data_out, 0, sizeof *data_out);
    data_out->dwFileAttributes = data.dwFileAttributes;
    data_out->ftCreationTime = data.ftCreationTime;
    data_out->ftLastAccessTime = data.ftLastAccessTime;
    data_out->ftLastWriteTime = data.ftLastWriteTime;
    data_out->nFileSizeHigh = data.nFileSizeHigh;
    data_out->nFileSizeLow = data.nFileSizeLow;
    std::u16string wide = WideOfUtf8(hostName);
    memcpy(data_out->cFileName, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
}

HANDLE WINAPI FindFirstFileW(LPCWSTR path, LPWIN32_FIND_DATAW data_out)
{
    HOST_COUNT_CALL();
    std::string hostPath, name;
    WIN32_FIND_DATAA data;
    if (!HasWideCalls() || !MapWidePath(path, &hostPath))
        return INVALID_HANDLE_VALUE;
    HANDLE find = HostFindFirst(hostPath, WideNameFits, &name, &data);
    if (find != INVALID_HANDLE_VALUE)
        PutWideFindData(name, data, data_out);
    return find;
}

BOOL WINAPI FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data_out)
{
    HOST_COUNT_CALL();
    std::string name;
    WIN32_FIND_DATAA data;
    if (!HasWideCalls() || !HostFindNext(find, &name, &data))
        return FALSE;
    PutWideFindData(name, data, data_out);
    return TRUE;
}

BOOL WINAPI RemoveDirectoryW(LPCWSTR path)
{
    HOST_COUNT_CALL();
    std::string hostPath;
    if (!HasWideCalls() || !MapWidePath(path, &hostPath))
        return FALSE;
    return HostRemoveFolder(hostPath);
}

BOOL WINAPI SetFileAttributesW(LPCWSTR path, DWORD attributes)
{
    HOST_COUNT_CALL();
    std::string hostPath;
    if (!HasWideCalls() || !MapWidePath(path, &hostPath))
        return FALSE;
    return HostSetAttributes(hostPath, attributes);
}

DWORD WINAPI GetTempPathW(DWORD size, LPWSTR buffer)
{
    HOST_COUNT_CALL();
    char path[MAX_PATH + 1];
    DWORD length = GetTempPathA(sizeof path, path);
    if (!HasWideCalls() || length == 0 || length >= sizeof path)
        return 0;
    std::u16string wide = WideOfUtf8(path);
    if (wide.size() >= size)
        return (DWORD)wide.size() + 1;
    memcpy(buffer, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
    return (DWORD)wide.size();
}

DWORD WINAPI GetShortPathNameW(LPCWSTR path, LPWSTR buffer, DWORD size)
{
    HOST_COUNT_CALL();
    std::string hostPath;
    struct stat info;
    if (!HasWideCalls() || !MapWidePath(path, &hostPath))
        return 0;
    if (lstat(hostPath.c_str(), &info) != 0) {
        SetLastErrorFromErrno(errno);
        return 0;
    }
    std::u16string wide(path);
    if (wide.size() >= size)
        return (DWORD)wide.size() + 1;
    memcpy(buffer, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
    return (DWORD)wide.size();
}

BOOL WINAPI CreateProcessW(LPCWSTR, LPWSTR commandLine, LPSECURITY_ATTRIBUTES,
                           LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCWSTR folder,
                           LPSTARTUPINFOW, LPPROCESS_INFORMATION started_out)
{
    HOST_COUNT_CALL();
    std::string line, folderText;
    if (!HasWideCalls() || !Utf8OfWide(commandLine, &line) ||
        (folder && !Utf8OfWide(folder, &folderText)))
        return FALSE;
    STARTUPINFOA startup{};
    return CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr,
                          folder ? folderText.c_str() : nullptr, &startup, started_out);
}

void HostActAsWindows95(UINT codePage)
{
    HostSetVersion(0xC0000004); /* 4.0, top bit set */
    HostSetCodePage(codePage);
}
