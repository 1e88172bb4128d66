/*
 * system_win32.cpp -- system.h on Windows (sfx.exe): every path goes to the
 * wide calls as UTF-16, so names outside the system's ANSI code page work
 * too; files are HANDLEs; Ctrl-C comes through the console's handler.
 */
#include "platform/system.h"
#include "platform/bytes.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <bcrypt.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <io.h>

namespace
{

const ULONGLONG FILETIME_UNIX_EPOCH = 116444736000000000ULL; /* 1970 in 100 ns since 1601 */
const int TEMPORARY_NAME_TRIES = 16;

/* The system's words for an error code, without the trailing line end. */
std::string SystemMessage(DWORD error)
{
    wchar_t *text = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, (LPWSTR)&text, 0, nullptr);
    std::string message = length ? Utf8Of(std::wstring(text, length)) : "";
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(error) : message;
}

/* The file itself (links followed), for its facts and identity. */
bool FileInformation(const std::string &path, BY_HANDLE_FILE_INFORMATION *info_out)
{
    HANDLE file =
        CreateFileW(WideOf(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    BOOL got = GetFileInformationByHandle(file, info_out);
    CloseHandle(file);
    return got != 0;
}

std::string RandomHex()
{
    uint8_t bytes[6];
    FillRandom(bytes, sizeof bytes);
    char text[16];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2],
                  bytes[3], bytes[4], bytes[5]);
    return text;
}

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

HANDLE StandardHandleOf(std::FILE *stream)
{
    if (stream == stdin)
        return GetStdHandle(STD_INPUT_HANDLE);
    return GetStdHandle(stream == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

volatile LONG InterruptSeen;

BOOL WINAPI NoteInterrupt(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    InterruptSeen = 1;
    return TRUE;
}

} // namespace

bool GetPathFacts(const std::string &path, PathFacts *facts_out, std::string *error_out)
{
    DWORD attributes = GetFileAttributesW(WideOf(path).c_str());
    BY_HANDLE_FILE_INFORMATION info;
    if (attributes == INVALID_FILE_ATTRIBUTES || !FileInformation(path, &info)) {
        *error_out = SystemMessage(GetLastError());
        return false;
    }
    bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts_out->isFolder = folder;
    facts_out->isFile = !folder && !(info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE);
    facts_out->isLink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    facts_out->size = uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    ULONGLONG written =
        ULONGLONG(info.ftLastWriteTime.dwHighDateTime) << 32 | info.ftLastWriteTime.dwLowDateTime;
    facts_out->modified =
        written > FILETIME_UNIX_EPOCH ? time_t((written - FILETIME_UNIX_EPOCH) / 10000000) : 0;
    bool readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    facts_out->unixMode = folder ? 040755 : (readOnly ? 0100444 : 0100644);
    return true;
}

bool IsSameFile(const std::string &one, const std::string &other)
{
    BY_HANDLE_FILE_INFORMATION a, b;
    return FileInformation(one, &a) && FileInformation(other, &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

std::vector<std::string> ListFolder(const std::string &folder)
{
    std::string pattern = folder;
    if (pattern.empty() || !IsSeparator(pattern.back()))
        pattern += '\\';
    pattern += '*';
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(WideOf(pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        Fail("cannot read folder " + folder + ": " + SystemMessage(GetLastError()));
    std::vector<std::string> names;
    do {
        std::string name = Utf8Of(found.cFileName);
        if (name != "." && name != "..")
            names.push_back(name);
    } while (FindNextFileW(search, &found));
    DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES)
        Fail("cannot read folder " + folder + ": " + SystemMessage(error));
    return names;
}

std::string AbsolutePath(const std::string &path)
{
    std::wstring wide = WideOf(path);
    DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (length == 0)
        return path;
    std::wstring full(length, L'\0');
    length = GetFullPathNameW(wide.c_str(), length, &full[0], nullptr);
    full.resize(length);
    return Utf8Of(full);
}

std::string LastPathLevel(const std::string &path)
{
    std::string full = AbsolutePath(path); /* "." and ".." resolved, "\" throughout */
    while (!full.empty() && IsSeparator(full.back()))
        full.pop_back();
    size_t separator = full.find_last_of("/\\");
    std::string last = separator == std::string::npos ? full : full.substr(separator + 1);
    return last.find(':') == std::string::npos ? last : ""; /* "C:" is a drive, no name */
}

std::FILE *OpenForReading(const std::string &path)
{
    return _wfopen(WideOf(path).c_str(), L"rb");
}

std::FILE *OpenRegularFile(const std::string &path, LinkRule links, std::string *problem_out,
                           uint64_t *size_out)
{
    std::wstring wide = WideOf(path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *problem_out = "it is a folder";
        return nullptr;
    }
    if (links == REFUSE_LINKS && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        *problem_out = "it is a symbolic link, which is not followed here";
        return nullptr;
    }
    std::FILE *file = _wfopen(wide.c_str(), L"rb");
    if (!file) {
        *problem_out = std::strerror(errno);
        return nullptr;
    }
    /* A device (CON, NUL) or a pipe reads without end or waits for a
       writer: only a file on a disk is read. */
    if (GetFileType(HANDLE(_get_osfhandle(_fileno(file)))) != FILE_TYPE_DISK) {
        *problem_out = "it is not a regular file";
        std::fclose(file);
        return nullptr;
    }
    if (size_out) {
        LARGE_INTEGER size;
        if (!GetFileSizeEx(HANDLE(_get_osfhandle(_fileno(file))), &size)) {
            *problem_out = "its size cannot be read";
            std::fclose(file);
            return nullptr;
        }
        *size_out = uint64_t(size.QuadPart);
    }
    return file;
}

std::string ResolvedPath(const std::string &path)
{
    HANDLE file =
        CreateFileW(WideOf(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "";
    wchar_t resolved[MAX_PATH * 4];
    DWORD length = GetFinalPathNameByHandleW(file, resolved, sizeof resolved / sizeof resolved[0],
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(file);
    if (length == 0 || length >= sizeof resolved / sizeof resolved[0])
        return "";
    return Utf8Of(std::wstring(resolved, length));
}

std::string OwnFolder()
{
    wchar_t self[MAX_PATH * 4];
    DWORD length = GetModuleFileNameW(nullptr, self, sizeof self / sizeof self[0]);
    if (length == 0 || length >= sizeof self / sizeof self[0])
        return "";
    std::string path = Utf8Of(std::wstring(self, length));
    return path.substr(0, path.find_last_of("/\\") + 1);
}

/* ---------------------------------------------------------------- output */

static void FailWrite(const PendingOutput &output, DWORD error)
{
    Fail(FAIL_WRITE, "cannot write " + output.path + ": " + SystemMessage(error));
}

void CreateOutput(PendingOutput &output, const std::string &path)
{
    output.path = path;
    size_t separator = path.find_last_of("/\\");
    std::string folder = separator == std::string::npos ? "" : path.substr(0, separator + 1);
    std::string base = separator == std::string::npos ? path : path.substr(separator + 1);
    for (int attempt = 0; attempt < TEMPORARY_NAME_TRIES; attempt++) {
        std::string temporary = folder + "." + base + ".sfx-" + RandomHex();
        /* readable meanwhile: a spanned set is copied out of its archive
           file while that is still open */
        HANDLE file = CreateFileW(WideOf(temporary).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            output.temporary = temporary;
            output.handle = intptr_t(file);
            return;
        }
        if (GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    Fail(FAIL_WRITE, "cannot create a file beside " + path + ": " + SystemMessage(GetLastError()));
}

void WriteToOutput(PendingOutput &output, const uint8_t *data, size_t size)
{
    while (size > 0) {
        DWORD chunk = size > (1u << 30) ? (1u << 30) : DWORD(size), wrote = 0;
        if (!WriteFile(HANDLE(output.handle), data, chunk, &wrote, nullptr) || wrote == 0)
            FailWrite(output, GetLastError());
        data += wrote;
        size -= wrote;
    }
}

static void MoveOutputTo(PendingOutput &output, uint64_t offset)
{
    LARGE_INTEGER distance;
    distance.QuadPart = LONGLONG(offset);
    if (!SetFilePointerEx(HANDLE(output.handle), distance, nullptr, FILE_BEGIN))
        FailWrite(output, GetLastError());
}

void WriteToOutputAt(PendingOutput &output, uint64_t offset, const uint8_t *data, size_t size)
{
    MoveOutputTo(output, offset);
    WriteToOutput(output, data, size);
}

void SetOutputSize(PendingOutput &output, uint64_t size)
{
    MoveOutputTo(output, size);
    if (!SetEndOfFile(HANDLE(output.handle)))
        FailWrite(output, GetLastError());
}

void CommitOutput(PendingOutput &output)
{
    HANDLE file = HANDLE(output.handle);
    if (!FlushFileBuffers(file))
        FailWrite(output, GetLastError());
    output.handle = -1;
    if (!CloseHandle(file))
        FailWrite(output, GetLastError());
    if (!MoveFileExW(WideOf(output.temporary).c_str(), WideOf(output.path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        FailWrite(output, GetLastError());
    output.temporary.clear();
}

void DiscardOutput(PendingOutput &output)
{
    if (output.handle != -1)
        CloseHandle(HANDLE(output.handle));
    output.handle = -1;
    if (!output.temporary.empty())
        DeleteFileW(WideOf(output.temporary).c_str());
    output.temporary.clear();
}

/* -------------------------------------------------------------- terminal */

bool IsTerminal(std::FILE *stream)
{
    DWORD mode;
    return GetConsoleMode(StandardHandleOf(stream), &mode) != 0;
}

bool ReadHiddenLine(const char *prompt, std::string &line_out)
{
    line_out.clear();
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved;
    if (!GetConsoleMode(input, &saved))
        return false;
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    SetConsoleMode(input, (saved | ENABLE_LINE_INPUT) & ~DWORD(ENABLE_ECHO_INPUT));
    std::wstring wide;
    bool complete = false;
    for (;;) {
        wchar_t c;
        DWORD got = 0;
        if (!ReadConsoleW(input, &c, 1, &got, nullptr) || got != 1 || Interrupted())
            break;
        if (c == L'\n') {
            complete = true;
            break;
        }
        if (c != L'\r')
            wide.push_back(c);
    }
    SetConsoleMode(input, saved);
    std::fputc('\n', stderr);
    if (complete && !wide.empty()) {
        int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0,
                                       nullptr, nullptr);
        line_out.resize(size_t(size));
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), &line_out[0], size, nullptr,
                            nullptr);
    }
    SecureZeroMemory(&wide[0], wide.size() * sizeof(wchar_t));
    return complete;
}

int TerminalColumns(std::FILE *stream)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(StandardHandleOf(stream), &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
    return 80;
}

/* ---------------------------------------------------------------- Ctrl-C */

void CatchInterrupt()
{
    SetConsoleCtrlHandler(NoteInterrupt, TRUE);
}

bool Interrupted()
{
    return InterruptSeen != 0;
}

/* ---------------------------------------------------------- random bytes */

void FillRandom(uint8_t *buffer, size_t count)
{
    if (BCryptGenRandom(nullptr, buffer, ULONG(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
        Fail("no random bytes from the system for the encryption header");
}

/* ----------------------------------------------------- temporary folders */

std::string MakeTemporaryFolder(const std::string &parent, const char *prefix)
{
    wchar_t temporary[MAX_PATH + 1];
    DWORD length = parent.empty() ? GetTempPathW(MAX_PATH + 1, temporary) : 0;
    if (parent.empty() && (length == 0 || length > MAX_PATH))
        return "";
    std::string base = parent.empty() ? Utf8Of(std::wstring(temporary, length)) : parent;
    for (int attempt = 0; attempt < TEMPORARY_NAME_TRIES; attempt++) {
        std::string folder = base + prefix + RandomHex();
        if (CreateDirectoryW(WideOf(folder).c_str(), nullptr))
            return folder;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    return "";
}

void RemoveTree(const std::string &folder)
{
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(WideOf(folder)), ignored);
}

unsigned ProcessorCount()
{
    DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return count == 0 ? 1 : unsigned(count);
}

static DWORD WINAPI RunWork(LPVOID work)
{
    (*static_cast<const std::function<void()> *>(work))();
    return 0;
}

void RunOnThreads(unsigned count, const std::function<void()> &work)
{
    std::vector<HANDLE> workers;
    for (unsigned i = 1; i < count; i++) {
        HANDLE thread = CreateThread(nullptr, 0, RunWork,
                                     const_cast<std::function<void()> *>(&work), 0, nullptr);
        if (!thread)
            break; /* fewer threads do the same work */
        workers.push_back(thread);
    }
    if (count > 1 && workers.empty())
        Fail("cannot start a thread: error " + std::to_string(GetLastError()));
    work();
    for (HANDLE thread : workers) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
}

void ReturnLargeBuffersAtOnce() {}

static SRWLOCK WorkerLock = SRWLOCK_INIT;
static CONDITION_VARIABLE WorkerSignal = CONDITION_VARIABLE_INIT;

void WithWorkerLock(const std::function<void()> &inside)
{
    AcquireSRWLockExclusive(&WorkerLock);
    try {
        inside();
    } catch (...) {
        ReleaseSRWLockExclusive(&WorkerLock);
        throw;
    }
    ReleaseSRWLockExclusive(&WorkerLock);
}

void WaitForWorkers()
{
    SleepConditionVariableSRW(&WorkerSignal, &WorkerLock, INFINITE, 0);
}

void WakeWorkers()
{
    WakeAllConditionVariable(&WorkerSignal);
}
