/*
 * process.cpp -- the facts about the process that Windows supplies (module
 * file name, command line, version, code page, environment), the library
 * and program calls that the host can't honour, the one registry read, and
 * HostReset with the other setters of host_control.h that belong to no
 * other file.
 */
#include "host_state.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

HostStateRecord HostState;

enum : UINT_PTR {
    MODULE_INSTANCE = 0x400000, /* the instance handle of "the executable", as on Win32 */
};

enum {
    ERROR_MOD_NOT_FOUND = 126,
    ERROR_PROC_NOT_FOUND = 127,
    ERROR_ENVVAR_NOT_FOUND = 203,
};

void HostReset()
{
    HostState = HostStateRecord{};
}

void HostForgetLogs()
{
    HostState.messageBoxLog.clear();
    HostState.sentLog.clear();
    HostState.winExecLog.clear();
    HostState.libraryLog.clear();
    HostState.folderSecurityLog.clear();
    HostState.freedBlocks.clear();
    HostState.dispatched.clear();
    HostState.textOuts.clear();
    HostState.fontRequests.clear();
}

/* ------------------------------------------------------ module facts */

static std::string ModuleFileName()
{
    if (HostState.moduleFileNameSet)
        return HostState.moduleFileName;
    char path[4096];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return std::string();
    return WindowsPathOf(std::string(path, (size_t)length));
}

void HostSetModuleFileName(const std::string &windowsPath)
{
    HostState.moduleFileName = windowsPath;
    HostState.moduleFileNameSet = true;
}

/* Truncates like Windows Vista and later: size - 1 bytes and a NUL, and the
   return value size says that it did. */
DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size)
{
    if (module != nullptr && module != (HMODULE)MODULE_INSTANCE) {
        HostState.lastError = ERROR_MOD_NOT_FOUND;
        return 0;
    }
    std::string path = ModuleFileName();
    if (path.empty() || size == 0)
        return 0;
    if (path.size() + 1 > size) {
        memcpy(buffer, path.c_str(), size - 1);
        buffer[size - 1] = '\0';
        HostState.lastError = ERROR_INSUFFICIENT_BUFFER;
        return size;
    }
    memcpy(buffer, path.c_str(), path.size() + 1);
    return (DWORD)path.size();
}

HMODULE WINAPI GetModuleHandleA(LPCSTR name)
{
    if (name != nullptr) {
        HostState.lastError = ERROR_MOD_NOT_FOUND;
        return nullptr;
    }
    return (HMODULE)MODULE_INSTANCE;
}

/* Writable, like the Windows one: the program edits its tail in place. The
   text stays valid until the next HostSetCommandLine or HostReset. */
LPSTR WINAPI GetCommandLineA(void)
{
    if (!HostState.commandLineSet) {
        HostState.commandLine = "\"" + ModuleFileName() + "\"";
        HostState.commandLineSet = true;
    }
    return &HostState.commandLine[0];
}

void HostSetCommandLine(const std::string &commandLine)
{
    HostState.commandLine = commandLine;
    HostState.commandLineSet = true;
}

DWORD WINAPI GetVersion(void)
{
    return HostState.version;
}

void HostSetVersion(DWORD version)
{
    HostState.version = version;
}

UINT WINAPI GetACP(void)
{
    return HostState.codePage;
}

void HostSetCodePage(UINT codePage)
{
    HostState.codePage = codePage;
}

UINT WINAPI SetErrorMode(UINT mode)
{
    UINT previous = HostState.errorMode;
    HostState.errorMode = mode;
    return previous;
}

DWORD WINAPI GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size)
{
    const char *value = name == nullptr ? nullptr : getenv(name);
    if (value == nullptr) {
        HostState.lastError = ERROR_ENVVAR_NOT_FOUND;
        return 0;
    }
    return CopyOutText(value, buffer, size);
}

void HostSetWindowsDirectory(const std::string &windowsPath)
{
    HostState.windowsDirectory = windowsPath;
}

[[noreturn]] void WINAPI ExitProcess(UINT code)
{
    exit((int)code);
}

/* ------------------------------------ libraries, programs, registry */

HMODULE WINAPI LoadLibraryA(LPCSTR name)
{
    AppendToLog(HostState.libraryLog, std::string("LoadLibraryA ") + (name ? name : "(null)"));
    HostState.lastError = ERROR_MOD_NOT_FOUND;
    return nullptr;
}

void HostSetDllSearchCalls(HostDllSearchCalls calls)
{
    HostState.dllSearchCalls = calls;
}

const std::vector<std::string> &HostLibraryLog()
{
    return HostState.libraryLog;
}

static BOOL WINAPI HostSetDefaultDllDirectories(DWORD flags)
{
    char text[48];
    snprintf(text, sizeof text, "SetDefaultDllDirectories 0x%08x", (unsigned)flags);
    AppendToLog(HostState.libraryLog, std::string(text));
    return TRUE;
}

static BOOL WINAPI HostSetDllDirectoryA(LPCSTR folder)
{
    AppendToLog(HostState.libraryLog,
                std::string("SetDllDirectoryA \"") + (folder ? folder : "(null)") + "\"");
    return TRUE;
}

void HostSetElevated(bool elevated)
{
    HostState.elevated = elevated;
}

void HostFailSecurityDescriptors(bool fail)
{
    HostState.securityDescriptorsFail = fail;
}

const std::vector<std::string> &HostFolderSecurityLog()
{
    return HostState.folderSecurityLog;
}

void RecordFolderSecurity(LPSECURITY_ATTRIBUTES security)
{
    const char *text = security && security->lpSecurityDescriptor
                           ? static_cast<const char *>(security->lpSecurityDescriptor)
                           : "";
    AppendToLog(HostState.folderSecurityLog, std::string(text));
}

/* A member only of the Administrators group, and only when elevated: the
   SID record is compared byte for byte with S-1-5-32-544's. */
static BOOL WINAPI HostCheckTokenMembership(HANDLE token, void *sid, BOOL *isMember_out)
{
    static const unsigned char administrators[] = {1,  2, 0, 0, 0,    0, 0, 5,
                                                   32, 0, 0, 0, 0x20, 2, 0, 0};
    if (token != nullptr || sid == nullptr || isMember_out == nullptr)
        return FALSE;
    *isMember_out = HostState.elevated && memcmp(sid, administrators, sizeof administrators) == 0;
    return TRUE;
}

static BOOL WINAPI HostConvertStringSecurityDescriptor(LPCSTR text, DWORD revision,
                                                       void **descriptor_out, DWORD *size_out)
{
    if (HostState.securityDescriptorsFail || text == nullptr || revision != 1 ||
        descriptor_out == nullptr)
        return FALSE;
    size_t length = strlen(text) + 1;
    void *block = LocalAlloc(LMEM_FIXED, length);
    if (block == nullptr)
        return FALSE;
    memcpy(block, text, length);
    *descriptor_out = block;
    if (size_out)
        *size_out = (DWORD)length;
    return TRUE;
}

void HostSetFreeSpace(long long bytes)
{
    HostState.freeSpace = bytes;
}

/* A folder that does not exist fails, as on Windows. */
static BOOL WINAPI HostGetDiskFreeSpaceExA(LPCSTR folder, unsigned long long *available_out,
                                           unsigned long long *total_out,
                                           unsigned long long *free_out)
{
    std::string hostPath;
    struct stat info;
    if (folder == nullptr || !MapHostPath(folder, &hostPath) ||
        stat(hostPath.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        HostState.lastError = ERROR_PATH_NOT_FOUND;
        return FALSE;
    }
    for (unsigned long long *out : {available_out, total_out, free_out})
        if (out)
            *out = (unsigned long long)HostState.freeSpace;
    return TRUE;
}

/* Only the two search calls, on the NT family the two security calls, and
   GetDiskFreeSpaceExA when scripted exist; every other look-up fails, as a
   call missing from an older Windows does. */
FARPROC WINAPI GetProcAddress(HMODULE, LPCSTR name)
{
    HostDllSearchCalls calls = HostState.dllSearchCalls;
    if (name && strcmp(name, "GetDiskFreeSpaceExA") == 0 && HostState.freeSpace >= 0)
        return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(HostGetDiskFreeSpaceExA));
    if (name && strcmp(name, "SetDefaultDllDirectories") == 0 && calls == HostDllSearchCalls::Both)
        return reinterpret_cast<FARPROC>(
            reinterpret_cast<void (*)(void)>(HostSetDefaultDllDirectories));
    if (name && strcmp(name, "SetDllDirectoryA") == 0 && calls != HostDllSearchCalls::None)
        return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(HostSetDllDirectoryA));
    bool nt = !(HostState.version & 0x80000000);
    if (nt && name && strcmp(name, "CheckTokenMembership") == 0)
        return reinterpret_cast<FARPROC>(
            reinterpret_cast<void (*)(void)>(HostCheckTokenMembership));
    if (nt && name && strcmp(name, "ConvertStringSecurityDescriptorToSecurityDescriptorA") == 0)
        return reinterpret_cast<FARPROC>(
            reinterpret_cast<void (*)(void)>(HostConvertStringSecurityDescriptor));
    HostState.lastError = ERROR_PROC_NOT_FOUND;
    return nullptr;
}

BOOL WINAPI FreeLibrary(HMODULE)
{
    return FALSE;
}

UINT WINAPI WinExec(LPCSTR commandLine, UINT)
{
    AppendToLog(HostState.winExecLog, std::string(commandLine == nullptr ? "" : commandLine));
    return HostState.winExecResult;
}

const std::vector<std::string> &HostWinExecLog()
{
    return HostState.winExecLog;
}

void HostSetWinExecResult(UINT result)
{
    HostState.winExecResult = result;
}

/* ------------------------------------------------ started programs */

enum : UINT_PTR {
    PROCESS_HANDLE = 0x7E00, /* stand-in handles, never dereferenced */
    THREAD_HANDLE = 0x7E04,
};

BOOL WINAPI CreateProcessA(LPCSTR, LPSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                           BOOL, DWORD, LPVOID, LPCSTR folder, LPSTARTUPINFOA,
                           LPPROCESS_INFORMATION started_out)
{
    HOST_COUNT_CALL();
    AppendToLog(HostState.processStarts,
                HostProcessStart{commandLine ? commandLine : "", folder ? folder : ""});
    if (HostState.processStartError != 0) {
        HostState.lastError = HostState.processStartError;
        return FALSE;
    }
    *started_out = PROCESS_INFORMATION{(HANDLE)PROCESS_HANDLE, (HANDLE)THREAD_HANDLE, 0, 0};
    HostState.openProcessHandles += 2;
    return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD)
{
    HOST_COUNT_CALL();
    return object == (HANDLE)PROCESS_HANDLE ? WAIT_OBJECT_0 : WAIT_FAILED;
}

BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD code_out)
{
    if (process != (HANDLE)PROCESS_HANDLE)
        return FALSE;
    *code_out = HostState.processExitCode;
    return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE object)
{
    HOST_COUNT_CALL();
    if (object != (HANDLE)PROCESS_HANDLE && object != (HANDLE)THREAD_HANDLE)
        return HostCloseFile((HFILE)(INT_PTR)object);
    HostState.openProcessHandles--;
    return TRUE;
}

void HostSetProcessStart(DWORD error, DWORD exitCode)
{
    HostState.processStartError = error;
    HostState.processExitCode = exitCode;
}

const std::vector<HostProcessStart> &HostProcessStarts()
{
    return HostState.processStarts;
}

int HostOpenProcessHandles()
{
    return HostState.openProcessHandles;
}

void WINAPI Sleep(DWORD milliseconds)
{
    HOST_COUNT_CALL();
    usleep((useconds_t)milliseconds * 1000);
}

DWORD WINAPI GetCurrentProcessId(void)
{
    return (DWORD)getpid();
}

DWORD WINAPI GetTickCount(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (DWORD)(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID, DWORD message, DWORD, LPSTR buffer, DWORD size,
                            va_list *)
{
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM))
        return 0;
    std::string text = message == ERROR_FILE_NOT_FOUND
                           ? std::string("The system cannot find the file specified.")
                           : "Error " + std::to_string(message) + ".";
    text += "\r\n";
    if (text.size() + 1 > size)
        return 0;
    memcpy(buffer, text.c_str(), text.size() + 1);
    return (DWORD)text.size();
}

/* Registry names ignore letter case. */
static std::string RegistryKeyOf(const char *subKey)
{
    std::string key = subKey == nullptr ? "" : subKey;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return (char)((c >= 'A' && c <= 'Z') ? c + 32 : c); });
    return key;
}

void HostSetRegistryValue(const std::string &classesRootSubKey, const std::string &value)
{
    HostState.registry[RegistryKeyOf(classesRootSubKey.c_str())] = value;
}

/* The default value of a key below HKEY_CLASSES_ROOT; *size_inout counts the
   NUL both ways. */
LONG WINAPI RegQueryValueA(HKEY key, LPCSTR subKey, LPSTR value_out, PLONG size_inout)
{
    auto found = HostState.registry.find(RegistryKeyOf(subKey));
    if (key != HKEY_CLASSES_ROOT || found == HostState.registry.end())
        return ERROR_FILE_NOT_FOUND;
    LONG needed = (LONG)found->second.size() + 1;
    if (value_out == nullptr) {
        if (size_inout != nullptr)
            *size_inout = needed;
        return ERROR_SUCCESS;
    }
    if (size_inout == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (*size_inout < needed) {
        *size_inout = needed;
        return ERROR_MORE_DATA;
    }
    memcpy(value_out, found->second.c_str(), (size_t)needed);
    *size_inout = needed;
    return ERROR_SUCCESS;
}

/* --------------------------------------------------- injected faults */

void HostSetLateWriteFailureHook(HostLateWriteFailureHook hook)
{
    HostState.lateWriteFailureHook = hook;
}

void HostSetPumpHook(HostPumpHook hook)
{
    HostState.pumpHook = hook;
}

void HostFailWriteAfter(long long bytes, HostWriteFailure how)
{
    HostState.writeBudget = bytes < 0 ? -1 : bytes;
    HostState.writeFailure = how;
}

/* ------------------------------------------------------------ counting */

void HostCountCall(const char *name)
{
    HostState.callCounts[name]++;
    if (HostState.callHook) {
        HostCallHook hook = HostState.callHook;
        HostState.callHook = nullptr; /* the hook's own calls do not call it again */
        hook(name);
        if (!HostState.callHook)
            HostState.callHook = hook;
    }
}

void HostSetCallHook(HostCallHook hook)
{
    HostState.callHook = std::move(hook);
}

int HostCallCount(const std::string &name)
{
    for (const auto &entry : HostState.callCounts)
        if (name == entry.first)
            return entry.second;
    return 0;
}

int HostCallTotal()
{
    int total = 0;
    for (const auto &entry : HostState.callCounts)
        total += entry.second;
    return total;
}
