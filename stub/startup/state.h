/*
 * state.h -- the process-wide state that start-up prepares.
 *
 * One instance of each, created by SfxMain/SfxInit and alive for the whole
 * run. Buffers are fixed-size; every copy into them is bounded by the sizes
 * below. MemCopy/MemCompare/MemFill are the program's own byte helpers (the
 * stub links no C runtime).
 */
#ifndef SFX_STATE_H
#define SFX_STATE_H

#include "../platform.h"

/* Text buffer sizes, terminator included. */
enum {
    PATH_BUFFER_SIZE = 261,    /* ModulePath, DestFolder: MAX_PATH of the ANSI calls + 1 */
    TITLE_BUFFER_SIZE = 65,    /* SfxTitle: 64 characters */
    INFO_BUFFER_SIZE = 512,    /* SfxInfo: 511 characters */
    STARTUP_TEXT_SIZE = 514,   /* *StartupMessage: 513 characters */
    MESSAGE_BUFFER_SIZE = 500, /* MessageBuffer: one formatted message */
    RUN_COMMAND_SIZE = 261,    /* RunCommandText: 260 characters, program and arguments */
};

extern HINSTANCE AppInstance;
extern char ModulePath[PATH_BUFFER_SIZE];
extern char DestFolder[PATH_BUFFER_SIZE];
extern char *SfxTitle;       /* TITLE_BUFFER_SIZE bytes, zero-filled at start-up */
extern char *SfxInfo;        /* INFO_BUFFER_SIZE bytes */
extern char *StartupMessage; /* STARTUP_TEXT_SIZE bytes, or null when there is none */
extern char *MessageBuffer;  /* MESSAGE_BUFFER_SIZE bytes */
extern char
    RunCommandText[RUN_COMMAND_SIZE]; /* second settings string under SFXF_RUN, else empty */
extern HWND MainDialog; /* null until the main dialog exists: boxes then have no owner */
extern HCURSOR WaitCursor, ArrowCursor;
extern HFONT FarEastFont;    /* null outside the far-east code pages */
extern int NewShell;         /* 1 on Windows 4.0 and later */
extern int OverwriteAll;     /* 1: replace existing files without asking */
extern int KeepAll;          /* 1: keep existing files without asking (-keep, No to All) */
extern int PasswordNeeded;   /* SFXF_PASSWORD at start-up; during a run, bit 0 of the entry */
extern int AutoMode;         /* 1: unattended extraction */
extern int SilentMode;       /* 1: -silent, no window and no box at all */
extern int Spanned, SpanExe; /* from SFXF_SPANNED and SFXF_SPAN_EXE */
extern HFILE ArchiveFile;    /* the executable itself (or the current disk's file) */

/* The five ZIP signatures, assembled at start-up so that none stands whole in
   the stub's own bytes. Four bytes each, followed by a NUL. */
extern u8 SigLocal[5], SigCentral[5], SigEnd[5], SigSpan[5], SigDescriptor[5];

/* Shell entry points, resolved at run time; each null when missing. */
typedef void *(WINAPI *BrowseForFolderProc)(void *browseInfo);
typedef HRESULT(WINAPI *GetMallocProc)(void **malloc_out);
typedef BOOL(WINAPI *GetPathFromIdListProc)(const void *idList, char *path_out);
extern HMODULE ShellModule;
extern BrowseForFolderProc ShellBrowseForFolder;
extern GetMallocProc ShellGetMalloc;
extern GetPathFromIdListProc ShellGetPathFromIdList;
typedef BOOL(WINAPI *ShellExecuteExProc)(SHELLEXECUTEINFOA *request_inout);
extern ShellExecuteExProc ShellExecuteProgram; /* ShellExecuteExA */
typedef BOOL(WINAPI *ShellExecuteExWideProc)(SHELLEXECUTEINFOW *request_inout);
extern ShellExecuteExWideProc ShellExecuteWide; /* ShellExecuteExW, for UTF-8 paths */

/* GetVersion's top bit: the 95 family (or Win32s), which has no wide file
   calls and whose MoveFileExA does nothing. */
static const DWORD VersionNotNt = 0x80000000;

/* An ASCII letter in upper case; every other byte as it is. */
char UpperAscii(char c);

void *MemCopy(void *destination, const void *source, u32 count);
int MemCompare(const void *a, const void *b, u32 count); /* 0 equal, 1 at first difference */
void *MemFill(void *destination, int value, u32 count);

#endif
