/*
 * prompts.cpp -- interim prompts: no password yet, and a message pump that
 * keeps the dialog painting during a run without offering an abort. The
 * password dialog and the abort question come with the user-interface work.
 */
#include "ui.h"

int MeterShown;
char *PasswordText;

int PumpAndCheckAbort(void)
{
    MSG message;
    while (PeekMessageA(&message, 0, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}

void ForgetPassword(void) {}
