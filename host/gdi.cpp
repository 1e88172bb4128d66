/*
 * gdi.cpp -- painting for a process without a screen: one stand-in display
 * context that keeps its colours and text alignment the way a real one
 * does, and records every ExtTextOutA call with them, so that tests can
 * check what a window procedure draws and in which colours. Fonts are never
 * made (the requests are recorded); text is 6 pixels a character wide and
 * of a settable height.
 */
#include "host_state.h"

enum : UINT_PTR {
    DISPLAY_CONTEXT = 0x30000, /* the one HDC; never dereferenced */
};
enum {
    CHARACTER_WIDTH = 6,
    SYS_COLOUR_BASE = 0x00102030, /* GetSysColor(i) is BASE + i * STEP */
    SYS_COLOUR_STEP = 0x00010101,
};

static HDC TheDc()
{
    return (HDC)DISPLAY_CONTEXT;
}

HDC WINAPI BeginPaint(HWND window, PAINTSTRUCT *paint_out)
{
    *paint_out = PAINTSTRUCT{};
    paint_out->hdc = TheDc();
    GetClientRect(window, &paint_out->rcPaint);
    return TheDc();
}

BOOL WINAPI EndPaint(HWND, const PAINTSTRUCT *)
{
    return TRUE;
}

COLORREF HostSysColor(int index)
{
    return (COLORREF)(SYS_COLOUR_BASE + index * SYS_COLOUR_STEP);
}

DWORD WINAPI GetSysColor(int index)
{
    return HostSysColor(index);
}

HFONT WINAPI CreateFontIndirectA(const LOGFONTA *font)
{
    AppendToLog(HostState.fontRequests, *font);
    return nullptr;
}

const std::vector<LOGFONTA> &HostFontRequests()
{
    return HostState.fontRequests;
}

BOOL WINAPI DeleteObject(HGDIOBJ object)
{
    return object != nullptr;
}

HGDIOBJ WINAPI SelectObject(HDC, HGDIOBJ)
{
    return nullptr;
}

HDC WINAPI CreateDCA(LPCSTR, LPCSTR, LPCSTR, const void *)
{
    return TheDc();
}

BOOL WINAPI DeleteDC(HDC)
{
    return TRUE;
}

int WINAPI GetDeviceCaps(HDC, int index)
{
    return index == LOGPIXELSY ? HostState.pixelsPerInch : 0;
}

void HostSetDisplay(int pixelsPerInch, int textHeight, bool extentFails)
{
    HostState.pixelsPerInch = pixelsPerInch;
    HostState.textHeight = textHeight;
    HostState.textExtentFails = extentFails;
}

COLORREF WINAPI SetBkColor(HDC, COLORREF colour)
{
    COLORREF previous = HostState.backgroundColour;
    HostState.backgroundColour = colour;
    return previous;
}

COLORREF WINAPI GetBkColor(HDC)
{
    return HostState.backgroundColour;
}

COLORREF WINAPI SetTextColor(HDC, COLORREF colour)
{
    COLORREF previous = HostState.textColour;
    HostState.textColour = colour;
    return previous;
}

UINT WINAPI SetTextAlign(HDC, UINT align)
{
    UINT previous = HostState.textAlign;
    HostState.textAlign = align;
    return previous;
}

BOOL WINAPI GetTextExtentPoint32A(HDC, LPCSTR, int length, SIZE *size_out)
{
    if (HostState.textExtentFails)
        return FALSE;
    *size_out = SIZE{length * CHARACTER_WIDTH, HostState.textHeight};
    return TRUE;
}

BOOL WINAPI ExtTextOutA(HDC, int x, int y, UINT options, const RECT *rect, LPCSTR text, UINT length,
                        const INT *)
{
    AppendToLog(HostState.textOuts,
                HostTextOut{x, y, options, rect ? *rect : RECT{}, std::string(text, length),
                            HostState.textColour, HostState.backgroundColour, HostState.textAlign});
    return TRUE;
}

const std::vector<HostTextOut> &HostTextOuts()
{
    return HostState.textOuts;
}
