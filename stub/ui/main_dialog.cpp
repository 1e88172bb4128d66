/*
 * main_dialog.cpp -- interim main dialog: it records its handle so that
 * message boxes have their owner, and closes on Unzip, Close or the system
 * menu. The commands themselves come with the user-interface work.
 */
#include "ui.h"
#include "../startup/state.h"

static INT_PTR OnInitDialog(HWND dialog)
{
    MainDialog = dialog;
    return TRUE;
}

static INT_PTR OnClose(HWND dialog)
{
    EndDialog(dialog, 0);
    MainDialog = 0;
    return TRUE;
}

INT_PTR CALLBACK MainDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    (void)lParam;
    switch (message) {
    case WM_INITDIALOG:
        return OnInitDialog(dialog);
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)
            return OnClose(dialog);
        return FALSE;
    case WM_CLOSE:
        return OnClose(dialog);
    }
    return FALSE;
}
