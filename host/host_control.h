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

#include "win32.h"

#include <functional>
#include <string>
#include <vector>

/* Puts every setting below back to its default and forgets every log. Open
   files and allocations are left alone. */
void HostReset();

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
/* SendMessageA, SendDlgItemMessageA and PostMessageA, oldest first; the log
   keeps the last HOST_SENT_LOG_LIMIT. Their answer is 0 unless a handler says
   otherwise. */
enum { HOST_SENT_LOG_LIMIT = 65536 };
const std::vector<HostSentMessage> &HostSentMessages();
using HostSendHandler = std::function<LRESULT(const HostSentMessage &message)>;
void HostSetSendHandler(HostSendHandler handler);

void HostSetKeyState(int virtualKey, bool down); /* GetKeyState's answer */
HCURSOR HostCurrentCursor();                     /* last SetCursor */

/* ------------------------------------------------------------ failures */

enum class HostWriteFailure {
    Error, /* the write that would pass the budget returns HFILE_ERROR, writing nothing */
    Short, /* it writes what fits and returns that count; later writes fail */
};
/* After `bytes` more bytes have gone through _lwrite, writes fail. A negative
   budget switches the injection off. */
void HostFailWriteAfter(long long bytes, HostWriteFailure how = HostWriteFailure::Error);

/* The n-th GlobalAlloc/LocalAlloc/GlobalReAlloc from now (1 = the next one)
   returns null; 0 switches it off. */
void HostFailAllocation(int n);
int HostLiveAllocations(); /* Global and Local blocks not yet freed */

/* ------------------------------------------------------ process facts */

void HostSetCodePage(UINT codePage); /* 932 makes CharNextA step over double bytes */
void HostSetModuleFileName(const std::string &windowsPath);
void HostSetCommandLine(const std::string &commandLine);
void HostSetVersion(DWORD version);
void HostSetWindowsDirectory(const std::string &windowsPath); /* default "C:\WINDOWS" */
void HostSetRegistryValue(const std::string &classesRootSubKey, const std::string &value);
const std::vector<std::string> &HostWinExecLog();
void HostSetWinExecResult(UINT result); /* default 2, "file not found" */

#endif
