/*
 * win32_stub_shim.h -- forced in front of the stub's sources when they are
 * compiled into sfx.exe, where `sfx extract` and `sfx test` run them on the
 * real Win32 calls.
 *
 * A console tool must not pop up windows: the few calls by which the stub
 * talks to its user, and those that repaint its dialog, are renamed here to
 * the tool's own (win32_run.cpp), which print, answer from the command line
 * and report progress. CharNextA is renamed too, so that the name checks
 * can step through the code page the tool is asked about rather than only
 * the system's. Every other call (files, folders, times) is the system's.
 */
#ifndef SFX_TOOL_WIN32_STUB_SHIM_H
#define SFX_TOOL_WIN32_STUB_SHIM_H

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shlobj.h>

int WINAPI ToolMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
INT_PTR WINAPI ToolDialogBoxIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA dialogTemplate,
                                           HWND owner, DLGPROC procedure, LPARAM parameter);
BOOL WINAPI ToolPeekMessageA(LPMSG message, HWND window, UINT first, UINT last, UINT remove);
BOOL WINAPI ToolInvalidateRect(HWND window, const RECT *rect, BOOL erase);
BOOL WINAPI ToolUpdateWindow(HWND window);
LPSTR WINAPI ToolCharNextA(LPCSTR text);

#define MessageBoxA ToolMessageBoxA
#define DialogBoxIndirectParamA ToolDialogBoxIndirectParamA
#define PeekMessageA ToolPeekMessageA
#define InvalidateRect ToolInvalidateRect
#define UpdateWindow ToolUpdateWindow
#define CharNextA ToolCharNextA

#endif
