/*
 * prompts.cpp -- the two small interactions around an extraction run: the
 * password dialog before it, and the abort prompt during it.
 *
 * The password is a secret: the block that holds it is wiped before it is
 * freed (when a new password replaces it, and at the end of the program),
 * the copy read from the edit control is wiped once it has been taken, and
 * the edit control is emptied before the dialog closes.
 *
 * PumpAndCheckAbort keeps the main dialog alive during a run: painting,
 * timers, key releases, system keys and right-button clicks go to their
 * windows as usual, while key presses and left-button clicks aimed at the
 * main dialog or its controls are withheld and become the question "Abort
 * unzip operation?" (No is its default button).
 */
#include "ui.h"
#include "../extract/crypt.h"
#include "../extract/stream.h"
#include "../startup/abort.h"
#include "../startup/catalogue.h"
#include "../startup/exit_codes.h"
#include "../startup/state.h"

enum {
    ASK_ABORT_STYLE = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2,
    KEY_RELEASED_BIT = 0x80000000, /* of a keyboard message's lParam */
};

/* Stored plain: the catalogue has no entry for it. */
static const char NoMemoryText[] = "no memory for resources";

char *PasswordText;

/* The caption's subject, behind the product caption or the sender's title. */
static const char PasswordSubject[] = "Password";

/* ---------------------------------------------------------------- the password */

/* The decoded templates while a password dialog or the overwrite question
   is up; after a run's unwind out of either, SfxMain frees them at its end. */
u8 *DialogTemplates;

void ReleaseDialogTemplates(void)
{
    if (DialogTemplates)
        GlobalFree((HGLOBAL)DialogTemplates);
    DialogTemplates = 0;
}

void ForgetPassword(void)
{
    if (!PasswordText)
        return;
    MemFill(PasswordText, 0, (u32)lstrlenA(PasswordText));
    GlobalFree((HGLOBAL)PasswordText); /* a fixed block: the pointer is its handle */
    PasswordText = 0;
}

static void ClearPasswordField(HWND dialog)
{
    SetDlgItemTextA(dialog, IDC_PASSWORD_FIELD, "");
}

/* An empty field does nothing; so does a password block that cannot be had
   (the old password is gone by then, and the user may try again). */
static INT_PTR OnPasswordOk(HWND dialog)
{
    char typed[PASSWORD_MAX + 1]; /* a longer entry is cut to PASSWORD_MAX */
    u32 length = GetDlgItemTextA(dialog, IDC_PASSWORD_FIELD, typed, sizeof typed);
    if (length > 0) {
        ForgetPassword();
        PasswordText = (char *)GlobalAlloc(GPTR, length + 1);
        if (PasswordText) {
            lstrcpyA(PasswordText, typed);
            ClearPasswordField(dialog);
            EndDialog(dialog, IDOK);
        }
    }
    MemFill(typed, 0, sizeof typed);
    return TRUE;
}

INT_PTR CALLBACK PasswordDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    (void)lParam;
    switch (message) {
    case WM_INITDIALOG:
        ApplyFarEastFont(dialog);
        CentreWindow(dialog);
        SetSubjectCaption(dialog, PasswordSubject);
        return TRUE;
    case WM_SETFONT:
        ApplyFarEastFont(GetDlgItem(dialog, IDC_PASSWORD_FIELD));
        return FALSE;
    case WM_COMMAND:
        if (wParam == IDOK)
            return OnPasswordOk(dialog);
        if (wParam == IDCANCEL) { /* the password given before stays */
            ClearPasswordField(dialog);
            EndDialog(dialog, 0);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

/* The templates, decoded afresh each time a dialog is shown, into
   DialogTemplates; failures are reported (and unwind). Decoding moves the
   input cursor and InputRemaining: during a run the entry still needs the
   count (its data is unread); the cursor is reset when the data is read. */
void PrepareDialogTemplates(void)
{
    u32 remaining = InputRemaining;
    DialogTemplates = (u8 *)GlobalAlloc(GPTR, DIALOGS_BLOCK_SIZE);
    if (!DialogTemplates)
        FatalError(NoMemoryText);
    DecodePasswordTemplate(DialogTemplates);
    InputRemaining = remaining;
}

/* 1 when the user gave a password with OK. */
static int ShowPasswordDialog(HWND owner)
{
    INT_PTR answer = DialogBoxIndirectParamA(AppInstance, (LPCDLGTEMPLATEA)DialogTemplates, owner,
                                             PasswordDlgProc, 0);
    ReleaseDialogTemplates();
    return answer == IDOK;
}

/* Before the first run PasswordNeeded follows the header flag; before a
   later one it tells whether the last entry the previous run reached was
   encrypted. The template is decoded afresh each time it is shown. A dialog
   that cannot be made at all (-1) counts as cancelled: the run would only
   stop at the first encrypted entry.
   A template that cannot be had (no block for it, or stored bytes that fail
   their check) is reported and then counts as cancelled too: the main
   dialog is running and no run is armed, so the report's unwind would
   otherwise go to start-up, across the dialog manager's frames. On i386 that
   leaves the structured-exception chain (FS:[0]) pointing into dead stack.
   The run level catches it here instead, in this frame, which sits below
   the dialog manager's; it is disarmed before the dialog shows, as
   PasswordDlgProc runs inside system frames. Never called during a run. */
int AskPassword(HWND owner)
{
    if (!PasswordNeeded)
        return 1;
    if (ARM_RUN_ABORT_POINT() != 0) { /* the box has been shown */
        DisarmRunAbortPoint();
        AbandonResourceDecoding();
        ReleaseDialogTemplates();
        return 0;
    }
    PrepareDialogTemplates();
    DisarmRunAbortPoint();
    return ShowPasswordDialog(owner);
}

/* During a run, at an entry whose check byte refused the password: says so,
   then asks again. Without the main dialog (-silent, the host tool) nobody
   can be asked. Cancel ends the run as the user's
   cancel. A template that cannot be had ends the run through its own
   report (the run level is armed). */
int AskPasswordAgain(void)
{
    if (!MainDialog)
        return 0;
    ShowBox(CatalogueText(MSG_BAD_PASSWORD), MB_ICONERROR);
    PrepareDialogTemplates();
    if (!ShowPasswordDialog(MainDialog))
        UnwindToAbortPoint(ABORT_CANCELLED);
    return 1;
}

/* ---------------------------------------------------------------- the abort prompt */

enum PumpAction {
    PUMP_DISPATCH,    /* translated and dispatched as usual */
    PUMP_WAIT_CURSOR, /* the hourglass stays up; the message is dropped */
    PUMP_USER_INPUT,  /* never dispatched: asks, when aimed at the main dialog */
    PUMP_DROP,
};

static PumpAction ActionFor(const MSG *message)
{
    switch (message->message) {
    case WM_SETCURSOR:
    case WM_NCMOUSEMOVE:
    case WM_MOUSEMOVE:
        return PUMP_WAIT_CURSOR;
    case WM_VKEYTOITEM:
    case WM_KEYDOWN:
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        return PUMP_USER_INPUT;
    case WM_CHAR: /* the press already asked through its WM_KEYDOWN */
        return (message->lParam & KEY_RELEASED_BIT) ? PUMP_USER_INPUT : PUMP_DROP;
    }
    return PUMP_DISPATCH;
}

static int IsOnMainDialog(HWND window)
{
    return MainDialog && (window == MainDialog || GetParent(window) == MainDialog);
}

/* The user's Yes is the run's end, and the process's exit code. */
static int ConfirmAbort(void)
{
    if (ShowBox(CatalogueText(MSG_ASK_ABORT), ASK_ABORT_STYLE) != IDYES)
        return 0;
    ExitCode = SFX_EXIT_CANCELLED;
    return 1;
}

/* Returns at once after the question, leaving what is still queued for the
   next call. */
int PumpAndCheckAbort(void)
{
    MSG message;
    while (PeekMessageA(&message, 0, 0, 0, PM_REMOVE)) {
        switch (ActionFor(&message)) {
        case PUMP_DISPATCH:
            TranslateMessage(&message);
            DispatchMessageA(&message);
            break;
        case PUMP_WAIT_CURSOR:
            SetCursor(WaitCursor);
            break;
        case PUMP_USER_INPUT:
            if (IsOnMainDialog(message.hwnd))
                return ConfirmAbort();
            break;
        case PUMP_DROP:
            break;
        }
    }
    return 0;
}
