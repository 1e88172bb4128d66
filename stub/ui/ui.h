/*
 * ui.h -- the user interface: the main dialog, the progress meter, the
 * password dialog, the abort prompt and the shell commands.
 *
 * Everything runs on the one GUI thread. The main dialog owns the run: its
 * Unzip command calls RunExtraction, whose output sink pumps the message
 * queue through PumpAndCheckAbort after every block it writes.
 */
#ifndef SFX_UI_H
#define SFX_UI_H

#include "../platform.h"

/* Messages of the meter control (class "Meter", control 201 of the main
   dialog). Range and position are 16-bit; wParam's high bits are dropped. */
enum {
    MTR_SETRANGE = WM_USER,     /* wParam: range; repaints at once */
    MTR_GETRANGE = WM_USER + 1, /* returns the range */
    MTR_SETPOS = WM_USER + 2,   /* wParam: position; repaints at once */
    MTR_GETPOS = WM_USER + 3,   /* returns the position */
};

/* Controls of the main dialog (template: stub/resources/main_dialog.txt). */
enum {
    IDC_INTRO_TEXT = 101,
    IDC_OVERWRITE_BOX = 102,
    IDC_HELP_BUTTON = 104,
    IDC_FOLDER_FIELD = 106,
    IDC_STATUS_LINE = 109,
    IDC_SPARE_BOX = 111, /* hidden at start, never shown */
    IDC_ABOUT_BUTTON = 112,
    IDC_RUN_BUTTON = 113,
    IDC_BROWSE_BUTTON = 115,
    IDC_METER = 201,
};

/* Controls of the password dialog (stub/resources/password_dialog.txt). */
enum { IDC_PASSWORD_FIELD = 402 };

/* Controls of the overwrite question (stub/resources/overwrite_dialog.txt);
   its other buttons are IDYES, IDNO and IDCANCEL. */
enum {
    IDC_QUESTION_TEXT = 501,
    IDC_YES_TO_ALL = 502,
    IDC_NO_TO_ALL = 503,
};

enum {
    METER_TIMER_ID = 69,           /* delays the meter for small archives */
    METER_TIMER_PERIOD_MS = 500,   /* how long a run may go before the meter shows */
    METER_FULL_SCALE = 100,        /* the meter shows per cent */
    SMALL_ARCHIVE_BOUND = 0x80000, /* end record below this: the meter waits for the timer */
};

extern int MeterShown;      /* 1 once the meter replaced the status line in this run */
extern UINT_PTR MeterTimer; /* non-zero while timer METER_TIMER_ID runs */
extern char *PasswordText;  /* the password, or null while none was given */

/* ---- main_dialog.cpp */
INT_PTR CALLBACK MainDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
void ExtractWithoutWindow(void);           /* -silent: one run, no window; sets ExitCode */
extern const char UnsupportedFolderText[]; /* a folder the program cannot use */
void CentreWindow(HWND window);
void ApplyFarEastFont(HWND window); /* WM_SETFONT with FarEastFont, when there is one */
void SetSubjectCaption(HWND window, const char *subject); /* "CAPTION - SUBJECT" */

/* ---- meter.cpp */
void RegisterMeterClass(HINSTANCE instance);
LRESULT CALLBACK MeterWndProc(HWND meter, UINT message, WPARAM wParam, LPARAM lParam);

/* ---- prompts.cpp */
int AskPassword(HWND owner); /* 1: the run may go on; 0: the user cancelled */
int AskPasswordAgain(void);  /* during a run, after a mismatch: 1 with a new password */
INT_PTR CALLBACK PasswordDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
int PumpAndCheckAbort(void);       /* drains the queue; 1 when the user confirmed the abort */
void ForgetPassword(void);         /* wipes and frees PasswordText */
extern u8 *DialogTemplates;        /* the small dialogs' decoded templates, or null */
void PrepareDialogTemplates(void); /* decodes them (reports and unwinds on failure) */
void ReleaseDialogTemplates(void); /* frees them when there are any */

/* ---- overwrite.cpp */
/* The question whether to replace the existing file it names: IDYES, IDNO
   or IDCANCEL. Yes to All and No to All answer IDYES and IDNO and set
   OverwriteAll or KeepAll for the rest of the run. */
int AskOverwriteQuestion(const char *question);
INT_PTR CALLBACK OverwriteDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

/* ---- shell.cpp */
void CmdBrowse(void);
void CmdHelp(void);
void CmdAbout(void);
int CmdRunArchiver(void); /* 1 when the archiver was started */
int GetDefaultTempFolder(char *folder_out);

#endif
