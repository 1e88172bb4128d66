/*
 * meter.cpp -- the progress meter: a small window class, "Meter", that draws
 * a bar filled in proportion to a position within a range, with the
 * progress text ("Unzipping NAME") centred over it. The text changes colour
 * exactly where the fill ends: the same text is drawn twice at the same
 * point, once clipped to the filled part in the highlight colours and once
 * clipped to the rest in the inverted colours.
 *
 * The meter keeps its range and position in its two 16-bit window words and
 * knows nothing of the extraction; four messages drive it (MTR_*, ui.h).
 * Setting either value repaints at once, so a caller in the middle of a
 * long computation sees the bar move without running a message loop. The
 * class has no background brush: the two opaque text outputs paint every
 * pixel, so there is no erase pass and no flicker.
 */
#include "ui.h"
#include "../extract/zip_records.h"
#include "../startup/state.h"

enum {
    RANGE_WORD = 0,    /* window word offsets: range and position, unsigned 16-bit, */
    POSITION_WORD = 2, /* neither limited nor validated */
    METER_WINDOW_WORDS = 4,
    START_RANGE = 100, /* a fresh meter shows half a bar until told otherwise */
    START_POSITION = 50,
    FONT_POINTS = 6,
    POINTS_PER_INCH = 72,
    TEXT_OPTIONS = ETO_OPAQUE | ETO_CLIPPED,
};

static const char MeterClassName[] = "Meter";
static const char MeterFontFace[] = "MS Sans Serif";
static const char DisplayDevice[] = "DISPLAY";
static const char HeightProbe[] = "X";

/* ---------------------------------------------------------------- the font */

/* "MS Sans Serif" at 6 points for the display's resolution (-8 pixels at 96
   per inch, -10 at 120), made afresh for each paint. Returns the font it
   replaced in dc, or null when none could be made (the DC's own font then
   stays). */
static HGDIOBJ SelectMeterFont(HDC dc)
{
    LOGFONTA description;
    MemFill(&description, 0, sizeof description);
    lstrcpyA(description.lfFaceName, MeterFontFace);
    description.lfCharSet = SHIFTJIS_CHARSET;
    HDC display = CreateDCA(DisplayDevice, 0, 0, 0);
    description.lfHeight = GetDeviceCaps(display, LOGPIXELSY) * -FONT_POINTS / POINTS_PER_INCH;
    HFONT font = CreateFontIndirectA(&description);
    DeleteDC(display);
    return font ? SelectObject(dc, font) : 0;
}

static void ReleaseMeterFont(HDC dc, HGDIOBJ previous)
{
    if (previous)
        DeleteObject(SelectObject(dc, previous));
}

/* ---------------------------------------------------------------- painting */

static void SwapColours(HDC dc)
{
    SetBkColor(dc, SetTextColor(dc, GetBkColor(dc)));
}

static LRESULT OnPaint(HWND meter)
{
    int range = GetWindowWord(meter, RANGE_WORD);
    int position = GetWindowWord(meter, POSITION_WORD);
    if (range == 0) { /* drawn empty rather than divided by zero */
        range = 1;
        position = 0;
    }
    char text[PROGRESS_TEXT_SIZE];
    FormatProgressText(text);
    int length = lstrlenA(text);

    PAINTSTRUCT paint;
    HDC dc = BeginPaint(meter, &paint);
    HGDIOBJ previousFont = SelectMeterFont(dc);
    SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHT));
    SetTextAlign(dc, TA_CENTER | TA_TOP);

    RECT client, part;
    GetClientRect(meter, &client);
    SetRect(&part, 0, 0, client.right * position / range, client.bottom);
    SIZE probe;
    if (!GetTextExtentPoint32A(dc, HeightProbe, 1, &probe))
        probe.cy = 0; /* text at the top rather than a part left unpainted */
    /* The top of the text a quarter of the spare height down; the shift
       rounds toward minus infinity when the text is taller than the bar. */
    int x = client.right / 2;
    int y = (client.bottom - probe.cy) >> 2;

    SwapColours(dc); /* highlight text colour on the highlight background */
    ExtTextOutA(dc, x, y, TEXT_OPTIONS, &part, text, length, 0);
    part.left = part.right;
    part.right = client.right;
    SwapColours(dc);
    ExtTextOutA(dc, x, y, TEXT_OPTIONS, &part, text, length, 0);

    ReleaseMeterFont(dc, previousFont);
    EndPaint(meter, &paint);
    return 0;
}

/* ---------------------------------------------------------------- messages */

static LRESULT StoreWord(HWND meter, int offset, WPARAM value)
{
    SetWindowWord(meter, offset, (WORD)value);
    InvalidateRect(meter, 0, FALSE);
    UpdateWindow(meter);
    return 0;
}

LRESULT CALLBACK MeterWndProc(HWND meter, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        StoreWord(meter, RANGE_WORD, START_RANGE);
        return StoreWord(meter, POSITION_WORD, START_POSITION);
    case WM_PAINT:
        return OnPaint(meter);
    case WM_GETDLGCODE: /* the dialog manager treats it like a static control */
        return DLGC_STATIC;
    case MTR_SETRANGE:
        return StoreWord(meter, RANGE_WORD, wParam);
    case MTR_GETRANGE:
        return GetWindowWord(meter, RANGE_WORD);
    case MTR_SETPOS:
        return StoreWord(meter, POSITION_WORD, wParam);
    case MTR_GETPOS:
        return GetWindowWord(meter, POSITION_WORD);
    }
    return DefWindowProcA(meter, message, wParam, lParam);
}

void RegisterMeterClass(HINSTANCE instance)
{
    WNDCLASSA meterClass;
    MemFill(&meterClass, 0, sizeof meterClass);
    meterClass.style = CS_VREDRAW | CS_HREDRAW; /* redrawn whole when resized */
    meterClass.lpfnWndProc = MeterWndProc;
    meterClass.cbWndExtra = METER_WINDOW_WORDS;
    meterClass.hInstance = instance;
    meterClass.hCursor = LoadCursorA(0, IDC_ARROW);
    meterClass.lpszClassName = MeterClassName;
    RegisterClassA(&meterClass);
}
