/*
 * main_dialog.cpp -- the main dialog: the whole visible face of the
 * self-extractor. It shows which file is to be unzipped, lets the user pick
 * the folder and the overwrite behaviour, and runs the extraction on the GUI
 * thread when Unzip is pressed. In unattended mode it presses Unzip itself
 * and closes after a successful run.
 *
 * During a run the dialog stays alive through PumpAndCheckAbort (prompts.cpp),
 * which the output sink calls after every block: it dispatches painting and
 * the meter timer back into MainDlgProc and turns key presses and clicks into
 * the abort question. Unzip stays disabled meanwhile, so a run never starts
 * inside a run.
 *
 * The meter (control 201) lies over the status line (109) and is shown only
 * instead of it: at once when the archive is large (its end record at or past
 * SMALL_ARCHIVE_BOUND) or spanned, else only when after METER_TIMER_PERIOD_MS
 * less than a third of the bytes are written, so that a small archive that
 * unzips quickly never shows it. Once a run has shown the meter, the status
 * line stays hidden for the rest of the dialog's life.
 */
#include "ui.h"
#include "../extract/names.h"
#include "../extract/paths.h"
#include "../extract/stream.h"
#include "../extract/zip_records.h"
#include "../startup/abort.h"
#include "../startup/catalogue.h"
#include "../startup/exit_codes.h"
#include "../startup/sfx_header.h"
#include "../startup/startup.h"
#include "../startup/state.h"

enum {
    MAX_INTRO_NAME = 24,     /* longer file names are not put into the intro text */
    MAX_FOLDER_LENGTH = 260, /* characters that can be typed into the folder field */
    CAPTION_SIZE = TITLE_BUFFER_SIZE + 3 + PATH_BUFFER_SIZE, /* caption, " - ", the file name */
};

/* Not in the catalogue: this text has no number of its own. */
const char UnsupportedFolderText[] =
    "The selected folder contains unsupported\ncharacters, please choose a different folder.";
static const char CaptionFormat[] = "%s - %s";

int MeterShown;
UINT_PTR MeterTimer;

/* ---------------------------------------------------------------- shared with the password dialog
 */

void ApplyFarEastFont(HWND window)
{
    if (FarEastFont)
        SendMessageA(window, WM_SETFONT, (WPARAM)FarEastFont, TRUE);
}

/* Both dialogs sit in the middle of the screen; the division truncates
   toward zero like the platform's own arithmetic. */
void CentreWindow(HWND window)
{
    RECT frame;
    GetWindowRect(window, &frame);
    int x = (GetSystemMetrics(SM_CXSCREEN) + frame.left - frame.right) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) + frame.top - frame.bottom) / 2;
    SetWindowPos(window, 0, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}

/* ---------------------------------------------------------------- initialisation */

static void ShowIntroText(HWND dialog)
{
    const char *name = FileNamePart(ModulePath);
    if (lstrlenA(name) > MAX_INTRO_NAME)
        name = CatalogueText(MSG_THIS_FILE);
    wsprintfA(MessageBuffer, CatalogueText(MSG_PROMPT_UNZIP), name);
    SetDlgItemTextA(dialog, IDC_INTRO_TEXT, MessageBuffer);
}

/* "CAPTION - SUBJECT": the product caption, or the sender's title in its
   place, and what the window is about. */
void SetSubjectCaption(HWND window, const char *subject)
{
    char caption[CAPTION_SIZE];
    wsprintfA(caption, CaptionFormat, WindowCaption, subject);
    SetWindowTextA(window, caption);
}

/* "Ombrex Self-Extractor - NAME" with the whole file name, unless the
   builder asked for a window title of its own. */
static void SetCaption(HWND dialog)
{
    if (SfxHeader.flags & SFXF_TITLE_WINDOW)
        SetWindowTextA(dialog, SfxTitle[0] ? SfxTitle : CatalogueText(MSG_DEFAULT_TITLE));
    else
        SetSubjectCaption(dialog, FileNamePart(ModulePath));
}

/* Without the archiver's button, Help moves up into its place, so that
   the column of buttons has no gap. */
static void RemoveArchiverButton(HWND dialog)
{
    HWND button = GetDlgItem(dialog, IDC_RUN_BUTTON);
    RECT place;
    GetWindowRect(button, &place);
    ScreenToClient(dialog, (POINT *)&place);
    SetWindowPos(GetDlgItem(dialog, IDC_HELP_BUTTON), 0, place.left, place.top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER);
    DestroyWindow(button);
}

/* No folder from the settings or the command line: the temporary folder.
   "." is the folder that holds the program (start-up made it current). */
static void PrepareDestFolder(void)
{
    if (!DestFolder[0])
        GetDefaultTempFolder(DestFolder);
    else if (lstrcmpiA(DestFolder, ".") == 0)
        GetCurrentDirectoryA(PATH_BUFFER_SIZE, DestFolder);
}

static INT_PTR OnInitDialog(HWND dialog)
{
    ApplyFarEastFont(dialog);
    CentreWindow(dialog);
    /* --temp unzips into the folder it made, and nowhere else: no Browse,
       and the folder field is disabled below. */
    if (!ShellBrowseForFolder || !ShellGetMalloc || !ShellGetPathFromIdList || !NewShell ||
        (SfxHeader.flags & SFXF_RUN_TEMP))
        DestroyWindow(GetDlgItem(dialog, IDC_BROWSE_BUTTON));
    if (SfxHeader.flags & SFXF_NO_ARCHIVER_BUTTON)
        RemoveArchiverButton(dialog);
    SendDlgItemMessageA(dialog, IDC_OVERWRITE_BOX, BM_SETCHECK, (WPARAM)OverwriteAll, 0);
    ShowWindow(GetDlgItem(dialog, IDC_METER), SW_HIDE);
    RunActive = 0;
    ShowIntroText(dialog);
    SetCaption(dialog);
    SendDlgItemMessageA(dialog, IDC_FOLDER_FIELD, EM_LIMITTEXT, MAX_FOLDER_LENGTH, 0);
    PrepareDestFolder();
    /* A --temp folder may be UTF-8 (NameIsUtf8 says so until the run). */
    SetDlgItemTextA(dialog, IDC_FOLDER_FIELD, DisplayName(DestFolder));
    if (SfxHeader.flags & SFXF_RUN_TEMP)
        EnableWindow(GetDlgItem(dialog, IDC_FOLDER_FIELD), FALSE);
    MainDialog = dialog;
    ShowWindow(GetDlgItem(dialog, IDC_SPARE_BOX), SW_HIDE);
    SetDlgItemTextA(dialog, IDC_STATUS_LINE, "");
    if (AutoMode)
        PostMessageA(dialog, WM_COMMAND, IDOK, 0);
    SetForegroundWindow(dialog);
    SetActiveWindow(dialog);
    return TRUE;
}

/* The dialog's own font stays on the other controls. */
static INT_PTR OnSetFont(HWND dialog)
{
    ApplyFarEastFont(GetDlgItem(dialog, IDC_INTRO_TEXT));
    ApplyFarEastFont(GetDlgItem(dialog, IDC_STATUS_LINE));
    return FALSE;
}

/* ---------------------------------------------------------------- the meter during a run */

static void RepaintNow(HWND dialog)
{
    InvalidateRect(dialog, 0, FALSE);
    UpdateWindow(dialog);
}

static void ShowMeter(HWND dialog)
{
    ShowWindow(GetDlgItem(dialog, IDC_STATUS_LINE), SW_HIDE);
    HWND meter = GetDlgItem(dialog, IDC_METER);
    ShowWindow(meter, SW_SHOW);
    InvalidateRect(meter, 0, FALSE);
    MeterShown = 1;
}

static void StopMeterTimer(HWND dialog)
{
    if (MeterTimer)
        KillTimer(dialog, METER_TIMER_ID);
    MeterTimer = 0;
}

/* A large or spanned archive shows the meter at once; a small one only if
   the timer finds the run slow (OnTimer). Without a timer the meter shows
   at once too. */
static void PrepareMeter(HWND dialog)
{
    MeterShown = 0;
    HWND meter = GetDlgItem(dialog, IDC_METER);
    if (!meter)
        return;
    SendMessageA(meter, MTR_SETPOS, 0, 0);
    SendMessageA(meter, MTR_SETRANGE, METER_FULL_SCALE, 0);
    MeterTimer = 0;
    if (SfxHeader.endRecordOffset < SMALL_ARCHIVE_BOUND && !(SfxHeader.flags & SFXF_SPANNED))
        MeterTimer = SetTimer(dialog, METER_TIMER_ID, METER_TIMER_PERIOD_MS, 0);
    if (!MeterTimer)
        ShowMeter(dialog);
}

/* The meter goes to its end whether the run succeeded or not, then away.
   The status line is not shown again. */
static void FinishMeter(HWND dialog)
{
    StopMeterTimer(dialog);
    SendDlgItemMessageA(dialog, IDC_METER, MTR_SETPOS, METER_FULL_SCALE, 0);
    RepaintNow(dialog);
    HWND meter = GetDlgItem(dialog, IDC_METER);
    if (meter && MeterShown)
        ShowWindow(meter, SW_HIDE);
    RepaintNow(dialog);
}

/* One tick, and only while no box or other popup of the dialog is up:
   the meter comes if the run has done less than a third by now. */
static INT_PTR OnTimer(HWND dialog, WPARAM timer)
{
    if (timer != METER_TIMER_ID || GetLastActivePopup(dialog) != dialog)
        return FALSE;
    StopMeterTimer(dialog);
    if (GetDlgItem(dialog, IDC_METER) && RunActive && BytesDone < SfxHeader.totalSize / 3)
        ShowMeter(dialog);
    return FALSE;
}

/* ---------------------------------------------------------------- Unzip */

/* From the first press on, Enter means Close. */
static void MakeCloseTheDefault(HWND dialog)
{
    SendMessageA(dialog, DM_SETDEFID, IDCANCEL, 0);
    SendDlgItemMessageA(dialog, IDOK, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    SendDlgItemMessageA(dialog, IDCANCEL, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
}

/* Reads the folder field into DestFolder (under --temp it stays the folder
   made for the run); 0 (after saying why) when it cannot be used. */
static int AcceptFolder(HWND dialog)
{
    if (!(SfxHeader.flags & SFXF_RUN_TEMP))
        GetDlgItemTextA(dialog, IDC_FOLDER_FIELD, DestFolder, PATH_BUFFER_SIZE);
    const char *refusal = 0;
    if (!DestFolder[0])
        refusal = CatalogueText(MSG_NO_FOLDER);
    else if (!FolderIsUtf8 && HasDbcsSeparator(DestFolder)) /* UTF-8 holds no such character */
        refusal = UnsupportedFolderText;
    if (refusal)
        ShowBox(refusal, MB_ICONHAND);
    return refusal == 0;
}

/* What a complete run ends with: a kept file is told apart, so that a
   script sees that an existing file stayed as it was. */
static int RunResultCode(void)
{
    return FilesKept ? SFX_EXIT_KEPT : SFX_EXIT_OK;
}

/* A failed or aborted run has said why already; the dialog ends. After a
   complete one the result shows (unattended: nothing shows) and the dialog
   stays, unless a program is to run: the dialog then makes way for it. */
static void ReportResult(HWND dialog, int result)
{
    if (result != 0) {
        SetDlgItemTextA(dialog, IDC_STATUS_LINE, CatalogueText(MSG_UNZIP_ABORTED));
        EndDialog(dialog, 1);
        return;
    }
    ExitCode = RunResultCode();
    wsprintfA(MessageBuffer, CatalogueText(MSG_UNZIPPED_COUNT), FilesUnzipped);
    SetDlgItemTextA(dialog, IDC_STATUS_LINE, MessageBuffer);
    if (!AutoMode)
        ShowBox(MessageBuffer, MB_OK);
    if (AutoMode || (SfxHeader.flags & SFXF_RUN))
        PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
}

/* The counters of a new run, shared by both ways to start one. */
static int RunFromStart(void)
{
    BytesDone = 0;
    BytesAtLastUpdate = 0;
    FilesUnzipped = 0;
    FilesKept = 0;
    KeepAll = CommandLine.policy == SWITCH_KEEP; /* No to All lasts one run */
    return RunExtraction();
}

static INT_PTR OnUnzip(HWND dialog)
{
    HWND unzipButton = GetDlgItem(dialog, IDOK);
    MakeCloseTheDefault(dialog);
    EnableWindow(unzipButton, FALSE);
    OverwriteAll = (int)SendDlgItemMessageA(dialog, IDC_OVERWRITE_BOX, BM_GETCHECK, 0, 0);
    if (AcceptFolder(dialog)) {
        SetDlgItemTextA(dialog, IDC_STATUS_LINE, "");
        if (!AskPassword(dialog)) {
            EnableWindow(unzipButton, TRUE);
            return TRUE;
        }
        PrepareMeter(dialog);
        int result = RunFromStart();
        FinishMeter(dialog);
        ReportResult(dialog, result);
    }
    EnableWindow(unzipButton, TRUE);
    return FALSE;
}

/* -silent: the run without the dialog, into the folder it would have
   offered. Every report on the way only sets ExitCode; a password cannot
   be asked for, so an encrypted entry ends the run as one without it. */
void ExtractWithoutWindow(void)
{
    MeterShown = 0;
    PrepareDestFolder();
    if (!DestFolder[0] || (!FolderIsUtf8 && HasDbcsSeparator(DestFolder))) {
        ExitCode = SFX_EXIT_BAD_ARGUMENTS;
        return;
    }
    if (RunFromStart() == 0)
        ExitCode = RunResultCode();
}

/* ---------------------------------------------------------------- dispatch */

/* The command is the whole wParam: a notification with a code in the high
   word is no command. */
static INT_PTR OnCommand(HWND dialog, WPARAM command)
{
    switch (command) {
    case IDOK:
        return OnUnzip(dialog);
    case IDCANCEL:
        EndDialog(dialog, 1);
        return TRUE;
    case IDC_HELP_BUTTON:
        CmdHelp();
        break;
    case IDC_ABOUT_BUTTON:
        CmdAbout();
        break;
    case IDC_RUN_BUTTON:
        if (CmdRunArchiver())
            EndDialog(dialog, 1);
        break;
    case IDC_BROWSE_BUTTON:
        CmdBrowse();
        break;
    }
    return FALSE;
}

INT_PTR CALLBACK MainDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    (void)lParam;
    switch (message) {
    case WM_INITDIALOG:
        return OnInitDialog(dialog);
    case WM_SETFONT:
        return OnSetFont(dialog);
    case WM_TIMER:
        return OnTimer(dialog, wParam);
    case WM_COMMAND:
        return OnCommand(dialog, wParam);
    }
    return FALSE;
}
