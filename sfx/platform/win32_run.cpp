/*
 * win32_run.cpp -- what the stub's code needs around it inside sfx.exe:
 * the tool's side of win32_stub_shim.h, and the few controls of
 * host_control.h that `sfx extract` and `sfx test` use, which on Linux
 * steer the host layer and here mostly have nothing to do.
 *
 * The stub's code runs on the real Win32 calls, exactly as in the
 * self-extractor on this Windows: names go to the ANSI calls in the
 * system's code page, and files are created and replaced as the stub
 * itself does it (the Linux layer's rules about links belong to Linux).
 */
#include "platform/codepage.h"
#include "platform/host_code_page.h"
#include "host_control.h"

#include <cstdio>

namespace
{

HostMessageBoxHandler BoxHandler;
HostPumpHook PumpHook;
UINT NameCodePage; /* the code page CharNextA steps by; 0: the system's */

} // namespace

/* ------------------------------------------------------------ the shims */

int WINAPI ToolMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    if (BoxHandler)
        return BoxHandler(owner, text, caption, type);
    std::fprintf(stderr, "%s: %s\n", caption, text);
    return IDCANCEL; /* nobody to answer: the run stops rather than guess */
}

/* No dialog in a console tool: the password dialog counts as cancelled,
   as it does on Linux (the password comes from the command line). */
INT_PTR WINAPI ToolDialogBoxIndirectParamA(HINSTANCE, LPCDLGTEMPLATEA, HWND, DLGPROC, LPARAM)
{
    return 0;
}

/* The stub pumps after every block it writes: the tool's hook hears of
   it, and there is never a message for the stub. */
BOOL WINAPI ToolPeekMessageA(LPMSG, HWND, UINT, UINT, UINT)
{
    if (PumpHook)
        PumpHook();
    return FALSE;
}

/* The stub repaints its meter with a null window when it has no dialog,
   which to Windows means every window on the desktop. */
BOOL WINAPI ToolInvalidateRect(HWND, const RECT *, BOOL)
{
    return FALSE;
}

BOOL WINAPI ToolUpdateWindow(HWND)
{
    return FALSE;
}

LPSTR WINAPI ToolCharNextA(LPCSTR text)
{
    if (!*text)
        return (LPSTR)text;
    UINT codePage = NameCodePage ? NameCodePage : GetACP();
    if (IsDBCSLeadByteEx(codePage, (BYTE)*text) && text[1])
        return (LPSTR)(text + 2);
    return (LPSTR)(text + 1);
}

/* ------------------------------------------------- host_control.h's part */

void HostReset()
{
    BoxHandler = nullptr;
    PumpHook = nullptr;
    NameCodePage = 0;
}

void HostSetMessageBoxHandler(HostMessageBoxHandler handler)
{
    BoxHandler = handler;
}

void HostSetPumpHook(HostPumpHook hook)
{
    PumpHook = hook;
}

/* Writes go straight to the system: nothing is gathered to fail later. */
void HostSetLateWriteFailureHook(HostLateWriteFailureHook) {}

/* Windows creates and replaces files as the self-extractor there does. */
void HostConfineWritesTo(const std::string &) {}

const std::string &HostRefusal()
{
    static const std::string none;
    return none;
}

/* The stub's own messages name Windows paths there, in the system's words. */
int HostLastErrno()
{
    return 0;
}

/* The stub's paths are Windows paths already: the ANSI bytes name the
   file (std::remove and the ANSI calls take them as they are). */
bool MapHostPath(const char *windowsPath, std::string *hostPath_out)
{
    *hostPath_out = windowsPath;
    return true;
}

/* A UTF-8 path from the command line as the stub's ANSI calls take it:
   in the system's code page, with backslashes. A path the code page
   cannot hold comes back as it was (and the caller refuses it). */
std::string WindowsPathOf(const std::string &utf8Path)
{
    std::string ansi, unmappable;
    if (!EncodeText(GetACP(), utf8Path, &ansi, &unmappable))
        return utf8Path;
    for (char &c : ansi)
        if (c == '/')
            c = '\\';
    return ansi;
}

/* Drive A: is the system's: a spanned set runs from real disks there, so
   `--disks` is refused before a set would be put in (RunCommand). */
void HostSetDrive(char, const std::string &, const std::string &, UINT) {}
void HostClearDrives() {}

/* The tool fills the stub's ModulePath itself. */
void HostSetModuleFileName(const std::string &) {}

void HostSetCodePage(UINT codePage)
{
    NameCodePage = codePage;
}

void UseHostCodePage(unsigned codePage)
{
    HostSetCodePage(codePage);
}
