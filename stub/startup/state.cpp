/*
 * state.cpp -- the process-wide state that start-up prepares, and the byte
 * helpers that the whole program uses in place of a C runtime.
 *
 * Everything here is a plain global with one instance; SfxMain and SfxInit
 * (main.cpp, init.cpp) give it its values and SfxCleanUp releases it.
 */
#include "state.h"

HINSTANCE AppInstance;
char ModulePath[PATH_BUFFER_SIZE];
char DestFolder[PATH_BUFFER_SIZE];
char *SfxTitle;
char *SfxInfo;
char *StartupMessage;
char *MessageBuffer;
char RunCommandText[RUN_COMMAND_SIZE];
HWND MainDialog;
HCURSOR WaitCursor, ArrowCursor;
HFONT FarEastFont;
int NewShell;
int OverwriteAll;
int KeepAll;
int PasswordNeeded;
int AutoMode;
int SilentMode;
int Spanned, SpanExe;
HFILE ArchiveFile = HFILE_ERROR;

u8 SigLocal[5], SigCentral[5], SigEnd[5], SigSpan[5], SigDescriptor[5];

HMODULE ShellModule;
BrowseForFolderProc ShellBrowseForFolder;
GetMallocProc ShellGetMalloc;
GetPathFromIdListProc ShellGetPathFromIdList;
ShellExecuteExProc ShellExecuteProgram;
ShellExecuteExWideProc ShellExecuteWide;

/* Plain byte loops: the stub has no C runtime, and the build keeps the
   compiler from turning these loops back into library calls. */
void *MemCopy(void *destination, const void *source, u32 count)
{
    u8 *to = (u8 *)destination;
    const u8 *from = (const u8 *)source;
    while (count--)
        *to++ = *from++;
    return destination;
}

int MemCompare(const void *a, const void *b, u32 count)
{
    const u8 *left = (const u8 *)a;
    const u8 *right = (const u8 *)b;
    for (; count; count--)
        if (*left++ != *right++)
            return 1;
    return 0;
}

void *MemFill(void *destination, int value, u32 count)
{
    u8 *to = (u8 *)destination;
    while (count--)
        *to++ = (u8)value;
    return destination;
}

char UpperAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
}
