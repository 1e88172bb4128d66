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

#include <map>
#include <string>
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
    std::string rootFolder = "/";     /* where "\name" starts; never ends in "/" unless it is "/" */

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

    UINT codePage = 1252;
    UINT errorMode = 0;
    DWORD version = 0x0A280105;
    DWORD lastError = 0;
    bool moduleFileNameSet = false;
    std::string moduleFileName;
    bool commandLineSet = false;
    std::string commandLine;
    std::string windowsDirectory = "C:\\WINDOWS";
    std::map<std::string, std::string> registry; /* HKEY_CLASSES_ROOT sub-key -> value */
    std::vector<std::string> winExecLog;
    UINT winExecResult = ERROR_FILE_NOT_FOUND;
};
extern HostStateRecord HostState;

/* errno -> the Win32 error code that GetLastError reports. */
void SetLastErrorFromErrno(int error);

/* Copies text into a caller's buffer the way the Get...A calls do: the
   length without NUL when it fits, else the size needed with the NUL. */
DWORD CopyOutText(const std::string &text, char *buffer, DWORD size);

#endif
