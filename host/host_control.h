/*
 * host_control.h -- how tests and host tools steer the Win32 layer of
 * win32.h: the drive map, scripted message boxes and dialogs, injected
 * write and allocation failures, the code page, and the process facts
 * (module file name, command line, version) that Windows would supply.
 *
 * All of it is process-wide state, like the program it serves; HostReset()
 * puts every setting back to its default. Defaults: no drives mapped, code
 * page 1252, version 0x0A280105 (NT 5.1), module file name from
 * /proc/self/exe, message boxes printed to stderr and answered with their
 * default button.
 */
#ifndef SFX_HOST_CONTROL_H
#define SFX_HOST_CONTROL_H

#ifdef _WIN32
/* sfx.exe: the few controls the tool uses, over the real Win32 calls
   (sfx/platform/win32_run.cpp) */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include "win32.h"
#endif

#include <functional>
#include <string>
#include <vector>

/* Puts every setting below back to its default and forgets every log. Open
   files and allocations are left alone. */
void HostReset();

/* Every log below keeps its newest HOST_LOG_LIMIT entries: on reaching that
   it drops its older half. A long run (a fuzzer, `sfx extract` of an archive
   with many entries) thus holds a fixed amount however many calls it makes,
   while a test, which logs far fewer, sees all of its own. */
enum { HOST_LOG_LIMIT = 65536 };

/* Empties every log and keeps the settings. A caller that checks each step
   for memory it did not give back (libFuzzer counts a run's allocations
   against its frees and scans the whole heap for a leak when they differ)
   calls this at the end of each step, so that no log entry outlives it. */
void HostForgetLogs();

/* ------------------------------------------------------------- paths */

/* Drive letter -> host folder, with the volume label and the drive type that
   GetVolumeInformationA and GetDriveTypeA report. An empty folder is a drive
   with no disk in it: the type stays, the label and every file fail. Setting a
   letter again swaps the disk. */
void HostSetDrive(char letter, const std::string &folder, const std::string &label = "",
                  UINT type = DRIVE_FIXED);
void HostClearDrives();

/* The host folder that a path beginning with one separator starts from:
   on Windows the root of the current drive. Default "/". Tests and fuzzers
   point it at a folder of their own, so that no rooted path can reach the
   host's real root. */
void HostSetRootFolder(const std::string &folder);

/* The one mapping of a Windows path to a host path: "\" -> "/", "X:" through
   the drive map ("X:" alone or "X:\" is the drive's folder; "X:name" is taken
   from the drive's root, there being no per-drive current directory), other
   paths relative to the host's current directory, or from the root folder
   when they begin with a separator. False for an unmapped letter, a drive
   without a disk, and UNC names ("\\server\share"), which have no host
   meaning. */
bool MapHostPath(const char *windowsPath, std::string *hostPath_out);

/* The reverse, for paths the layer hands back: a host path inside a mapped
   drive's folder becomes "X:\rest" (the longest folder wins), one inside the
   root folder "\rest", any other path keeps its text with "/" turned into
   "\". */
std::string WindowsPathOf(const std::string &hostPath);

/* ------------------------------------------------------ the destination */

/* What the layer does wherever it makes a file (_lcreat): a name that is a
   symbolic link is never written through, nor is anything but a regular
   file; an existing file is replaced by removing its name and creating a
   new file, so an inode that another name shares (a hard link) is never
   written into; and the file behind any handle open for reading (_lopen:
   the self-extractor being read) is never replaced. Such a create fails
   with ERROR_ACCESS_DENIED.

   Below the folder given here (the destination the user named, which may
   itself be a link: it is their choice) no symbolic link is followed in any
   folder level either: _lcreat and CreateDirectoryA fail there too. Paths
   that do not lie below it keep the plain rules. Empty (the default): no
   such folder. The folder is a host path. */
void HostConfineWritesTo(const std::string &hostFolder);

/* Why the last _lcreat or CreateDirectoryA was refused by those rules, as
   a sentence naming the host path; empty after one that was not refused. */
const std::string &HostRefusal();

/* The system's errno behind the last failure that came from a system call
   (the Win32 error GetLastError reports is coarser: EACCES, EROFS and
   EISDIR all become ERROR_ACCESS_DENIED); 0 before any. A report made at
   once after the failed call names the system's reason with it. */
int HostLastErrno();

/* Tests only: resolve below the confining folder one level at a time, as
   the layer does where the kernel has no openat2. */
void HostResolveByComponents(bool on);

/* The ANSI bytes of a path and the host's file names: by default they pass
   unchanged. A tool that knows the code page installs both directions
   (ANSI <-> UTF-8), as Windows converts ANSI names to the file system's
   Unicode. MapHostPath converts before it maps, WindowsPathOf and the
   names found by FindFirstFileA after; a path whose bytes do not convert
   maps to nothing, so the call fails as for a missing folder. */
using HostNameConversion = std::function<bool(const std::string &from, std::string *to_out)>;
void HostSetNameConversion(HostNameConversion ansiToHost, HostNameConversion hostToAnsi);

/* ------------------------------------------------------ programs started */

/* What CreateProcessA was asked to start: the command line as passed and
   the working folder. */
struct HostProcessStart {
    std::string commandLine;
    std::string folder;
};
/* The next CreateProcessA calls fail with `error`, or (0) start a stand-in
   process whose exit code is exitCode. Default: ERROR_FILE_NOT_FOUND. */
void HostSetProcessStart(DWORD error, DWORD exitCode);
const std::vector<HostProcessStart> &HostProcessStarts();
int HostOpenProcessHandles(); /* started and not yet closed (process and thread) */
/* The next rename (MoveFileA, MoveFileExA/W) onto `windowsPath` fails,
   once, with ERROR_ACCESS_DENIED and nothing moved. */
void HostFailNextMoveOnto(const std::string &windowsPath);
DWORD HostLastMoveFlags(); /* of the last MoveFileExA/W call; 0 after a reset */
/* What GetTempPathA gives (a Windows path ending in "\"). */
void HostSetTempPath(const std::string &windowsPath);

/* ------------------------------------------------------ message boxes */

struct HostMessageBox {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;
    int answer; /* what MessageBoxA returned */
};

/* A handler answers every box (its return is MessageBoxA's); the log records
   the box either way. */
using HostMessageBoxHandler =
    std::function<int(HWND owner, const char *text, const char *caption, UINT type)>;
void HostSetMessageBoxHandler(HostMessageBoxHandler handler); /* empty: no handler */

/* Answers for the next boxes, in order, used before any handler. Once they
   are used up the handler (or the default) answers again. The default prints
   "caption: text" to stderr and returns the default button, the one Enter
   would press (MB_DEFBUTTONn, else the first button). */
void HostScriptMessageBoxes(const std::vector<int> &answers);
const std::vector<HostMessageBox> &HostMessageBoxLog();
int HostDefaultButton(UINT type);

/* ------------------------------------------------------------ dialogs */

/* DialogBoxIndirectParamA makes a stand-in dialog window and calls the
   handler, which may drive `procedure` (WM_INITDIALOG, WM_COMMAND ...) and
   fill items with SetDlgItemTextA. The call returns the value given to
   EndDialog for that window, else the handler's return. Without a handler it
   returns 0 and the procedure is never called. */
using HostDialogHandler = std::function<INT_PTR(HWND dialog, LPCDLGTEMPLATEA dialogTemplate,
                                                DLGPROC procedure, LPARAM parameter)>;
void HostSetDialogHandler(HostDialogHandler handler);

/* A stand-in window, for tests that need a non-null owner or dialog. */
HWND HostNewWindow(HWND parent = nullptr);

/* Messages queued for PeekMessageA (PostMessageA queues too). */
void HostQueueMessage(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

struct HostSentMessage {
    HWND window; /* the control for SendDlgItemMessageA */
    int itemId;  /* its id, or -1 for SendMessageA / PostMessageA */
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
/* SendMessageA, SendDlgItemMessageA and PostMessageA, oldest first. Their
   answer is 0 unless a handler says otherwise. */
const std::vector<HostSentMessage> &HostSentMessages();
using HostSendHandler = std::function<LRESULT(const HostSentMessage &message)>;
void HostSetSendHandler(HostSendHandler handler);

void HostSetKeyState(int virtualKey, bool down); /* GetKeyState's answer */
HCURSOR HostCurrentCursor();                     /* last SetCursor */

/* Messages that DispatchMessageA was given, oldest first. */
const std::vector<MSG> &HostDispatchedMessages();
/* Class names given to RegisterClassA, in order. */
const std::vector<std::string> &HostRegisteredClasses();
/* What GetWindowRect and GetClientRect tell of every stand-in window
   (default 320 x 200). */
void HostSetWindowSize(int width, int height);

/* ------------------------------------------------------------ painting */

/* One ExtTextOutA call with the DC's colours and alignment at the time. */
struct HostTextOut {
    int x, y;
    UINT options;
    RECT clip; /* the rectangle passed */
    std::string text;
    COLORREF textColour, backgroundColour;
    UINT align;
};
const std::vector<HostTextOut> &HostTextOuts();
/* The LOGFONTA of every CreateFontIndirectA call. */
const std::vector<LOGFONTA> &HostFontRequests();
/* GetDeviceCaps(LOGPIXELSY) of the display (default 96); the height that
   GetTextExtentPoint32A reports (default 13; each character is 6 wide), or
   a failing probe. */
void HostSetDisplay(int pixelsPerInch, int textHeight, bool extentFails = false);
/* GetSysColor's answer: distinct for every index, so tests can tell them apart. */
COLORREF HostSysColor(int index);

/* ------------------------------------------------------------ failures */

enum class HostWriteFailure {
    Error, /* the write that would pass the budget returns HFILE_ERROR, writing nothing */
    Short, /* it writes what fits and returns that count; later writes fail */
};
/* After `bytes` more bytes have gone through _lwrite, writes fail. A negative
   budget switches the injection off. */
void HostFailWriteAfter(long long bytes, HostWriteFailure how = HostWriteFailure::Error);

/* _lwrite gathers what it is given and writes it when its buffer fills,
   and before a read, a seek, SetFileTime or _lclose on the handle. Should
   that later write fail, the call that made it reports the failure (FALSE,
   HFILE_ERROR or -1), and since the program checks only what _lwrite
   returns, the hook is called with the handle before that call returns.
   The layer has nothing left to tidy then: the hook may leave by an unwind
   (the program's way to fail a write). Empty: no hook. */
using HostLateWriteFailureHook = void (*)(HFILE file);
void HostSetLateWriteFailureHook(HostLateWriteFailureHook hook);

/* Called at the start of every PeekMessageA, before the queue is looked
   at. The program pumps its queue after every block it writes, so a tool
   hears of a run's progress here; like the late-write hook it may leave by
   an unwind (the program's abort). Empty: no hook. */
using HostPumpHook = void (*)(void);
void HostSetPumpHook(HostPumpHook hook);

/* The n-th GlobalAlloc/LocalAlloc/GlobalReAlloc from now (1 = the next one)
   returns null; 0 switches it off. */
void HostFailAllocation(int n);
int HostLiveAllocations(); /* Global and Local blocks not yet freed */
/* Tests only: while on (HostReset turns it off), every block freed through
   GlobalFree or LocalFree is logged, oldest first, with whether all its
   bytes were zero when it was freed, which is how a test tells that a
   secret was wiped before its block went. Off by default: the check reads
   every byte of every freed block. */
struct HostFreedBlock {
    size_t size;
    bool allZero;
};
void HostRecordFreedBlocks(bool on);
const std::vector<HostFreedBlock> &HostFreedBlocks();

/* --------------------------------------------------------- counting */

/* How often each call that costs a trip to the system on Windows (the file,
   folder, drive and file-time calls, and the message-queue and window
   calls) was made since the last reset, by its name ("FindFirstFileA"). */
int HostCallCount(const std::string &name);
/* Called with the call's name as each counted call begins, before it does
   anything: a test makes the world change at that moment (a file appearing
   between the program's look and its create). Empty: no hook. */
using HostCallHook = std::function<void(const char *name)>;
void HostSetCallHook(HostCallHook hook);
int HostCallTotal();

/* ------------------------------------------------------ process facts */

void HostSetCodePage(UINT codePage); /* 932 makes CharNextA step over double bytes */
/* A Windows of the 95 family whose ANSI code page is `codePage`: GetVersion
   has its top bit set, so the wide calls fail and MoveFileExA does nothing;
   HostReset (or HostSetVersion) goes back to NT. */
void HostActAsWindows95(UINT codePage);
void HostSetModuleFileName(const std::string &windowsPath);
void HostSetCommandLine(const std::string &commandLine);
void HostSetVersion(DWORD version);
void HostSetWindowsDirectory(const std::string &windowsPath); /* default "C:\WINDOWS" */
void HostSetRegistryValue(const std::string &classesRootSubKey, const std::string &value);
const std::vector<std::string> &HostWinExecLog();

/* Which of the two calls that restrict the library search GetProcAddress
   finds in KERNEL32 (GetModuleHandleA(null) and any name give the same
   module): both (Windows 8 and later), only SetDllDirectoryA (XP SP1 to
   Vista without the update), or none (the 95 family). Default: both. */
enum class HostDllSearchCalls { Both, OnlySetDllDirectory, None };
void HostSetDllSearchCalls(HostDllSearchCalls calls);
/* GetDiskFreeSpaceExA, found by GetProcAddress, reports `bytes` free to
   the caller for any folder that exists; -1 (the default) leaves it
   missing, as on the 95 family before OSR2. */
void HostSetFreeSpace(long long bytes);
/* Every library call in order: "SetDefaultDllDirectories 0x00000800",
   "SetDllDirectoryA \"TEXT\"", "LoadLibraryA PATH" (which always fails). */
const std::vector<std::string> &HostLibraryLog();
void HostSetWinExecResult(UINT result); /* default 2, "file not found" */

/* The process token as CheckTokenMembership (looked up by name, NT family
   only) reports it: whether it holds the Administrators group S-1-5-32-544
   enabled, as an elevated process's does. Default: not. */
void HostSetElevated(bool elevated);
/* ConvertStringSecurityDescriptorToSecurityDescriptorA (looked up by name)
   fails from now on. A descriptor it makes on the host is a LocalAlloc
   block holding its SDDL text. */
void HostFailSecurityDescriptors(bool fail);
/* For each CreateDirectoryA/W in order: the SDDL text of the descriptor it
   was given, or "" when it was given none (the default security). */
const std::vector<std::string> &HostFolderSecurityLog();

#endif
