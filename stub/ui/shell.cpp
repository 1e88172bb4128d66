/*
 * shell.cpp -- the commands behind four buttons of the main dialog (Browse,
 * Help, About, "Run Ombrex") and the default destination folder.
 *
 * Browse uses the shell's folder picker, whose entry points start-up looks
 * up at run time (the dialog has no Browse button without them). "Run
 * Ombrex" opens this file in the companion archiver, found through the
 * registry, and the dialog closes when the archiver was started. The default
 * folder is the user's temporary folder (TMP, TEMP), else a TEMP folder in
 * the Windows folder, made when missing. Nothing here writes any setting.
 */
#include "ui.h"
#include "../extract/paths.h"
#include "../startup/abort.h"
#include "../startup/catalogue.h"
#include "../startup/sfx_header.h"
#include "../startup/state.h"

enum {
    BROWSE_FLAGS = BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS,
    /* wsprintfA writes at most 1024 bytes, so the help text with any file
       name fits, whatever the catalogue's wording. */
    HELP_TEXT_SIZE = 1024,
    /* The registry value (PATH_BUFFER_SIZE with its NUL), a blank, and the
       quoted module path with its NUL. */
    ARCHIVER_COMMAND_SIZE = PATH_BUFFER_SIZE + 1 + PATH_BUFFER_SIZE + 2,
    WINEXEC_LAST_ERROR = 31, /* WinExec returns 0..31 when nothing was started */
    /* The Windows folder is asked for with room to spare for "\TEMP". */
    WINDOWS_FOLDER_SIZE = 250,
};
static_assert(WINDOWS_FOLDER_SIZE + 5 < PATH_BUFFER_SIZE, "the Windows folder's TEMP fits");

static const char ArchiverKey[] = "ombrex\\shell\\open\\command";
static const char QuotedFormat[] = "\"%s\"";
static const char ZipExtension[] = "zip";
static const char TmpVariable[] = "TMP";
static const char TempVariable[] = "TEMP";

/* ---------------------------------------------------------------- Browse, Help, About */

/* The picker's choice goes into the folder field, which is the only record
   of it: Unzip reads the field back before every run. */
void CmdBrowse(void)
{
    IMalloc *shellMemory;
    if (ShellGetMalloc((void **)&shellMemory) != S_OK)
        return;
    char displayName[MAX_PATH];
    BROWSEINFOA browse;
    MemFill(&browse, 0, sizeof browse);
    browse.hwndOwner = MainDialog;
    browse.pszDisplayName = displayName;
    browse.lpszTitle = CatalogueText(MSG_FOLDER_LABEL);
    browse.ulFlags = BROWSE_FLAGS;
    void *items = ShellBrowseForFolder(&browse);
    if (items) {
        if (ShellGetPathFromIdList(items, DestFolder))
            SetDlgItemTextA(MainDialog, IDC_FOLDER_FIELD, DestFolder);
        shellMemory->Free(items);
    }
    shellMemory->Release();
}

/* The help text's last paragraph names the archiver: without its button,
   the text ends before it. */
static void CutArchiverMention(char *text)
{
    while (*text && !(text[0] == '\n' && text[1] == '\n'))
        text++;
    *text = 0;
}

void CmdHelp(void)
{
    char text[HELP_TEXT_SIZE];
    wsprintfA(text, CatalogueText(MSG_HELP), FileNamePart(ModulePath));
    if (SfxHeader.flags & SFXF_NO_ARCHIVER_BUTTON)
        CutArchiverMention(text);
    ShowBox(text, MB_OK);
}

void CmdAbout(void)
{
    ShowBox(CatalogueText(MSG_ABOUT), MB_OK);
}

/* ---------------------------------------------------------------- Run Ombrex */

/* Turns the archiver's open command (as a rule `PROGRAM "%1"`) into one that
   opens this file: what follows the program is replaced by the quoted module
   path. A quoted program path may hold blanks and ends at its closing
   quote; a value with nothing after the program gets the blank too. A
   spanned set whose later disks hold .ZIP files is opened by that name. */
static void BuildArchiverCommand(char *command)
{
    char *p = command;
    if (*p == '"')
        for (p++; *p && *p != '"'; p++)
            ;
    while (*p && *p != ' ')
        p++;
    *p++ = ' ';
    wsprintfA(p, QuotedFormat, ModulePath);
    if (Spanned && !SpanExe)
        MemCopy(command + lstrlenA(command) - 4, ZipExtension, 3); /* before the closing quote */
}

/* Shift held down, no registered archiver, or one that would not start:
   the not-found box, and the dialog stays. */
int CmdRunArchiver(void)
{
    char command[ARCHIVER_COMMAND_SIZE];
    MemFill(command, 0, sizeof command); /* the registry's text may come unterminated */
    LONG size = PATH_BUFFER_SIZE;
    if (GetKeyState(VK_SHIFT) >= 0 &&
        RegQueryValueA(HKEY_CLASSES_ROOT, ArchiverKey, command, &size) == ERROR_SUCCESS) {
        BuildArchiverCommand(command);
        if (WinExec(command, SW_SHOWNORMAL) > WINEXEC_LAST_ERROR)
            return 1;
    }
    ShowBox(CatalogueText(MSG_ARCHIVER_NOT_FOUND), MB_OK);
    return 0;
}

/* ---------------------------------------------------------------- the default folder */

/* A value longer than the buffer comes back as the size it needs, with the
   buffer unfilled: such a source is skipped, never used cut. Whether the
   folder exists is not tested. */
static int TakeEnvironmentFolder(const char *name, char *folder)
{
    DWORD length = GetEnvironmentVariableA(name, folder, PATH_BUFFER_SIZE);
    return length > 0 && length < PATH_BUFFER_SIZE && !HasDbcsSeparator(folder);
}

/* WINDOWS\TEMP, made when nothing of that name is there; a file of that
   name makes the source fail. */
static int TakeWindowsTempFolder(char *folder)
{
    UINT length = GetWindowsDirectoryA(folder, WINDOWS_FOLDER_SIZE);
    if (length == 0 || length >= WINDOWS_FOLDER_SIZE)
        return 0;
    AppendSeparator(folder);
    lstrcatA(folder, CatalogueText(MSG_KEYWORD_TEMP));
    int isFolder = 0;
    if (!PathExists(folder, &isFolder))
        isFolder = CreateFolder(folder);
    return isFolder && !HasDbcsSeparator(folder);
}

int GetDefaultTempFolder(char *folder_out)
{
    char folder[PATH_BUFFER_SIZE];
    if (!TakeEnvironmentFolder(TmpVariable, folder) &&
        !TakeEnvironmentFolder(TempVariable, folder) && !TakeWindowsTempFolder(folder))
        return 0;
    TrimSeparator(folder); /* C:\TEMP\ becomes C:\TEMP; a drive root stays */
    lstrcpyA(folder_out, folder);
    return 1;
}
