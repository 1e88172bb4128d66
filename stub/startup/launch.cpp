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
#include "../extract/paths.h"

enum {
    PROGRAM_PATH_SIZE = PATH_BUFFER_SIZE + RUN_COMMAND_SIZE,      /* folder, '\', program */
    PROGRAM_LINE_SIZE = PROGRAM_PATH_SIZE + 3 + RUN_COMMAND_SIZE, /* quotes, blank, args */
    REMOVAL_PATH_SIZE = 2 * PATH_BUFFER_SIZE, /* deeper names are left where they are */
    FINAL_PATH_SIZE = REMOVAL_PATH_SIZE + 8,  /* room for "\\?\UNC\" in front */
    ERROR_ELEVATION_NEEDED = 740, /* ERROR_ELEVATION_REQUIRED: the manifest asks for admin */
};
static_assert((int)PROGRAM_LINE_SIZE <= (int)CANT_START_TEXT_SIZE,
              "the line fits wsprintfA's buffer");

/* Not in the catalogue: the run command came after its texts were fixed. */
static const char CantStartText[] = "Could not start %s:\n%s(error %d)";
static const char TempNameFormat[] = "%sOSX%08lX";
static const char OpenVerb[] = "open";
static const char KernelLibraryName[] = "KERNEL32";
static const char FinalPathCallName[] = "GetFinalPathNameByHandleA";

/* GetFinalPathNameByHandleA, Vista and later. */
typedef DWORD(WINAPI *FinalPathProc)(HANDLE file, LPSTR path_out, DWORD size, DWORD flags);

static int TempFolderMade;
static char RemovalPath[REMOVAL_PATH_SIZE];
static u32 RootLength;                      /* of the temporary folder's path in RemovalPath */
static FinalPathProc GetFinalPath;          /* null where no link to a file can exist */
static char RootFinalPath[FINAL_PATH_SIZE]; /* the folder's name as the file system gives it */
static u32 RootFinalLength;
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

/* The name the file system gives the entry at RemovalPath, opened as
   itself (a link not followed, a folder as well as a file), into
   path_out; its length, or 0 when it cannot be had whole. */
static u32 QueryFinalPath(char *path_out)
{
    HANDLE entry =
        CreateFileA(RemovalPath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0,
                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, 0);
    if (entry == INVALID_HANDLE_VALUE)
        return 0;
    DWORD length = GetFinalPath(entry, path_out, FINAL_PATH_SIZE, 0);
    CloseHandle(entry);
    return length < FINAL_PATH_SIZE ? length : 0;
}

/* Whether the entry at RemovalPath (length characters) is the one the walk
   reached, not what a link there points to: the file system must name it
   by the walk's own path. Windows opens a link itself here and names it so.
   Wine shows a link to a file as a plain file, opens its target whatever
   the flags, and deletes the target when asked to delete the link; the
   target's name gives the link away. Before Vista no link to a file
   exists, and there is no call to ask with. */
static int IsOwnEntry(u32 length)
{
    if (!GetFinalPath)
        return 1;
    char final[FINAL_PATH_SIZE];
    u32 tail = length - RootLength; /* "\NAME..." below the folder */
    return QueryFinalPath(final) == RootFinalLength + tail &&
           MemCompare(final, RootFinalPath, RootFinalLength) == 0 &&
           MemCompare(final + RootFinalLength, RemovalPath + RootLength, tail) == 0;
}

static void RemoveFolderContents(u32 length);

/* RemovalPath names the entry (length characters). A link to a folder, a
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
            SetFileAttributesA(RemovalPath, FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(RemovalPath);
        return;
    }
    if (!isLink)
        RemoveFolderContents(length);
    RemoveDirectoryA(RemovalPath);
}

/* RemovalPath names a folder (length characters); removes what is in it
   and leaves the path as it found it. */
static void RemoveFolderContents(u32 length)
{
    WIN32_FIND_DATAA found;
    lstrcpyA(RemovalPath + length, "\\*");
    HANDLE find = FindFirstFileA(RemovalPath, &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            u32 nameLength = (u32)lstrlenA(found.cFileName);
            if (IsDotName(found.cFileName) || length + 1 + nameLength >= REMOVAL_PATH_SIZE)
                continue;
            lstrcpyA(RemovalPath + length + 1, found.cFileName);
            RemoveEntry(length + 1 + nameLength, found.dwFileAttributes);
        } while (FindNextFileA(find, &found));
        FindClose(find);
    }
    RemovalPath[length] = 0;
}

void RemoveTempFolder(void)
{
    if (!TempFolderMade)
        return;
    TempFolderMade = 0;
    lstrcpyA(RemovalPath, DestFolder);
    RootLength = (u32)lstrlenA(RemovalPath);
    GetFinalPath = reinterpret_cast<FinalPathProc>(reinterpret_cast<void (*)(void)>(
        GetProcAddress(GetModuleHandleA(KernelLibraryName), FinalPathCallName)));
    if (GetFinalPath) {
        RootFinalLength = QueryFinalPath(RootFinalPath);
        if (RootFinalLength == 0)
            return; /* links could not be told apart: better left than followed */
    }
    RemoveFolderContents(RootLength);
    RemoveDirectoryA(RemovalPath);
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
