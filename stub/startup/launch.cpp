/*
 * launch.cpp -- the run command: the program started after a complete
 * extraction, the temporary folder that --temp extracts into, and that
 * folder's removal once the program has ended.
 *
 * The stored command is "PROGRAM ARGUMENTS" or "\"PROGRAM\" ARGUMENTS";
 * PROGRAM is the stored path of one of the archive's files (the builder
 * checks that), with '/' or '\' between levels. The program runs with the
 * extraction folder as its working folder, the way an installer expects to
 * find its files.
 *
 * The removal walks the folder itself, without the shell: the shell's
 * delete follows nothing either, but it may show progress or ask
 * questions, and a silent run must never show a window.
 */
#include "launch.h"
#include "abort.h"
#include "catalogue.h"
#include "exit_codes.h"
#include "sfx_header.h"
#include "state.h"
#include "../extract/names.h"
#include "../extract/paths.h"

enum {
    PROGRAM_PATH_SIZE = PATH_BUFFER_SIZE + RUN_COMMAND_SIZE,      /* folder, '\', program */
    PROGRAM_LINE_SIZE = PROGRAM_PATH_SIZE + 3 + RUN_COMMAND_SIZE, /* quotes, blank, args */
    /* The longest path the wide calls take, in UTF-8; deeper names are
       left where they are. */
    REMOVAL_PATH_SIZE = UTF8_PATH_SIZE,
    ERROR_ELEVATION_NEEDED = 740, /* ERROR_ELEVATION_REQUIRED: the manifest asks for admin */
};
static_assert((int)PROGRAM_LINE_SIZE <= (int)CANT_START_TEXT_SIZE,
              "the line fits wsprintfA's buffer");

/* Not in the catalogue: the run command came after its texts were fixed. */
static const char CantStartText[] = "Could not start %s:\n%s(error %d)";
static const char TempNameFormat[] = "%sOSX%08lX";
static const char OpenVerb[] = "open";

static int TempFolderMade;
static char RemovalPath[REMOVAL_PATH_SIZE]; /* in the encoding of UseNamesOfAnyScript */
static u32 RootLength;                      /* of the temporary folder's path in RemovalPath */
static char RootFinalPath[UTF8_PATH_SIZE];  /* the folder's name as the file system gives it */
static int RootFinalLength;                 /* -1: no links to tell apart */
static FoundName Found; /* each level of the walk is done with it before going down */
static char ProgramPath[PROGRAM_PATH_SIZE]; /* DestFolder\PROGRAM */
static char *ProgramArguments;              /* in RunCommandText, after the program */

/* ---------------------------------------------------------------- the temporary folder */

void MakeTempFolder(void)
{
    char base[PATH_BUFFER_SIZE];
    DWORD length = GetTempPathA(PATH_BUFFER_SIZE, base);
    if (length == 0 || length >= PATH_BUFFER_SIZE - TEMP_NAME_LENGTH - 1) {
        wsprintfA(MessageBuffer, CatalogueText(MSG_CANT_MAKE_FOLDER), "%TEMP%");
        FatalError(MessageBuffer);
    }
    AppendSeparator(base);
    DWORD seed = GetTickCount() ^ (GetCurrentProcessId() << 16);
    for (DWORD i = 0; i < TEMP_FOLDER_TRIES; i++) {
        wsprintfA(DestFolder, TempNameFormat, base, seed + i);
        if (CreateDirectoryA(DestFolder, 0)) {
            TempFolderMade = 1;
            return;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    wsprintfA(MessageBuffer, CatalogueText(MSG_CANT_MAKE_FOLDER), DestFolder);
    FatalError(MessageBuffer);
}

static int IsDotName(const char *name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

/* Whether the entry at RemovalPath (length bytes) is the one the walk
   reached, not what a link there points to: the file system must name it
   by the walk's own path. Windows opens a link itself here and names it so.
   Wine shows a link to a file as a plain file, opens its target whatever
   the flags, and deletes the target when asked to delete the link; the
   target's name gives the link away. */
static int IsOwnEntry(u32 length)
{
    if (RootFinalLength < 0)
        return 1;
    char final[UTF8_PATH_SIZE];
    u32 tail = length - RootLength; /* "\\NAME..." below the folder */
    return QueryFinalName(RemovalPath, final) == RootFinalLength + (int)tail &&
           MemCompare(final, RootFinalPath, (u32)RootFinalLength) == 0 &&
           MemCompare(final + RootFinalLength, RemovalPath + RootLength, tail) == 0;
}

static void RemoveFolderContents(u32 length);

/* RemovalPath names the entry (length bytes). A link to a folder, a
   junction or a mount point is a reparse point: removing it removes the
   link, and its target is never walked. An entry that turns out to be
   another's (IsOwnEntry) is left where it is, and so is the folder. */
static void RemoveEntry(u32 length, DWORD attributes)
{
    if (!IsOwnEntry(length))
        return;
    int isLink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if ((attributes & FILE_ATTRIBUTE_READONLY) && !isLink)
            MakeNamedFileWritable(RemovalPath);
        DeleteNamedFile(RemovalPath);
        return;
    }
    if (!isLink)
        RemoveFolderContents(length);
    RemoveNamedFolder(RemovalPath);
}

/* RemovalPath names a folder (length bytes); removes what is in it and
   leaves the path as it found it. */
static void RemoveFolderContents(u32 length)
{
    lstrcpyA(RemovalPath + length, "\\*");
    HANDLE find = FindFirstName(RemovalPath, &Found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            u32 nameLength = (u32)lstrlenA(Found.name);
            if (nameLength == 0 || IsDotName(Found.name) ||
                length + 1 + nameLength >= REMOVAL_PATH_SIZE)
                continue;
            lstrcpyA(RemovalPath + length + 1, Found.name);
            RemoveEntry(length + 1 + nameLength, Found.attributes);
        } while (FindNextName(find, &Found));
        FindClose(find);
    }
    RemovalPath[length] = 0;
}

/* The walk runs on the wide calls where there are any, so that it reaches
   names in every script, whatever the archive's names were. */
void RemoveTempFolder(void)
{
    if (!TempFolderMade)
        return;
    TempFolderMade = 0;
    UseNamesOfAnyScript();
    const char *folder = FolderForNames();
    if (!folder)
        return;
    lstrcpyA(RemovalPath, folder);
    RootLength = (u32)lstrlenA(RemovalPath);
    RootFinalLength = QueryFinalName(RemovalPath, RootFinalPath);
    if (RootFinalLength == 0)
        return; /* links could not be told apart: better left than followed */
    RemoveFolderContents(RootLength);
    RemoveNamedFolder(RemovalPath);
}

/* ---------------------------------------------------------------- the program */

/* ProgramPath := DestFolder\PROGRAM with '\' between levels;
   ProgramArguments := what follows PROGRAM, blanks skipped. */
static void SplitRunCommand(void)
{
    char *p = RunCommandText;
    char end = ' ';
    if (*p == '"') {
        end = '"';
        p++;
    }
    lstrcpyA(ProgramPath, DestFolder);
    AppendSeparator(ProgramPath);
    char *to = ProgramPath + lstrlenA(ProgramPath);
    for (; *p && *p != end; p++)
        *to++ = *p == '/' ? '\\' : *p;
    *to = 0;
    if (*p == '"')
        p++;
    while (*p == ' ')
        p++;
    ProgramArguments = p;
}

/* Through the shell, which asks for the elevation the program's manifest
   requires. 1 when the program started; *process_out is its process, or 0
   when the shell gave none (nothing to wait for then). */
static int StartThroughShell(HANDLE *process_out)
{
    if (!ShellExecuteProgram)
        return 0;
    SHELLEXECUTEINFOA request;
    MemFill(&request, 0, sizeof request);
    request.cbSize = sizeof request;
    request.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    request.lpVerb = OpenVerb;
    request.lpFile = ProgramPath;
    request.lpParameters = ProgramArguments;
    request.lpDirectory = DestFolder;
    request.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteProgram(&request))
        return 0;
    *process_out = request.hProcess;
    return 1;
}

/* 1 when the program started (*process_out as for StartThroughShell), 0
   with the last error set when it did not. */
static int StartProgram(HANDLE *process_out)
{
    char line[PROGRAM_LINE_SIZE];
    wsprintfA(line, "\"%s\" %s", ProgramPath, ProgramArguments);
    STARTUPINFOA startup;
    PROCESS_INFORMATION started;
    MemFill(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    if (CreateProcessA(0, line, 0, 0, FALSE, 0, 0, DestFolder, &startup, &started)) {
        CloseHandle(started.hThread);
        *process_out = started.hProcess;
        return 1;
    }
    return GetLastError() == ERROR_ELEVATION_NEEDED && StartThroughShell(process_out);
}

/* "Could not start PATH:" with the system's words for the error. */
static void ReportCantStart(DWORD error)
{
    char reason[START_REASON_SIZE];
    char text[CANT_START_TEXT_SIZE];
    if (!FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, 0, error, 0,
                        reason, START_REASON_SIZE, 0))
        reason[0] = 0;
    wsprintfA(text, CantStartText, ProgramPath, reason, (int)error);
    ShowBox(text, MB_ICONERROR | MB_OK);
}

void StartRunCommand(void)
{
    SplitRunCommand();
    HANDLE process = 0;
    if (!StartProgram(&process)) {
        ReportCantStart(GetLastError());
        ExitCode = SFX_EXIT_RUN_FAILED;
        return;
    }
    if (!process)
        return;
    if (SfxHeader.flags & (SFXF_RUN_WAIT | SFXF_RUN_TEMP)) {
        DWORD code = (DWORD)SFX_EXIT_RUN_FAILED;
        WaitForSingleObject(process, INFINITE);
        GetExitCodeProcess(process, &code);
        ExitCode = (int)code;
    }
    CloseHandle(process);
}
