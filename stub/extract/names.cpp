/*
 * names.cpp -- entry names stored as UTF-8 (flag bit 11), in a file whose
 * header says names may be UTF-8.
 *
 * Such a name is decoded by the stub's own strict decoder: an overlong
 * form (C0 AF for "/", C0 AE for "."), a surrogate, a code point past
 * U+10FFFF or a cut sequence could otherwise pass the byte-wise name rules
 * and still turn into a separator or a dot in some decoder on the way to
 * the file system. Valid UTF-8 keeps every ASCII character as its one byte
 * and puts no byte below 0x80 inside a longer character, so the name rules
 * of paths.cpp, which look at ASCII bytes, see exactly the decoded
 * characters.
 *
 * The Windows NT family then takes the paths of that entry through the
 * wide calls, converted here at each call, so no code page stands between
 * the name and the file system. The 95 family has no wide calls: there the
 * name is turned into the ANSI code page once, and only when every
 * character comes back exactly. Nothing here ever converts with best fit:
 * best fit turns a fullwidth solidus into "/" and look-alikes into "\",
 * ":" or "..", which has turned names into paths in real attacks. Texts
 * for the user are converted for display alone, "?" standing for what the
 * code page lacks.
 */
#include "names.h"
#include "paths.h"
#include "zip_records.h"
#include "../startup/harden.h"
#include "../startup/sfx_header.h"
#include "../startup/state.h"

enum {
    /* The bytes of one character in an ANSI code page: two in the
       double-byte ones, four where the code page is UTF-8 itself. */
    MAX_ANSI_CHAR_BYTES = 4,
    UNITS_PER_CHAR_MAX = 2, /* a surrogate pair */
    FOLDER_WIDE_SIZE = PATH_BUFFER_SIZE,
    DISPLAY_SIZE = ENTRY_PATH_SIZE,
    /* A final path: "\\?\" or "\\?\UNC\" in front of a wide path. */
    FINAL_WIDE_SIZE = WIDE_PATH_SIZE + 8,
};

/* GetFinalPathNameByHandleW, Vista and later. */
typedef DWORD(WINAPI *FinalPathProc)(HANDLE file, LPWSTR path_out, DWORD size, DWORD flags);
const char KernelLibraryName[] = "KERNEL32";
static const char FinalPathCallName[] = "GetFinalPathNameByHandleW";

int NameIsUtf8;
int FolderIsUtf8;

/* The two paths a call can take (a rename has two). */
static WCHAR WidePaths[2][WIDE_PATH_SIZE];
static char DisplayText[DISPLAY_SIZE];
static char FolderUtf8[UTF8_PATH_SIZE];
/* The find calls' records: one of each, not one per level of a walk, since
   each match is taken into a FoundName at once. */
static WIN32_FIND_DATAA FoundAnsi;
static WIN32_FIND_DATAW FoundWide;
static FinalPathProc FinalPathCall; /* null before Vista */
static WCHAR FinalPathWide[FINAL_WIDE_SIZE];
static int FinalPathLooked;

int EntryNameIsUtf8(void)
{
    return (SfxHeader.flags & SFXF_UTF8_NAMES) && (LocalEntryHeader.flags & ZIP_FLAG_UTF8);
}

/* ---------------------------------------------------------------- UTF-8 */

int DecodeUtf8(const char *text, WCHAR *wide_out, int wideSize)
{
    const u8 *p = (const u8 *)text;
    int count = 0;
    while (*p) {
        u32 c = *p++;
        int continuation;
        u32 smallest; /* below it the form is overlong */
        if (c < 0x80) {
            continuation = 0;
            smallest = 0;
        } else if (c >= 0xC2 && c <= 0xDF) { /* C0 and C1 lead only overlong forms */
            continuation = 1;
            smallest = 0x80;
            c &= 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            continuation = 2;
            smallest = 0x800;
            c &= 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) { /* F5 and above lead past U+10FFFF */
            continuation = 3;
            smallest = 0x10000;
            c &= 0x07;
        } else {
            return -1; /* a continuation byte without its lead, or F5-FF */
        }
        for (; continuation > 0; continuation--, p++) {
            if ((*p & 0xC0) != 0x80) /* also the NUL of a cut sequence */
                return -1;
            c = (c << 6) | (*p & 0x3F);
        }
        if (c < smallest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return -1;
        int units = c >= 0x10000 ? 2 : 1;
        if (count + units >= wideSize)
            return -1;
        if (units == 2) {
            c -= 0x10000;
            wide_out[count++] = (WCHAR)(0xD800 | (c >> 10));
            c = 0xDC00 | (c & 0x3FF);
        }
        wide_out[count++] = (WCHAR)c;
    }
    wide_out[count] = 0;
    return count;
}

const char *NextUtf8Char(const char *text)
{
    u8 lead = (u8)*text;
    if (lead == 0)
        return text;
    return text + (lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4);
}

/* UTF-16 into NUL-terminated UTF-8, on the NT family only (the 95 family
   lacks CP_UTF8, and never takes the wide route); the bytes with the NUL,
   or 0 when they do not fit `size`. */
static int EncodeUtf8(const WCHAR *wide, char *text_out, int size = UTF8_PATH_SIZE)
{
    return WideCharToMultiByte(CP_UTF8, 0, wide, -1, text_out, size, 0, 0);
}

/* ---------------------------------------------------------------- the ANSI code page */

/* One character (one unit, or a surrogate pair) in the ANSI code page,
   into bytes_out (MAX_ANSI_CHAR_BYTES); its length, or 0 when it has no
   exact equivalent there. WC_NO_BEST_FIT_CHARS asks for no best fit and
   the used-default report catches the default character; systems before
   Windows 2000 know neither the flag nor, where the code page is UTF-8,
   the report, and are asked plainly. Either way the character must come
   back unchanged: that round trip is the check that holds everywhere. */
static int ConvertCharToAnsi(const WCHAR *unit, int units, char *bytes_out)
{
    BOOL usedDefault = FALSE;
    int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, unit, units, bytes_out,
                                     MAX_ANSI_CHAR_BYTES, 0, &usedDefault);
    if (length == 0)
        length = WideCharToMultiByte(CP_ACP, 0, unit, units, bytes_out, MAX_ANSI_CHAR_BYTES, 0, 0);
    WCHAR back[UNITS_PER_CHAR_MAX];
    if (length == 0 || usedDefault ||
        MultiByteToWideChar(CP_ACP, 0, bytes_out, length, back, UNITS_PER_CHAR_MAX) != units ||
        MemCompare(back, unit, (u32)units * sizeof(WCHAR)) != 0)
        return 0;
    return length;
}

/* Wide text into the ANSI code page, character by character (every ANSI
   code page is stateless, so the pieces join). A character without an
   exact equivalent becomes `missing`, or with 0 ends the conversion with
   0. The bytes written, without the NUL, or 0 when they would not fit. */
static int ConvertWideToAnsi(const WCHAR *wide, char *ansi_out, int size, char missing)
{
    int count = 0;
    while (*wide) {
        int units = (*wide >= 0xD800 && *wide <= 0xDBFF && wide[1]) ? 2 : 1;
        char bytes[MAX_ANSI_CHAR_BYTES];
        int length = ConvertCharToAnsi(wide, units, bytes);
        if (length == 0) {
            if (!missing)
                return 0;
            bytes[0] = missing;
            length = 1;
        }
        if (count + length >= size)
            return 0;
        MemCopy(ansi_out + count, bytes, (u32)length);
        count += length;
        wide += units;
    }
    ansi_out[count] = 0;
    return count;
}

int ConvertNameToAnsi(void)
{
    char ansi[ENTRY_PATH_SIZE];
    if (DecodeUtf8(EntryPath, WidePaths[0], WIDE_PATH_SIZE) < 0 ||
        !ConvertWideToAnsi(WidePaths[0], ansi, ENTRY_PATH_SIZE, 0))
        return 0;
    lstrcpyA(EntryPath, ansi);
    return 1;
}

const char *DisplayName(const char *text)
{
    if (!NameIsUtf8)
        return text;
    WCHAR wide[DISPLAY_SIZE];
    if (DecodeUtf8(text, wide, DISPLAY_SIZE) >= 0 &&
        ConvertWideToAnsi(wide, DisplayText, DISPLAY_SIZE, '?'))
        return DisplayText;
    /* Not valid UTF-8 (a name being refused): its ASCII stands, the rest
       is marked. */
    int i = 0;
    for (; text[i] && i < DISPLAY_SIZE - 1; i++)
        DisplayText[i] = (u8)text[i] < 0x80 ? text[i] : '?';
    DisplayText[i] = 0;
    return DisplayText;
}

const char *FolderForNames(void)
{
    if (!NameIsUtf8 || FolderIsUtf8)
        return DestFolder;
    WCHAR wide[FOLDER_WIDE_SIZE];
    if (MultiByteToWideChar(CP_ACP, 0, DestFolder, -1, wide, FOLDER_WIDE_SIZE) == 0 ||
        !EncodeUtf8(wide, FolderUtf8))
        return 0;
    return FolderUtf8;
}

/* MB_ERR_INVALID_CHARS: a lead byte without its second byte would else
   become some character that the byte-wise checks never saw. */
int ConvertAnsiToUtf8(char *text, int size)
{
    if (!MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, WidePaths[1], WIDE_PATH_SIZE))
        return -1;
    /* Through a buffer of its own: a conversion that does not fit leaves
       its output unterminated. */
    char utf8[UTF8_PATH_SIZE];
    int bytes = EncodeUtf8(WidePaths[1], utf8);
    if (bytes == 0 || bytes > size)
        return 0;
    MemCopy(text, utf8, (u32)bytes);
    return 1;
}

/* ---------------------------------------------------------------- the file-system calls */

/* The wide form of a path of the current entry into WidePaths[slot]; null
   when it is too long for the wide calls (they then fail as for a path
   that does not exist). */
static const WCHAR *WidePathOf(const char *path, int slot)
{
    return DecodeUtf8(path, WidePaths[slot], WIDE_PATH_SIZE) < 0 ? 0 : WidePaths[slot];
}

int ProbeUtf8Path(const char *path, int *isFolder_out)
{
    const WCHAR *wide = WidePathOf(path, 0);
    DWORD attributes = wide ? GetFileAttributesW(wide) : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return 0;
    if (isFolder_out && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        *isFolder_out = 1;
    return 1;
}

int CreateNamedFolder(const char *path, SECURITY_ATTRIBUTES *security)
{
    if (!NameIsUtf8)
        return CreateDirectoryA(path, security) != 0;
    const WCHAR *wide = WidePathOf(path, 0);
    return wide && CreateDirectoryW(wide, security) != 0;
}

HFILE CreateNewNamedFile(const char *path)
{
    const DWORD access = GENERIC_READ | GENERIC_WRITE;
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE file;
    if (!NameIsUtf8) {
        file = CreateFileA(path, access, share, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, 0);
    } else {
        const WCHAR *wide = WidePathOf(path, 0);
        file = wide ? CreateFileW(wide, access, share, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, 0)
                    : INVALID_HANDLE_VALUE;
    }
    /* The handle serves the _l calls as an HFILE, as _lcreat's does. */
    return file == INVALID_HANDLE_VALUE ? HFILE_ERROR : (HFILE)(INT_PTR)file;
}

BOOL ReplaceNamedFile(const char *from, const char *to)
{
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (!NameIsUtf8)
        return MoveFileExA(from, to, flags);
    const WCHAR *wideFrom = WidePathOf(from, 0);
    const WCHAR *wideTo = WidePathOf(to, 1);
    return wideFrom && wideTo && MoveFileExW(wideFrom, wideTo, flags);
}

BOOL MoveNamedFile(const char *from, const char *to)
{
    if (!HasWideFileCalls())
        return MoveFileA(from, to);
    if (!NameIsUtf8)
        return MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH);
    const WCHAR *wideFrom = WidePathOf(from, 0);
    const WCHAR *wideTo = WidePathOf(to, 1);
    return wideFrom && wideTo && MoveFileExW(wideFrom, wideTo, MOVEFILE_WRITE_THROUGH);
}

BOOL DeleteNamedFile(const char *path)
{
    if (!NameIsUtf8)
        return DeleteFileA(path);
    const WCHAR *wide = WidePathOf(path, 0);
    return wide && DeleteFileW(wide);
}

int TempFolderPath(char *path_out, int size)
{
    if (!HasWideFileCalls()) {
        DWORD length = GetTempPathA(size, path_out);
        return length != 0 && (int)length < size && !HasDbcsSeparator(path_out);
    }
    DWORD length = GetTempPathW(WIDE_PATH_SIZE, WidePaths[0]);
    if (length == 0 || length >= WIDE_PATH_SIZE)
        return 0;
    if (ConvertWideToAnsi(WidePaths[0], path_out, size, 0) && !HasDbcsSeparator(path_out))
        return 1;
    FolderIsUtf8 = 1;
    if (EncodeUtf8(WidePaths[0], path_out, size))
        return 1;
    path_out[0] = 0; /* the failed conversion left it unterminated */
    return 0;
}

int HasWideFileCalls(void)
{
    return (GetVersion() & VersionNotNt) == 0;
}

/* ---------------------------------------------------------------- walking a folder */

void UseNamesOfAnyScript(void)
{
    NameIsUtf8 = HasWideFileCalls();
}

/* The last match's record, in the form of the route that found it. */
static void TakeFoundName(FoundName *found_out)
{
    if (NameIsUtf8) {
        found_out->attributes = FoundWide.dwFileAttributes;
        if (!EncodeUtf8(FoundWide.cFileName, found_out->name))
            found_out->name[0] = 0;
    } else {
        found_out->attributes = FoundAnsi.dwFileAttributes;
        lstrcpyA(found_out->name, FoundAnsi.cFileName); /* MAX_PATH < UTF8_PATH_SIZE */
    }
}

HANDLE FindFirstName(const char *pattern, FoundName *found_out)
{
    HANDLE find = INVALID_HANDLE_VALUE;
    if (!NameIsUtf8)
        find = FindFirstFileA(pattern, &FoundAnsi);
    else if (const WCHAR *wide = WidePathOf(pattern, 0))
        find = FindFirstFileW(wide, &FoundWide);
    if (find != INVALID_HANDLE_VALUE)
        TakeFoundName(found_out);
    return find;
}

BOOL FindNextName(HANDLE find, FoundName *found_out)
{
    BOOL found = NameIsUtf8 ? FindNextFileW(find, &FoundWide) : FindNextFileA(find, &FoundAnsi);
    if (found)
        TakeFoundName(found_out);
    return found;
}

BOOL RemoveNamedFolder(const char *path)
{
    if (!NameIsUtf8)
        return RemoveDirectoryA(path);
    const WCHAR *wide = WidePathOf(path, 0);
    return wide && RemoveDirectoryW(wide);
}

BOOL MakeNamedFileWritable(const char *path)
{
    if (!NameIsUtf8)
        return SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
    const WCHAR *wide = WidePathOf(path, 0);
    return wide && SetFileAttributesW(wide, FILE_ATTRIBUTE_NORMAL);
}

HANDLE OpenNamedEntry(const char *path, DWORD share)
{
    const WCHAR *wide = NameIsUtf8 ? WidePathOf(path, 0) : 0;
    return !wide ? INVALID_HANDLE_VALUE
                 : CreateFileW(wide, FILE_READ_ATTRIBUTES, share, 0, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, 0);
}

int QueryFinalName(const char *path, char *name_out)
{
    if (!FinalPathLooked) {
        FinalPathLooked = 1;
        FinalPathCall = reinterpret_cast<FinalPathProc>(
            reinterpret_cast<void (*)(void)>(KernelEntry(FinalPathCallName)));
    }
    if (!FinalPathCall || !NameIsUtf8)
        return -1;
    HANDLE entry = OpenNamedEntry(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (entry == INVALID_HANDLE_VALUE)
        return 0;
    DWORD length = FinalPathCall(entry, FinalPathWide, FINAL_WIDE_SIZE, 0);
    CloseHandle(entry);
    if (length == 0 || length >= FINAL_WIDE_SIZE)
        return 0;
    int bytes = EncodeUtf8(FinalPathWide, name_out);
    return bytes ? bytes - 1 : 0;
}
