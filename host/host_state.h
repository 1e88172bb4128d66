/*
 * host_state.h -- the settings of the host layer that host_control.h
 * changes, in one record so that HostReset() is a single assignment.
 *
 * Internal to host/: the stub's code never sees it. Things that must outlive a
 * reset (live allocations, open find handles) are kept by their own files.
 */
#ifndef SFX_HOST_STATE_H
#define SFX_HOST_STATE_H

#include "host_control.h"

#include <sys/stat.h>

#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct HostDrive {
    std::string folder; /* empty: no disk in the drive */
    std::string label;
    UINT type;
};

/* A stand-in window: enough to give GetParent, GetDlgItem and the item texts
   an answer. Window handles are small tagged numbers, never dereferenced. */
struct HostWindow {
    HWND parent;
    int id; /* control id within the parent, 0 for top-level windows */
    std::string text;
    std::map<int, WORD> words; /* SetWindowWord values by index */
    bool ended;                /* EndDialog was called */
    INT_PTR endResult;
};

struct HostStateRecord {
    std::map<char, HostDrive> drives; /* upper-case letter -> drive */
    HostNameConversion ansiToHost;    /* empty: bytes pass unchanged */
    HostNameConversion hostToAnsi;
    std::string rootFolder = "/"; /* where "\name" starts; never ends in "/" unless it is "/" */

    HostMessageBoxHandler messageBoxHandler;
    std::vector<int> scriptedAnswers;
    size_t nextScriptedAnswer = 0;
    std::vector<HostMessageBox> messageBoxLog;

    HostDialogHandler dialogHandler;
    std::vector<HostWindow> windows; /* HWND n is windows[n - 1] */
    std::vector<MSG> queue;
    std::vector<HostSentMessage> sentLog;
    HostSendHandler sendHandler;
    std::map<int, bool> keysDown;
    HCURSOR cursor = nullptr;

    long long writeBudget = -1; /* bytes _lwrite may still write; negative: unlimited */
    HostWriteFailure writeFailure = HostWriteFailure::Error;
    int allocationsUntilFailure = 0; /* 0: none fails */

    HostLateWriteFailureHook lateWriteFailureHook = nullptr;
    HostPumpHook pumpHook = nullptr;
    std::unordered_map<const char *, int> callCounts; /* by the call's __func__ */
    HostCallHook callHook;

    std::string confinedFolder; /* host path, no trailing "/"; empty: none */
    std::string refusal;        /* HostRefusal */
    bool resolveByComponents = false;

    UINT codePage = 1252;
    UINT errorMode = 0;
    DWORD version = 0x0A280105;
    DWORD lastError = 0;
    int lastErrno = 0; /* HostLastErrno */
    bool moduleFileNameSet = false;
    std::string moduleFileName;
    bool commandLineSet = false;
    std::string commandLine;
    std::string windowsDirectory = "C:\\WINDOWS";
    std::map<std::string, std::string> registry; /* HKEY_CLASSES_ROOT sub-key -> value */
    std::vector<std::string> winExecLog;
    std::vector<std::string> libraryLog; /* HostLibraryLog */
    HostDllSearchCalls dllSearchCalls = HostDllSearchCalls::Both;
    bool elevated = false;
    bool securityDescriptorsFail = false;
    std::vector<std::string> folderSecurityLog; /* HostFolderSecurityLog */
    long long freeSpace = -1; /* GetDiskFreeSpaceExA's figure; -1: the call is missing */
    std::vector<HostProcessStart> processStarts;
    DWORD processStartError = ERROR_FILE_NOT_FOUND;
    DWORD processExitCode = 0;
    int openProcessHandles = 0;
    std::string tempPath;     /* empty: from TMPDIR */
    std::string failMoveOnto; /* host path: the next move onto it fails */
    DWORD lastMoveFlags = 0;
    UINT winExecResult = ERROR_FILE_NOT_FOUND;

    bool recordFreedBlocks = false;
    std::vector<HostFreedBlock> freedBlocks;
    std::vector<MSG> dispatched;
    std::vector<std::string> registeredClasses;
    int windowWidth = 320, windowHeight = 200;

    /* The one display context (host/gdi.cpp). */
    int pixelsPerInch = 96;
    int textHeight = 13;
    bool textExtentFails = false;
    COLORREF textColour = 0, backgroundColour = 0xFFFFFF;
    UINT textAlign = 0;
    std::vector<HostTextOut> textOuts;
    std::vector<LOGFONTA> fontRequests;
};
extern HostStateRecord HostState;

/* The handle table of files.cpp, shared with the creating calls of
   create.cpp: a new descriptor becomes a handle (moved above the standard
   ones; `input` is the file's stat when it is opened for reading, else
   null), and the files open for reading can be asked about by device and
   inode. */
HFILE HostAdoptDescriptor(int fd, const struct stat *input);
void HostNoteMoveFlags(DWORD flags);
HFILE HostAdoptEntry(int fd); /* an entry opened only to be asked about (CreateFileW) */
BOOL HostCloseFile(HFILE file);
int HostCreateNewFile(const std::string &hostPath); /* CREATE_NEW: ERROR_FILE_EXISTS */
bool HostIsOpenInput(const struct stat &file);

/* Writes what _lwrite gathered for the handle before the caller touches
   the file another way (SetFileTime); false, after telling the late-write
   hook, when that fails. */
bool HostWriteGathered(HFILE file);

/* Appends to one of the logs, first dropping its older half when it holds
   HOST_LOG_LIMIT entries (amortised: one move per HOST_LOG_LIMIT / 2 calls). */
/* Notes the security a CreateDirectory call was given. */
void RecordFolderSecurity(LPSECURITY_ATTRIBUTES security);

template <typename Entry> void AppendToLog(std::vector<Entry> &log, const Entry &entry)
{
    if (log.size() >= HOST_LOG_LIMIT)
        log.erase(log.begin(), log.begin() + HOST_LOG_LIMIT / 2);
    log.push_back(entry);
}

/* Counts a call for HostCallCount: the first statement of each counted
   call. */
#define HOST_COUNT_CALL() HostCountCall(__func__)
void HostCountCall(const char *name); /* counts, then calls the call hook */

/* MapHostPath for a path already in the host's encoding (UTF-8), as the
   wide calls have it. */
bool MapHostNamePath(const std::string &hostEncodedPath, std::string *hostPath_out);

/* The internals of the ANSI calls that the wide ones share (create.cpp):
   each takes host paths, sets the last error and any refusal as the call
   would, and returns what it returns. */
int HostCreateFile(const std::string &hostPath); /* descriptor or -1; replaces a file */
BOOL HostCreateFolder(const std::string &hostPath);
BOOL HostMoveFile(const std::string &fromPath, const std::string &toPath, bool replace);
BOOL HostDeleteFile(const std::string &hostPath);
BOOL HostRemoveFolder(const std::string &hostPath);                    /* paths.cpp */
BOOL HostSetAttributes(const std::string &hostPath, DWORD attributes); /* paths.cpp */
/* The find calls' core (files.cpp): a search of a host path whose last
   part may hold wildcards, and each match's data with its host name in
   name_out, cFileName left for the caller's encoding; names for which
   nameFits says no are passed over. */
HANDLE HostFindFirst(const std::string &hostPath, bool (*nameFits)(const std::string &hostName),
                     std::string *name_out, WIN32_FIND_DATAA *data_out);
BOOL HostFindNext(HANDLE find, std::string *name_out, WIN32_FIND_DATAA *data_out);
/* GetTempFileNameA's search for a free name: `start` is the folder with its
   separator and the prefix, in the encoding `map` takes; the number, or 0. */
UINT HostTempFileName(const std::string &start, UINT unique,
                      bool (*map)(const std::string &windowsPath, std::string *hostPath_out),
                      std::string *name_out);

/* A host file name as the ANSI calls report it (unchanged when it does not
   convert). */
std::string AnsiNameOf(const std::string &hostName);

/* errno -> the Win32 error code that GetLastError reports. */
void SetLastErrorFromErrno(int error);

/* Copies text into a caller's buffer the way the Get...A calls do: the
   length without NUL when it fits, else the size needed with the NUL. */
DWORD CopyOutText(const std::string &text, char *buffer, DWORD size);

#endif
