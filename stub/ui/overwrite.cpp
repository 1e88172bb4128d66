/*
 * overwrite.cpp -- the question before an existing file is replaced, with
 * Yes, Yes to All, No, No to All and Cancel: a dialog of our own, since a
 * message box offers no more than three answers.
 *
 * It looks like the main dialog (same frame and font, the buttons in a
 * column on the right) and is stored beside the password dialog, in the
 * same compressed stream. The text may name a path of 260 characters: the
 * button column makes the dialog tall enough for the longest question
 * (overwrite_dialog.txt has the sums), in any font, as dialog units scale
 * with it; measuring each text at run time would cost more code than the
 * question is worth. Every button has a mnemonic; Escape and the close box
 * are Cancel, as in the message box it replaces.
 *
 * Without the main dialog (-silent, or the host tool that runs this code)
 * the question stays the three-button box: silent mode answers it No, the
 * tool from its own command line.
 */
#include "ui.h"
#include "../startup/abort.h"
#include "../startup/catalogue.h"
#include "../startup/state.h"

INT_PTR CALLBACK OverwriteDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        ApplyFarEastFont(dialog);
        SetDlgItemTextA(dialog, IDC_QUESTION_TEXT, (const char *)lParam);
        CentreWindow(dialog);
        return TRUE;
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED) { /* the buttons' ids are the answers */
            EndDialog(dialog, LOWORD(wParam));
            return TRUE;
        }
        break;
    }
    return FALSE;
}

int AskOverwriteQuestion(const char *question)
{
    if (!MainDialog)
        return ShowBox(question, MB_YESNOCANCEL);
    PrepareDialogTemplates();
    INT_PTR answer = DialogBoxIndirectParamA(
        AppInstance, (LPCDLGTEMPLATEA)(DialogTemplates + OverwriteTemplateOffset), MainDialog,
        OverwriteDlgProc, (LPARAM)question);
    ReleaseDialogTemplates();
    if (answer == IDC_YES_TO_ALL) {
        OverwriteAll = 1;
        answer = IDYES;
    }
    if (answer == IDC_NO_TO_ALL) {
        KeepAll = 1;
        answer = IDNO;
    }
    /* A dialog that could not be made (-1) keeps the file: nothing is lost. */
    return (answer == IDYES || answer == IDCANCEL) ? (int)answer : IDNO;
}
