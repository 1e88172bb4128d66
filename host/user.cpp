/*
 * user.cpp -- USER32 for a process without a screen: message boxes that are
 * answered by a script, a handler or their default button; stand-in windows
 * that remember their parent, control id, text and window words; a message
 * queue that only tests and PostMessageA fill; a log of the messages sent.
 *
 * Nothing here draws, and a dialog's template is never read: a dialog runs
 * only through the handler of HostSetDialogHandler. GetDlgItem makes a
 * control on first use, since the host knows no templates.
 */
#include "host_state.h"

#include <stdio.h>
#include <string.h>

enum : UINT_PTR {
    WINDOW_HANDLE_BASE = 0x10000, /* stand-in HWND n is BASE + n * WINDOW_HANDLE_STEP */
    WINDOW_HANDLE_STEP = 4,
    CURSOR_HANDLE_BASE = 0x20000, /* a system cursor's handle is BASE + its number */
    FIRST_CLASS_ATOM = 0xC000,
};
enum {
    SCREEN_WIDTH = 1024,
    SCREEN_HEIGHT = 768,
};

/* ------------------------------------------------- stand-in windows */

static HostWindow *FindWindowRecord(HWND window)
{
    UINT_PTR value = (UINT_PTR)window;
    if (value <= WINDOW_HANDLE_BASE || (value - WINDOW_HANDLE_BASE) % WINDOW_HANDLE_STEP != 0)
        return nullptr;
    size_t index = (value - WINDOW_HANDLE_BASE) / WINDOW_HANDLE_STEP - 1;
    return index < HostState.windows.size() ? &HostState.windows[index] : nullptr;
}

static HWND NewWindow(HWND parent, int id)
{
    HostState.windows.push_back(HostWindow{parent, id, "", {}, false, 0});
    return (HWND)(WINDOW_HANDLE_BASE + HostState.windows.size() * WINDOW_HANDLE_STEP);
}

HWND HostNewWindow(HWND parent)
{
    return NewWindow(parent, 0);
}

/* GetDlgItem without being counted, for the layer's own calls. */
static HWND DialogItem(HWND dialog, int id)
{
    if (FindWindowRecord(dialog) == nullptr)
        return nullptr;
    for (size_t i = 0; i < HostState.windows.size(); i++) {
        const HostWindow &window = HostState.windows[i];
        if (window.parent == dialog && window.id == id)
            return (HWND)(WINDOW_HANDLE_BASE + (i + 1) * WINDOW_HANDLE_STEP);
    }
    return NewWindow(dialog, id);
}

HWND WINAPI GetDlgItem(HWND dialog, int id)
{
    HOST_COUNT_CALL();
    return DialogItem(dialog, id);
}

int WINAPI GetDlgCtrlID(HWND control)
{
    HostWindow *window = FindWindowRecord(control);
    return window == nullptr ? 0 : window->id;
}

HWND WINAPI GetParent(HWND window)
{
    HostWindow *record = FindWindowRecord(window);
    return record == nullptr ? nullptr : record->parent;
}

BOOL WINAPI SetWindowTextA(HWND window, LPCSTR text)
{
    HostWindow *record = FindWindowRecord(window);
    if (record == nullptr)
        return FALSE;
    record->text = text == nullptr ? "" : text;
    return TRUE;
}

int WINAPI GetWindowTextA(HWND window, LPSTR buffer, int size)
{
    HostWindow *record = FindWindowRecord(window);
    if (size <= 0)
        return 0;
    lstrcpynA(buffer, record == nullptr ? "" : record->text.c_str(), size);
    return lstrlenA(buffer);
}

BOOL WINAPI SetDlgItemTextA(HWND dialog, int id, LPCSTR text)
{
    HOST_COUNT_CALL();
    return SetWindowTextA(DialogItem(dialog, id), text);
}

UINT WINAPI GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size)
{
    return (UINT)GetWindowTextA(DialogItem(dialog, id), buffer, size);
}

WORD WINAPI GetWindowWord(HWND window, int index)
{
    HostWindow *record = FindWindowRecord(window);
    if (record == nullptr)
        return 0;
    auto found = record->words.find(index);
    return found == record->words.end() ? 0 : found->second;
}

WORD WINAPI SetWindowWord(HWND window, int index, WORD value)
{
    HostWindow *record = FindWindowRecord(window);
    if (record == nullptr)
        return 0;
    WORD previous = record->words[index];
    record->words[index] = value;
    return previous;
}

/* ------------------------------------------------------ message boxes */

int HostDefaultButton(UINT type)
{
    static const int BUTTONS[7][3] = {
        {IDOK},                       /* MB_OK */
        {IDOK, IDCANCEL},             /* MB_OKCANCEL */
        {IDABORT, IDRETRY, IDIGNORE}, /* MB_ABORTRETRYIGNORE */
        {IDYES, IDNO, IDCANCEL},      /* MB_YESNOCANCEL */
        {IDYES, IDNO},                /* MB_YESNO */
        {IDRETRY, IDCANCEL},          /* MB_RETRYCANCEL */
        {IDCANCEL, 10, 11},           /* MB_CANCELTRYCONTINUE: cancel, try again, continue */
    };
    UINT buttons = type & MB_TYPEMASK;
    if (buttons > 6)
        buttons = 0;
    UINT chosen = (type & MB_DEFMASK) >> 8;
    if (chosen > 2 || BUTTONS[buttons][chosen] == 0)
        chosen = 0;
    return BUTTONS[buttons][chosen];
}

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    HOST_COUNT_CALL();
    if (text == nullptr)
        text = "";
    if (caption == nullptr)
        caption = "Error"; /* the caption Windows puts on a box without one */
    int answer;
    if (HostState.nextScriptedAnswer < HostState.scriptedAnswers.size()) {
        answer = HostState.scriptedAnswers[HostState.nextScriptedAnswer++];
    } else if (HostState.messageBoxHandler) {
        answer = HostState.messageBoxHandler(owner, text, caption, type);
    } else {
        fprintf(stderr, "%s: %s\n", caption, text);
        answer = HostDefaultButton(type);
    }
    AppendToLog(HostState.messageBoxLog, HostMessageBox{owner, text, caption, type, answer});
    return answer;
}

void HostSetMessageBoxHandler(HostMessageBoxHandler handler)
{
    HostState.messageBoxHandler = std::move(handler);
}

void HostScriptMessageBoxes(const std::vector<int> &answers)
{
    HostState.scriptedAnswers = answers;
    HostState.nextScriptedAnswer = 0;
}

const std::vector<HostMessageBox> &HostMessageBoxLog()
{
    return HostState.messageBoxLog;
}

/* ------------------------------------------------------------ dialogs */

INT_PTR WINAPI DialogBoxIndirectParamA(HINSTANCE, LPCDLGTEMPLATEA dialogTemplate, HWND owner,
                                       DLGPROC procedure, LPARAM parameter)
{
    if (!HostState.dialogHandler)
        return 0;
    HostDialogHandler handler = HostState.dialogHandler; /* it may replace itself */
    HWND dialog = NewWindow(owner, 0);
    INT_PTR result = handler(dialog, dialogTemplate, procedure, parameter);
    HostWindow *record = FindWindowRecord(dialog);
    return record != nullptr && record->ended ? record->endResult : result;
}

BOOL WINAPI EndDialog(HWND dialog, INT_PTR result)
{
    HostWindow *record = FindWindowRecord(dialog);
    if (record == nullptr)
        return FALSE;
    record->ended = true;
    record->endResult = result;
    return TRUE;
}

void HostSetDialogHandler(HostDialogHandler handler)
{
    HostState.dialogHandler = std::move(handler);
}

/* ----------------------------------------------------------- messages */

static LRESULT RecordSent(HWND window, int itemId, UINT message, WPARAM wParam, LPARAM lParam)
{
    std::vector<HostSentMessage> &log = HostState.sentLog;
    AppendToLog(log, HostSentMessage{window, itemId, message, wParam, lParam});
    return HostState.sendHandler ? HostState.sendHandler(log.back()) : 0;
}

LRESULT WINAPI SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam)
{
    HOST_COUNT_CALL();
    return RecordSent(DialogItem(dialog, id), id, message, wParam, lParam);
}

LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    HOST_COUNT_CALL();
    return RecordSent(window, -1, message, wParam, lParam);
}

void HostQueueMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    HostState.queue.push_back(MSG{window, message, wParam, lParam, 0, POINT{0, 0}});
}

BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    HOST_COUNT_CALL();
    RecordSent(window, -1, message, wParam, lParam);
    HostQueueMessage(window, message, wParam, lParam);
    return TRUE;
}

static bool MatchesFilter(const MSG &message, HWND window, UINT first, UINT last)
{
    if (window != nullptr && message.hwnd != window)
        return false;
    return (first == 0 && last == 0) || (message.message >= first && message.message <= last);
}

BOOL WINAPI PeekMessageA(LPMSG message_out, HWND window, UINT first, UINT last, UINT remove)
{
    HOST_COUNT_CALL();
    if (HostState.pumpHook)
        HostState.pumpHook();
    std::vector<MSG> &queue = HostState.queue;
    for (size_t i = 0; i < queue.size(); i++) {
        if (!MatchesFilter(queue[i], window, first, last))
            continue;
        *message_out = queue[i];
        if (remove & PM_REMOVE)
            queue.erase(queue.begin() + (long)i);
        return TRUE;
    }
    return FALSE;
}

const std::vector<HostSentMessage> &HostSentMessages()
{
    return HostState.sentLog;
}

void HostSetSendHandler(HostSendHandler handler)
{
    HostState.sendHandler = std::move(handler);
}

BOOL WINAPI TranslateMessage(const MSG *)
{
    HOST_COUNT_CALL();
    return FALSE;
}

LRESULT WINAPI DispatchMessageA(const MSG *message)
{
    HOST_COUNT_CALL();
    AppendToLog(HostState.dispatched, *message);
    return 0;
}

const std::vector<MSG> &HostDispatchedMessages()
{
    return HostState.dispatched;
}

BOOL WINAPI IsDialogMessageA(HWND, LPMSG)
{
    return FALSE;
}

LRESULT WINAPI DefWindowProcA(HWND, UINT, WPARAM, LPARAM)
{
    return 0;
}

/* ------------------------------------------------- keys and cursors */

SHORT WINAPI GetKeyState(int virtualKey)
{
    auto found = HostState.keysDown.find(virtualKey);
    bool down = found != HostState.keysDown.end() && found->second;
    return down ? (SHORT)-0x8000 : 0; /* the high bit says "down" */
}

void HostSetKeyState(int virtualKey, bool down)
{
    HostState.keysDown[virtualKey] = down;
}

HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR name)
{
    UINT_PTR number = (UINT_PTR)name;
    if (instance != nullptr || number == 0 || number > 0xFFFF)
        return nullptr; /* the host has no cursor resources of its own */
    return (HCURSOR)(CURSOR_HANDLE_BASE + number);
}

HCURSOR WINAPI SetCursor(HCURSOR cursor)
{
    HOST_COUNT_CALL();
    HCURSOR previous = HostState.cursor;
    HostState.cursor = cursor;
    return previous;
}

HCURSOR HostCurrentCursor()
{
    return HostState.cursor;
}

/* ----------------------------------------------- inert window calls */

BOOL WINAPI InvalidateRect(HWND, const RECT *, BOOL)
{
    HOST_COUNT_CALL();
    return TRUE;
}

BOOL WINAPI UpdateWindow(HWND window)
{
    HOST_COUNT_CALL();
    return window != nullptr;
}

ATOM WINAPI RegisterClassA(const WNDCLASSA *windowClass)
{
    static ATOM nextAtom = FIRST_CLASS_ATOM;
    if (windowClass == nullptr || windowClass->lpszClassName == nullptr)
        return 0;
    AppendToLog(HostState.registeredClasses, std::string(windowClass->lpszClassName));
    return nextAtom++;
}

const std::vector<std::string> &HostRegisteredClasses()
{
    return HostState.registeredClasses;
}

HWND WINAPI GetLastActivePopup(HWND window)
{
    return window;
}

static BOOL FillWindowRect(HWND window, LPRECT rect_out)
{
    if (window == nullptr)
        return FALSE;
    *rect_out = RECT{0, 0, HostState.windowWidth, HostState.windowHeight};
    return TRUE;
}

void HostSetWindowSize(int width, int height)
{
    HostState.windowWidth = width;
    HostState.windowHeight = height;
}

BOOL WINAPI GetWindowRect(HWND window, LPRECT rect_out)
{
    return FillWindowRect(window, rect_out);
}

BOOL WINAPI GetClientRect(HWND window, LPRECT rect_out)
{
    return FillWindowRect(window, rect_out);
}

BOOL WINAPI SetRect(LPRECT rect_out, int left, int top, int right, int bottom)
{
    *rect_out = RECT{left, top, right, bottom};
    return TRUE;
}

int WINAPI GetSystemMetrics(int index)
{
    return index == SM_CXSCREEN ? SCREEN_WIDTH : index == SM_CYSCREEN ? SCREEN_HEIGHT : 0;
}

BOOL WINAPI SetWindowPos(HWND window, HWND, int, int, int, int, UINT)
{
    return window != nullptr;
}

/* Windows here are not placed on a screen: screen and client points are
   the same. */
BOOL WINAPI ScreenToClient(HWND window, POINT *)
{
    return window != nullptr;
}

BOOL WINAPI ShowWindow(HWND, int)
{
    return FALSE; /* "was hidden" */
}

BOOL WINAPI EnableWindow(HWND, BOOL)
{
    return FALSE; /* "was enabled" */
}

BOOL WINAPI DestroyWindow(HWND window)
{
    return FindWindowRecord(window) != nullptr;
}

BOOL WINAPI SetForegroundWindow(HWND window)
{
    return window != nullptr;
}

HWND WINAPI SetActiveWindow(HWND)
{
    return nullptr;
}

HWND WINAPI SetFocus(HWND)
{
    return nullptr;
}

UINT_PTR WINAPI SetTimer(HWND, UINT_PTR id, UINT, TIMERPROC)
{
    return id != 0 ? id : 1; /* timers never fire: nothing pumps a real queue */
}

BOOL WINAPI KillTimer(HWND, UINT_PTR)
{
    return TRUE;
}

BOOL WINAPI MessageBeep(UINT)
{
    return TRUE;
}
