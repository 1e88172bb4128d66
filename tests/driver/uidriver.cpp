/*
 * uidriver.cpp -- a small Win32 UI driver for the end-to-end tests under Wine.
 *
 * It runs in the same Wine prefix as the program under test and looks at that
 * program's windows from the outside: it finds top-level windows by caption,
 * reads message boxes (text, icon, buttons, owner), lists a dialog's controls,
 * types into edit controls and presses buttons, sends real key presses and
 * clicks (Shift held if asked), sends simple messages to controls, can hold
 * a program still for a screenshot, and changes the disk in a drive under a
 * running program. Each call does one command and reports on stdout as
 * `key: value` lines, so that a test harness can parse the output without
 * knowing Win32.
 *
 * Exit codes: 0 done, 1 bad usage or the control/button was not found,
 * 2 timed out waiting for a window.
 *
 * Window selection: every command that takes a caption accepts these options
 * (anywhere on the command line) to narrow the search:
 *   --class NAME        the window class must be NAME (e.g. #32770)
 *   --has-control ID    the window must have a child control with that id
 *   --exe NAME          the window must belong to a process whose image file
 *                       name (without folder) equals NAME, case-insensitive;
 *                       this keeps tests that run side by side apart
 * The caption "*" matches any caption (also the empty one).
 *
 * It is a test tool, not part of the product: it uses the normal C runtime.
 */
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace
{

// Limits: captions and control texts longer than this are cut in the report.
const int TEXT_MAX = 4096;
const int CLASS_MAX = 256;
const int DEFAULT_TIMEOUT_MS = 10000;
const int POLL_MS = 50;
// How often to look again at an icon that does not match yet (about 1 s).
const int ICON_PAINT_TRIES = 20;
// How long a press waits for the pressed window to take the message.
const int SEND_WAIT_MS = 200;
// The static control that holds a message box's text.
const int MSGBOX_TEXT_ID = 0xFFFF;

enum { EXIT_DONE = 0, EXIT_FAILED = 1, EXIT_TIMEOUT = 2 };

// What the command line asks of the window to act on.
struct WindowQuery {
    std::string caption; // "*" for any
    std::string className;
    std::string exeName;
    int controlId = -1; // -1: no control required
};

struct SearchState {
    const WindowQuery *query;
    HWND found;
};

// ---- small text helpers ---------------------------------------------------

std::string WindowText(HWND window)
{
    char text[TEXT_MAX];
    text[0] = 0;
    GetWindowTextA(window, text, sizeof text);
    return text;
}

std::string ClassText(HWND window)
{
    char name[CLASS_MAX];
    name[0] = 0;
    GetClassNameA(window, name, sizeof name);
    return name;
}

// Line breaks and backslashes escaped so that a report stays one line.
std::string Escape(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

// A button text as a user reads it: without the mnemonic ampersands.
std::string WithoutMnemonic(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '&' && i + 1 < text.size())
            i++;
        out += text[i];
    }
    return out;
}

bool SameTextIgnoringCase(const std::string &a, const std::string &b)
{
    return lstrcmpiA(a.c_str(), b.c_str()) == 0;
}

bool ParseNumber(const char *text, long *value)
{
    char *end = nullptr;
    long parsed = strtol(text, &end, 0);
    if (end == text || *end != 0)
        return false;
    *value = parsed;
    return true;
}

// ---- finding windows --------------------------------------------------------

std::string ProcessImageName(HWND window)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return "";
    char path[MAX_PATH];
    DWORD length = sizeof path;
    std::string name;
    if (QueryFullProcessImageNameA(process, 0, path, &length)) {
        const char *slash = strrchr(path, '\\');
        name = slash ? slash + 1 : path;
    }
    CloseHandle(process);
    return name;
}

bool WindowMatches(HWND window, const WindowQuery &query)
{
    if (!IsWindowVisible(window))
        return false;
    if (query.caption != "*" && WindowText(window) != query.caption)
        return false;
    if (!query.className.empty() && ClassText(window) != query.className)
        return false;
    if (query.controlId >= 0 && !GetDlgItem(window, query.controlId))
        return false;
    if (!query.exeName.empty() && !SameTextIgnoringCase(ProcessImageName(window), query.exeName))
        return false;
    return true;
}

BOOL CALLBACK CheckTopWindow(HWND window, LPARAM param)
{
    SearchState *state = reinterpret_cast<SearchState *>(param);
    if (!WindowMatches(window, *state->query))
        return TRUE;
    state->found = window;
    return FALSE;
}

HWND FindWindowNow(const WindowQuery &query)
{
    SearchState state = {&query, nullptr};
    EnumWindows(CheckTopWindow, reinterpret_cast<LPARAM>(&state));
    return state.found;
}

// Polls until the window shows up; null after timeoutMs.
HWND WaitForWindow(const WindowQuery &query, int timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        HWND window = FindWindowNow(query);
        if (window)
            return window;
        if (GetTickCount() - start >= (DWORD)timeoutMs)
            return nullptr;
        Sleep(POLL_MS);
    }
}

// ---- reading controls ---------------------------------------------------------

struct Control {
    HWND window;
    int id;
    std::string className;
    std::string text;
    LONG style;
};

BOOL CALLBACK CollectChild(HWND window, LPARAM param)
{
    std::vector<Control> *controls = reinterpret_cast<std::vector<Control> *>(param);
    Control control;
    control.window = window;
    control.id = GetDlgCtrlID(window);
    control.className = ClassText(window);
    control.text = WindowText(window);
    control.style = GetWindowLongA(window, GWL_STYLE);
    controls->push_back(control);
    return TRUE;
}

std::vector<Control> ChildControls(HWND dialog)
{
    std::vector<Control> controls;
    EnumChildWindows(dialog, CollectChild, reinterpret_cast<LPARAM>(&controls));
    return controls;
}

bool IsButtonClass(const Control &control)
{
    return SameTextIgnoringCase(control.className, "Button");
}

bool IsPushButton(const Control &control)
{
    LONG type = control.style & BS_TYPEMASK;
    return IsButtonClass(control) && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON);
}

// ---- recognising a message box icon ------------------------------------------------
//
// Icon handles are private to the process that loaded them, so the driver
// cannot compare handles with its own LoadIcon results. It compares pixels
// instead: it copies the icon control from the screen and draws each system
// icon at the same size itself. Only the icon's opaque pixels are compared
// (those that come out the same on a black and on a white background), so
// the box's background colour does not matter. The box must not be covered
// by another window while this runs.

// A 32-bit top-down bitmap with its pixels in memory.
struct Pixels {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previous = nullptr;
    DWORD *bits = nullptr;
    int width = 0, height = 0;
};

bool CreatePixels(HDC reference, int width, int height, Pixels *pixels)
{
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    pixels->bitmap = CreateDIBSection(reference, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!pixels->bitmap)
        return false;
    pixels->dc = CreateCompatibleDC(reference);
    pixels->previous = SelectObject(pixels->dc, pixels->bitmap);
    pixels->bits = static_cast<DWORD *>(bits);
    pixels->width = width;
    pixels->height = height;
    return true;
}

void DestroyPixels(Pixels *pixels)
{
    if (!pixels->dc)
        return;
    SelectObject(pixels->dc, pixels->previous);
    DeleteObject(pixels->bitmap);
    DeleteDC(pixels->dc);
}

void DrawIconOn(Pixels *pixels, HICON icon, COLORREF background)
{
    RECT all = {0, 0, pixels->width, pixels->height};
    HBRUSH brush = CreateSolidBrush(background);
    FillRect(pixels->dc, &all, brush);
    DeleteObject(brush);
    DrawIconEx(pixels->dc, 0, 0, icon, pixels->width, pixels->height, 0, nullptr, DI_NORMAL);
    GdiFlush();
}

// Share of the icon's opaque pixels that the screen shows unchanged, 0..1.
double MatchIcon(const Pixels &screen, HICON icon, Pixels *onBlack, Pixels *onWhite)
{
    DrawIconOn(onBlack, icon, RGB(0, 0, 0));
    DrawIconOn(onWhite, icon, RGB(255, 255, 255));
    int opaque = 0, same = 0;
    for (int i = 0; i < screen.width * screen.height; i++) {
        DWORD ink = onBlack->bits[i] & 0xFFFFFF;
        if (ink != (onWhite->bits[i] & 0xFFFFFF))
            continue;
        opaque++;
        if ((screen.bits[i] & 0xFFFFFF) == ink)
            same++;
    }
    return opaque ? (double)same / opaque : 0.0;
}

// The best-matching system icon's name, or "other" when none matches well.
const char *RecogniseIcon(HWND iconControl)
{
    struct Known {
        LPCSTR resource;
        const char *name;
    };
    static const Known known[] = {
        {IDI_HAND, "error"},
        {IDI_EXCLAMATION, "warning"},
        {IDI_ASTERISK, "info"},
        {IDI_QUESTION, "question"},
    };
    const double goodMatch = 0.9;
    RECT rect;
    GetWindowRect(iconControl, &rect);
    int width = rect.right - rect.left, height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0)
        return "other";
    HDC screenDc = GetDC(nullptr);
    Pixels screen, onBlack, onWhite;
    const char *best = "other";
    if (CreatePixels(screenDc, width, height, &screen) &&
        CreatePixels(screenDc, width, height, &onBlack) &&
        CreatePixels(screenDc, width, height, &onWhite)) {
        BitBlt(screen.dc, 0, 0, width, height, screenDc, rect.left, rect.top, SRCCOPY);
        GdiFlush();
        double bestScore = goodMatch;
        for (const Known &k : known) {
            double score = MatchIcon(screen, LoadIconA(nullptr, k.resource), &onBlack, &onWhite);
            if (score >= bestScore) {
                bestScore = score;
                best = k.name;
            }
        }
    }
    DestroyPixels(&onWhite);
    DestroyPixels(&onBlack);
    DestroyPixels(&screen);
    ReleaseDC(nullptr, screenDc);
    return best;
}

// The icon of a message box: the visible SS_ICON static that holds an icon.
const char *BoxIcon(const std::vector<Control> &controls)
{
    for (const Control &control : controls) {
        if (!SameTextIgnoringCase(control.className, "Static"))
            continue;
        if ((control.style & SS_TYPEMASK) != SS_ICON || !(control.style & WS_VISIBLE))
            continue;
        if (!SendMessageA(control.window, STM_GETICON, 0, 0))
            continue;
        // A box that has just appeared may not have painted its icon yet.
        const char *name = RecogniseIcon(control.window);
        for (int tries = 0; tries < ICON_PAINT_TRIES && strcmp(name, "other") == 0; tries++) {
            Sleep(POLL_MS);
            name = RecogniseIcon(control.window);
        }
        return name;
    }
    return "none";
}

std::string ControlTextById(HWND dialog, int id)
{
    char text[TEXT_MAX];
    text[0] = 0;
    GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

// ---- reports --------------------------------------------------------------------

void PrintHandle(const char *key, HWND window)
{
    printf("%s: 0x%llx\n", key, (unsigned long long)(ULONG_PTR)window);
}

void PrintBox(HWND box)
{
    std::vector<Control> controls = ChildControls(box);
    PrintHandle("hwnd", box);
    printf("caption: %s\n", Escape(WindowText(box)).c_str());
    printf("text: %s\n", Escape(ControlTextById(box, MSGBOX_TEXT_ID)).c_str());
    printf("icon: %s\n", BoxIcon(controls));
    std::string buttons;
    for (const Control &control : controls) {
        if (!IsPushButton(control) || !(control.style & WS_VISIBLE))
            continue;
        if (!buttons.empty())
            buttons += ",";
        buttons += std::to_string(control.id) + "=" + WithoutMnemonic(control.text);
    }
    printf("buttons: %s\n", buttons.c_str());
    PrintHandle("owner", GetWindow(box, GW_OWNER));
}

void PrintControl(HWND dialog, const Control &control)
{
    bool checked = IsButtonClass(control) && SendMessageA(control.window, BM_GETCHECK, 0, 0);
    printf("control: id=%d class=%s style=0x%08lx enabled=%d visible=%d checked=%d text=%s\n",
           control.id, control.className.c_str(), (unsigned long)control.style,
           IsWindowEnabled(control.window) ? 1 : 0, IsWindowVisible(control.window) ? 1 : 0,
           checked ? 1 : 0, Escape(ControlTextById(dialog, control.id)).c_str());
}

// ---- acting -----------------------------------------------------------------------

// Finds a button by id ("6") or by its text without ampersands ("Yes").
const Control *FindButton(const std::vector<Control> &controls, const std::string &which)
{
    long id = 0;
    bool byId = ParseNumber(which.c_str(), &id);
    for (const Control &control : controls) {
        if (!IsButtonClass(control))
            continue;
        if (byId ? control.id == id : SameTextIgnoringCase(WithoutMnemonic(control.text), which))
            return &control;
    }
    return nullptr;
}

// Push buttons are pressed the way a dialog hears a click (WM_COMMAND);
// check boxes and radio buttons get BM_CLICK so that their state changes too.
// The message is sent, not posted: under Wine a posted message can sit for
// seconds before a dialog's modal loop notices it. The send gives up waiting
// after a moment, because the command may run long (an unzip run) or show a
// box of its own, which the caller will want to answer.
void DeliverMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    DWORD_PTR ignored = 0;
    SendMessageTimeoutA(window, message, wParam, lParam, SMTO_NORMAL, SEND_WAIT_MS, &ignored);
}

int PressButton(HWND dialog, const std::string &which)
{
    std::vector<Control> controls = ChildControls(dialog);
    const Control *button = FindButton(controls, which);
    if (!button) {
        printf("error: no button %s\n", which.c_str());
        return EXIT_FAILED;
    }
    if (IsPushButton(*button))
        DeliverMessage(dialog, WM_COMMAND, MAKEWPARAM(button->id, BN_CLICKED),
                       (LPARAM)button->window);
    else
        DeliverMessage(button->window, BM_CLICK, 0, 0);
    printf("pressed: %d=%s\n", button->id, WithoutMnemonic(button->text).c_str());
    return EXIT_DONE;
}

// ---- the commands ----------------------------------------------------------------

struct Invocation {
    WindowQuery query;
    std::vector<std::string> args; // positional arguments after the command
};

BOOL CALLBACK PrintVisibleWindow(HWND window, LPARAM)
{
    if (IsWindowVisible(window))
        printf("seen: \"%s\" class %s of %s\n", Escape(WindowText(window)).c_str(),
               ClassText(window).c_str(), ProcessImageName(window).c_str());
    return TRUE;
}

// What was on the screen instead tells a lost click from a slow program.
int ReportTimeout(const WindowQuery &query)
{
    printf("timeout: no window \"%s\"\n", Escape(query.caption).c_str());
    EnumWindows(PrintVisibleWindow, 0);
    return EXIT_TIMEOUT;
}

int TimeoutArg(const Invocation &call, size_t index)
{
    long value = DEFAULT_TIMEOUT_MS;
    if (call.args.size() > index && !ParseNumber(call.args[index].c_str(), &value))
        value = DEFAULT_TIMEOUT_MS;
    return (int)value;
}

int RunWaitWindow(const Invocation &call)
{
    HWND window = WaitForWindow(call.query, TimeoutArg(call, 0));
    if (!window)
        return ReportTimeout(call.query);
    PrintHandle("hwnd", window);
    printf("class: %s\n", ClassText(window).c_str());
    return EXIT_DONE;
}

int RunWaitGone(const Invocation &call)
{
    int timeoutMs = TimeoutArg(call, 0);
    DWORD start = GetTickCount();
    while (FindWindowNow(call.query)) {
        if (GetTickCount() - start >= (DWORD)timeoutMs) {
            printf("timeout: window \"%s\" still there\n", Escape(call.query.caption).c_str());
            return EXIT_TIMEOUT;
        }
        Sleep(POLL_MS);
    }
    printf("gone: %s\n", Escape(call.query.caption).c_str());
    return EXIT_DONE;
}

// A message box is a #32770 dialog with the text static.
HWND WaitForBox(WindowQuery query, int timeoutMs)
{
    query.className = "#32770";
    query.controlId = MSGBOX_TEXT_ID;
    return WaitForWindow(query, timeoutMs);
}

int RunBox(const Invocation &call)
{
    HWND box = WaitForBox(call.query, TimeoutArg(call, 0));
    if (!box)
        return ReportTimeout(call.query);
    PrintBox(box);
    return EXIT_DONE;
}

int RunAnswer(const Invocation &call)
{
    HWND box = WaitForBox(call.query, TimeoutArg(call, 1));
    if (!box)
        return ReportTimeout(call.query);
    PrintBox(box);
    return PressButton(box, call.args[0]);
}

int RunPress(const Invocation &call)
{
    HWND dialog = WaitForWindow(call.query, TimeoutArg(call, 1));
    if (!dialog)
        return ReportTimeout(call.query);
    return PressButton(dialog, call.args[0]);
}

int RunControls(const Invocation &call)
{
    HWND dialog = WaitForWindow(call.query, TimeoutArg(call, 0));
    if (!dialog)
        return ReportTimeout(call.query);
    PrintHandle("hwnd", dialog);
    printf("caption: %s\n", Escape(WindowText(dialog)).c_str());
    for (const Control &control : ChildControls(dialog))
        PrintControl(dialog, control);
    return EXIT_DONE;
}

int RunType(const Invocation &call)
{
    long id = 0;
    if (!ParseNumber(call.args[0].c_str(), &id)) {
        printf("error: bad control id %s\n", call.args[0].c_str());
        return EXIT_FAILED;
    }
    HWND dialog = WaitForWindow(call.query, TimeoutArg(call, 2));
    if (!dialog)
        return ReportTimeout(call.query);
    if (!SetDlgItemTextA(dialog, (int)id, call.args[1].c_str())) {
        printf("error: no control %ld\n", id);
        return EXIT_FAILED;
    }
    printf("typed: %ld\n", id);
    return EXIT_DONE;
}

int RunWindows(const Invocation &)
{
    struct Lister {
        static BOOL CALLBACK Print(HWND window, LPARAM)
        {
            if (IsWindowVisible(window))
                printf("window: hwnd=0x%llx class=%s exe=%s caption=%s\n",
                       (unsigned long long)(ULONG_PTR)window, ClassText(window).c_str(),
                       ProcessImageName(window).c_str(), Escape(WindowText(window)).c_str());
            return TRUE;
        }
    };
    EnumWindows(Lister::Print, 0);
    return EXIT_DONE;
}

// ---- real input ------------------------------------------------------------------
//
// Keys and clicks go through SendInput, as a user's would: they reach the
// window that has the focus or lies under the pointer, through the target
// program's own message queue. The window is brought to the foreground
// first. With --shift the Shift key is held down around the key or click.

const int INPUT_SETTLE_MS = 100; // lets the target take the input before the driver ends

void SendKeyInput(WORD key, bool up)
{
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    SendInput(1, &input, sizeof input);
}

void SendMouseInput(DWORD flags, int x, int y)
{
    INPUT input = {};
    input.type = INPUT_MOUSE;
    // Absolute coordinates run from 0 to 65535 across the primary screen.
    input.mi.dx = (LONG)((x * 65536LL + 32768) / GetSystemMetrics(SM_CXSCREEN));
    input.mi.dy = (LONG)((y * 65536LL + 32768) / GetSystemMetrics(SM_CYSCREEN));
    input.mi.dwFlags = flags | MOUSEEVENTF_ABSOLUTE;
    SendInput(1, &input, sizeof input);
}

bool HasFlag(const Invocation &call, const char *flag)
{
    for (const std::string &arg : call.args)
        if (arg == flag)
            return true;
    return false;
}

void BringForward(HWND window)
{
    SetForegroundWindow(window);
    Sleep(INPUT_SETTLE_MS);
}

// key CAPTION VK [--shift]: a key press and release (VK as a number, e.g. 13 for Enter).
int RunKey(const Invocation &call)
{
    long key = 0;
    if (!ParseNumber(call.args[0].c_str(), &key)) {
        printf("error: bad key %s\n", call.args[0].c_str());
        return EXIT_FAILED;
    }
    HWND window = WaitForWindow(call.query, DEFAULT_TIMEOUT_MS);
    if (!window)
        return ReportTimeout(call.query);
    BringForward(window);
    bool shift = HasFlag(call, "--shift");
    if (shift)
        SendKeyInput(VK_SHIFT, false);
    SendKeyInput((WORD)key, false);
    SendKeyInput((WORD)key, true);
    if (shift)
        SendKeyInput(VK_SHIFT, true);
    Sleep(INPUT_SETTLE_MS);
    printf("key: %ld\n", key);
    return EXIT_DONE;
}

// Where a click on the control (or, for "title", on the window's title bar)
// lands, in screen coordinates.
bool ClickPoint(HWND window, HWND control, POINT *point)
{
    RECT rect;
    if (!control) {
        GetWindowRect(window, &rect);
        point->x = (rect.left + rect.right) / 2;
        point->y = rect.top + GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION) / 2;
        return true;
    }
    if (!GetWindowRect(control, &rect))
        return false;
    point->x = (rect.left + rect.right) / 2;
    point->y = (rect.top + rect.bottom) / 2;
    return true;
}

// A window is found as soon as it is visible, which on a loaded machine can
// be before it has taken its place, its input state or the top of the
// z-order; a click sent then lands on whatever lies under the point and is
// lost. So the click waits until the point is on the control (or on the
// window, for its title bar) and the control takes input.
bool WaitUntilClickable(HWND window, HWND control, POINT *point)
{
    HWND target = control ? control : window;
    DWORD start = GetTickCount();
    for (;;) {
        if (ClickPoint(window, control, point) && IsWindowEnabled(target) &&
            WindowFromPoint(*point) == target)
            return true;
        if (GetTickCount() - start >= (DWORD)DEFAULT_TIMEOUT_MS)
            return false;
        BringForward(window);
    }
}

// Waits until WINDOW is disabled (a modal box owned by it is up) or destroyed,
// or until the time runs out.
void WaitUntilDisabledOrGone(HWND window, int timeoutMs)
{
    DWORD start = GetTickCount();
    while (IsWindow(window) && IsWindowEnabled(window) && GetTickCount() - start < (DWORD)timeoutMs)
        Sleep(50);
}

// click CAPTION ID|title [--shift]: a left click in the middle of a control,
// or on the window's title bar. With --shift, Shift is held until the click
// has disabled or closed the window (meant for buttons that open a box).
int RunClick(const Invocation &call)
{
    HWND window = WaitForWindow(call.query, DEFAULT_TIMEOUT_MS);
    if (!window)
        return ReportTimeout(call.query);
    HWND control = nullptr;
    if (call.args[0] != "title") {
        long id = 0;
        control = ParseNumber(call.args[0].c_str(), &id) ? GetDlgItem(window, (int)id) : nullptr;
        if (!control) {
            printf("error: no control %s\n", call.args[0].c_str());
            return EXIT_FAILED;
        }
    }
    BringForward(window);
    POINT point;
    if (!WaitUntilClickable(window, control, &point)) {
        HWND under = WindowFromPoint(point);
        printf("timeout: control %s never came under the pointer's point %ld,%ld: "
               "\"%s\" class %s of %s lies there\n",
               call.args[0].c_str(), (long)point.x, (long)point.y,
               Escape(WindowText(under)).c_str(), ClassText(under).c_str(),
               ProcessImageName(under).c_str());
        EnumWindows(PrintVisibleWindow, 0);
        return EXIT_TIMEOUT;
    }
    bool shift = HasFlag(call, "--shift");
    if (shift)
        SendKeyInput(VK_SHIFT, false);
    SendMouseInput(MOUSEEVENTF_MOVE, point.x, point.y);
    SendMouseInput(MOUSEEVENTF_LEFTDOWN, point.x, point.y);
    SendMouseInput(MOUSEEVENTF_LEFTUP, point.x, point.y);
    Sleep(INPUT_SETTLE_MS);
    if (shift) {
        // The target reads Shift with GetKeyState when it handles the click,
        // which on a loaded machine can come well after the settling pause;
        // Wine does not always give it the state as it stood at the click.
        // So Shift stays down until the click has shown its effect: the
        // window disabled under a modal box, or gone.
        WaitUntilDisabledOrGone(window, DEFAULT_TIMEOUT_MS);
        SendKeyInput(VK_SHIFT, true);
    }
    printf("clicked: %ld,%ld\n", (long)point.x, (long)point.y);
    return EXIT_DONE;
}

// ---- looking inside -----------------------------------------------------------------

// send CAPTION ID MESSAGE [WPARAM]: sends a message without pointers to a
// control (e.g. the meter's MTR_GETPOS) and reports the result.
int RunSend(const Invocation &call)
{
    long id = 0, message = 0, wParam = 0;
    if (!ParseNumber(call.args[0].c_str(), &id) || !ParseNumber(call.args[1].c_str(), &message) ||
        (call.args.size() > 2 && !ParseNumber(call.args[2].c_str(), &wParam))) {
        printf("error: bad numbers\n");
        return EXIT_FAILED;
    }
    HWND window = WaitForWindow(call.query, DEFAULT_TIMEOUT_MS);
    if (!window)
        return ReportTimeout(call.query);
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutA(GetDlgItem(window, (int)id), (UINT)message, (WPARAM)wParam, 0,
                             SMTO_NORMAL, DEFAULT_TIMEOUT_MS, &result)) {
        printf("error: no answer\n");
        return EXIT_FAILED;
    }
    printf("result: %lld\n", (long long)result);
    return EXIT_DONE;
}

// rect CAPTION: the window's rectangle on the screen, left top right bottom.
int RunRect(const Invocation &call)
{
    HWND window = WaitForWindow(call.query, TimeoutArg(call, 0));
    if (!window)
        return ReportTimeout(call.query);
    RECT rect;
    GetWindowRect(window, &rect);
    printf("rect: %ld %ld %ld %ld\n", (long)rect.left, (long)rect.top, (long)rect.right,
           (long)rect.bottom);
    return EXIT_DONE;
}

// Polls a control with a message that takes no pointers until it answers
// at least `atLeast`; the window, or null after the call's timeout.
HWND WaitForValue(const Invocation &call, long long *value_out)
{
    long id = 0, message = 0, atLeast = 0;
    if (!ParseNumber(call.args[0].c_str(), &id) || !ParseNumber(call.args[1].c_str(), &message) ||
        !ParseNumber(call.args[2].c_str(), &atLeast)) {
        printf("error: bad numbers\n");
        return nullptr;
    }
    int timeoutMs = TimeoutArg(call, 3);
    DWORD start = GetTickCount();
    for (;;) {
        HWND window = FindWindowNow(call.query);
        DWORD_PTR value = 0;
        if (window &&
            SendMessageTimeoutA(GetDlgItem(window, (int)id), (UINT)message, 0, 0, SMTO_NORMAL,
                                POLL_MS, &value) &&
            (long long)value >= atLeast) {
            *value_out = (long long)value;
            return window;
        }
        if (GetTickCount() - start >= (DWORD)timeoutMs) {
            ReportTimeout(call.query);
            return nullptr;
        }
        Sleep(10);
    }
}

// wait-value CAPTION ID MESSAGE AT_LEAST [TIMEOUT_MS]: waits until a control
// answers MESSAGE with AT_LEAST or more (e.g. the meter's position).
int RunWaitValue(const Invocation &call)
{
    long long value = 0;
    if (!WaitForValue(call, &value))
        return EXIT_TIMEOUT;
    printf("value: %lld\n", value);
    return EXIT_DONE;
}

// hold CAPTION ID MESSAGE AT_LEAST [TIMEOUT_MS]: as wait-value, then
// suspends the program's window thread, so that what is on the screen
// stays put (a screenshot of a run in progress); reports the thread for
// `release`.
int RunHold(const Invocation &call)
{
    long long value = 0;
    HWND window = WaitForValue(call, &value);
    if (!window)
        return EXIT_TIMEOUT;
    DWORD threadId = GetWindowThreadProcessId(window, nullptr);
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, threadId);
    if (!thread || SuspendThread(thread) == (DWORD)-1) {
        printf("error: cannot suspend thread %lu\n", (unsigned long)threadId);
        return EXIT_FAILED;
    }
    CloseHandle(thread);
    printf("value: %lld\nthread: %lu\n", value, (unsigned long)threadId);
    return EXIT_DONE;
}

// release THREAD: resumes a thread that `hold` suspended.
int RunRelease(const Invocation &call)
{
    long threadId = 0;
    if (!ParseNumber(call.args[0].c_str(), &threadId)) {
        printf("error: bad thread %s\n", call.args[0].c_str());
        return EXIT_FAILED;
    }
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, (DWORD)threadId);
    if (!thread || ResumeThread(thread) == (DWORD)-1) {
        printf("error: cannot resume thread %ld\n", threadId);
        return EXIT_FAILED;
    }
    CloseHandle(thread);
    printf("released: %ld\n", threadId);
    return EXIT_DONE;
}

// ---- drives -------------------------------------------------------------------
//
// Wine's mount manager keeps a drive's volume label from the moment it first
// reads it, so changing a drive's folder or its .windows-label does not
// change what a running program sees. Defining the drive anew through the
// mount manager does: Wine points the letter at the new folder and reads
// its label again, as when a disk is changed in a real drive.

// Wine's "define unix drive" request: this record, then the strings it
// points at (offsets from its start; 0 for none).
struct UnixDriveRequest {
    ULONG size; // of the record and its strings
    ULONG type; // DRIVE_REMOVABLE ...
    ULONG fsType;
    DWORD serial;
    ULONGLONG unixDevice;
    WCHAR letter;            // lower case
    USHORT mountPointOffset; // the Unix folder, NUL-terminated; 0 removes the drive
    USHORT deviceOffset;
    USHORT labelOffset;
};
const DWORD MOUNTMGR_DEVICE_TYPE = 0x6D;
const DWORD DEFINE_UNIX_DRIVE_FUNCTION = 32;

// insert-disk LETTER: FOLDER: drive LETTER (a removable one) now holds the
// Unix folder FOLDER and the label in its .windows-label; "-" empties the
// drive.
int RunInsertDisk(const Invocation &call)
{
    const std::string &drive = call.args[0];
    const std::string &folder = call.args[1];
    if (drive.size() != 2 || drive[1] != ':' || !isalpha((unsigned char)drive[0])) {
        printf("error: bad drive %s\n", drive.c_str());
        return EXIT_FAILED;
    }
    bool empty = folder == "-";
    std::vector<char> request(sizeof(UnixDriveRequest) + (empty ? 0 : folder.size() + 1), 0);
    UnixDriveRequest *record = reinterpret_cast<UnixDriveRequest *>(request.data());
    record->size = (ULONG)request.size();
    record->type = DRIVE_REMOVABLE;
    record->letter = (WCHAR)tolower((unsigned char)drive[0]);
    if (!empty) {
        record->mountPointOffset = sizeof(UnixDriveRequest);
        memcpy(request.data() + sizeof(UnixDriveRequest), folder.c_str(), folder.size() + 1);
    }
    HANDLE manager =
        CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (manager == INVALID_HANDLE_VALUE) {
        printf("error: no mount manager (%lu)\n", (unsigned long)GetLastError());
        return EXIT_FAILED;
    }
    DWORD returned = 0;
    BOOL done =
        DeviceIoControl(manager,
                        CTL_CODE(MOUNTMGR_DEVICE_TYPE, DEFINE_UNIX_DRIVE_FUNCTION, METHOD_BUFFERED,
                                 FILE_READ_ACCESS | FILE_WRITE_ACCESS),
                        request.data(), (DWORD)request.size(), nullptr, 0, &returned, nullptr);
    DWORD error = GetLastError();
    CloseHandle(manager);
    if (!done && !empty) {
        printf("error: the mount manager refused (%lu)\n", (unsigned long)error);
        return EXIT_FAILED;
    }
    printf("drive: %s\nfolder: %s\n", drive.c_str(), folder.c_str());
    return EXIT_DONE;
}

struct Command {
    const char *name;
    size_t minArgs; // positional arguments after the caption
    bool takesCaption;
    int (*run)(const Invocation &);
    const char *usage;
};

const Command COMMANDS[] = {
    {"wait-window", 0, true, RunWaitWindow, "wait-window CAPTION [TIMEOUT_MS]"},
    {"wait-gone", 0, true, RunWaitGone, "wait-gone CAPTION [TIMEOUT_MS]"},
    {"box", 0, true, RunBox, "box CAPTION [TIMEOUT_MS]"},
    {"answer", 1, true, RunAnswer, "answer CAPTION BUTTON [TIMEOUT_MS]"},
    {"press", 1, true, RunPress, "press CAPTION BUTTON [TIMEOUT_MS]"},
    {"controls", 0, true, RunControls, "controls CAPTION [TIMEOUT_MS]"},
    {"type", 2, true, RunType, "type CAPTION CONTROL_ID TEXT [TIMEOUT_MS]"},
    {"windows", 0, false, RunWindows, "windows"},
    {"key", 1, true, RunKey, "key CAPTION VK [--shift]"},
    {"click", 1, true, RunClick, "click CAPTION CONTROL_ID|title [--shift]"},
    {"send", 2, true, RunSend, "send CAPTION CONTROL_ID MESSAGE [WPARAM]"},
    {"rect", 0, true, RunRect, "rect CAPTION [TIMEOUT_MS]"},
    {"wait-value", 3, true, RunWaitValue,
     "wait-value CAPTION CONTROL_ID MESSAGE AT_LEAST [TIMEOUT_MS]"},
    {"hold", 3, true, RunHold, "hold CAPTION CONTROL_ID MESSAGE AT_LEAST [TIMEOUT_MS]"},
    {"release", 1, false, RunRelease, "release THREAD"},
    {"insert-disk", 2, false, RunInsertDisk, "insert-disk LETTER: FOLDER|-"},
};

int PrintUsage()
{
    printf("usage: uidriver COMMAND ... [--class NAME] [--has-control ID] [--exe NAME]\n");
    for (const Command &command : COMMANDS)
        printf("  uidriver %s\n", command.usage);
    return EXIT_FAILED;
}

// Splits argv into the window options and the positional arguments.
bool ParseInvocation(int argc, char **argv, Invocation *call)
{
    for (int i = 2; i < argc; i++) {
        std::string arg = argv[i];
        bool isOption = arg == "--class" || arg == "--has-control" || arg == "--exe";
        if (!isOption) {
            call->args.push_back(arg);
            continue;
        }
        if (i + 1 >= argc)
            return false;
        const char *value = argv[++i];
        long id = 0;
        if (arg == "--class")
            call->query.className = value;
        else if (arg == "--exe")
            call->query.exeName = value;
        else if (ParseNumber(value, &id))
            call->query.controlId = (int)id;
        else
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Plain LF line ends, and every line out at once for the harness.
    _setmode(_fileno(stdout), _O_BINARY);
    setvbuf(stdout, nullptr, _IONBF, 0);
    // The first line shows the harness that the program started: a run
    // without it never got this far (Wine failed to start it).
    printf("driver: %s\n", argc > 1 ? argv[1] : "");
    if (argc < 2)
        return PrintUsage();
    for (const Command &command : COMMANDS) {
        if (strcmp(argv[1], command.name) != 0)
            continue;
        Invocation call;
        if (!ParseInvocation(argc, argv, &call))
            return PrintUsage();
        if (command.takesCaption) {
            if (call.args.empty())
                return PrintUsage();
            call.query.caption = call.args.front();
            call.args.erase(call.args.begin());
        }
        if (call.args.size() < command.minArgs)
            return PrintUsage();
        return command.run(call);
    }
    return PrintUsage();
}
