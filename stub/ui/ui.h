/*
 * ui.h -- what the rest of the program needs of the user interface: the
 * main dialog, the progress meter, the password and abort prompts.
 */
#ifndef SFX_UI_H
#define SFX_UI_H

#include "../platform.h"

/* Meter control messages (control 201 of the main dialog, class "Meter"). */
enum {
    MTR_SETRANGE = WM_USER + 1,
    MTR_GETRANGE = WM_USER + 2,
    MTR_SETPOS = WM_USER + 3,
    MTR_GETPOS = WM_USER + 4,
};

enum {
    IDC_STATUS_LINE = 109,
    IDC_METER = 201,
    PASSWORD_MAX = 254, /* characters of PasswordText */
};

extern int MeterShown;     /* set while the meter is visible */
extern char *PasswordText; /* the password, or null while none was given */

INT_PTR CALLBACK MainDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
void RegisterMeterClass(HINSTANCE instance);
int PumpAndCheckAbort(void); /* drains the queue; 1 when the user confirmed the abort */
void ForgetPassword(void);   /* wipes and frees PasswordText */

#endif
