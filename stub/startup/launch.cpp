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
#include "harden.h"
#include "sfx_header.h"
#include "state.h"
#include "../extract/created.h"
#include "../extract/names.h"
#include "../extract/paths.h"

enum {
    PROGRAM_PATH_SIZE = PATH_BUFFER_SIZE + RUN_COMMAND_SIZE,      /* folder, '\', program */
    PROGRAM_LINE_SIZE = PROGRAM_PATH_SIZE + 3 + RUN_COMMAND_SIZE, /* quotes, blank, args */
    /* The longest path the wide calls take, in UTF-8; deeper names are
       left where they are. */
    REMOVAL_PATH_SIZE = UTF8_PATH_SIZE,
    WILDCARD_LENGTH = 2,          /* "\*" behind a folder's path while it is listed */
    ERROR_ELEVATION_NEEDED = 740, /* ERROR_ELEVATION_REQUIRED: the manifest asks for admin */
    /* The program's process may still hold its working folder (the
       temporary one) for a moment after it has ended, if Wine closes a
       process's handles after the process counts as ended (an empty folder
       was seen left behind; the cause is not proven): a folder cannot be
       removed while a handle without delete sharing is open on it. A
       folder that stays for another reason costs the tries' time. */
    TEMP_REMOVAL_TRIES = 20,
    TEMP_REMOVAL_PAUSE_MS = 50,
};
static_assert((int)PROGRAM_LINE_SIZE <= (int)CANT_START_TEXT_SIZE,
              "the line fits wsprintfA's buffer");

/* Not in the catalogue: the run command came after its texts were fixed. */
static const char CantStartText[] = "Could not start %s:\n%s(error %d)";
static const char TempNameFormat[] = "OSX%08lX";
static const char OpenVerb[] = "open";

static char RemovalPath[REMOVAL_PATH_SIZE]; /* in the encoding of UseNamesOfAnyScript */
static u32 RootLength;                      /* of the temporary folder's path in RemovalPath */
static FoundName Found; /* each level of the walk is done with it before going down */
static char ProgramPath[PROGRAM_PATH_SIZE]; /* DestFolder\PROGRAM */
/* What follows the program: in RunCommandText, or as UTF-8 in
   ArgumentsUtf8 when the folder is UTF-8 (FolderIsUtf8). */
static char *ProgramArguments;
static char ArgumentsUtf8[RUN_COMMAND_SIZE];
/* The texts of a wide start: the command line (or the program), the
   arguments and the working folder. */
static WCHAR WideTexts[3][PROGRAM_LINE_SIZE];
static const WCHAR OpenVerbWide[] = {'o', 'p', 'e', 'n', 0};

/* ---------------------------------------------------------------- the temporary folder */

SFX_NORETURN static void ReportCantMakeFolder(const char *folder)
{
    FailWithSubject(SFX_EXIT_WRITE, CatalogueText(MSG_CANT_MAKE_FOLDER), DisplayName(folder));
}

/* The folder is made where TEMP names it, in a script outside the code
   page too (then through the wide calls, its path UTF-8: TempFolderPath),
   and the run keeps the folder's encoding (NameIsUtf8) for the texts that
   show it until the walk takes over. An elevated run makes
   it with a security that shuts out the user's unelevated programs, given
   at creation so that there is no moment in which they could get in; when
   that security cannot be built, nothing is made. Its path, in the
   encoding of the removal's walk, and its identity go to Created, where
   the clean-up finds them: never DestFolder, which the dialog shows and
   which can change. */
void MakeTempFolder(void)
{
    if (!TempFolderPath(DestFolder, PATH_BUFFER_SIZE - TEMP_NAME_LENGTH - 1))
        ReportCantMakeFolder("%TEMP%");
    NameIsUtf8 = FolderIsUtf8;
    SECURITY_ATTRIBUTES security;
    int guarded = PrepareElevatedFolderSecurity(&security);
    if (guarded < 0)
        ReportCantMakeFolder(DestFolder);
    AppendSeparator(DestFolder);
    char *name = DestFolder + lstrlenA(DestFolder);
    DWORD seed = GetTickCount() ^ (GetCurrentProcessId() << 16);
    BOOL madeFolder;
    DWORD i = 0;
    do { /* until a name is free, or nothing can be made */
        wsprintfA(name, TempNameFormat, seed + i);
        madeFolder = CreateNamedFolder(DestFolder, guarded ? &security : 0);
    } while (!madeFolder && ++i < TEMP_FOLDER_TRIES);
    LocalFree(security.lpSecurityDescriptor);
    if (!madeFolder)
        ReportCantMakeFolder(DestFolder);
    /* What the folder is, taken now: at clean-up time its name may lead
       elsewhere. */
    UseNamesOfAnyScript();
    const char *folder = FolderForNames();
    HANDLE made = INVALID_HANDLE_VALUE;
    if (folder) {
        Created.tempFinalLength = QueryFinalName(folder, Created.tempFinalPath);
        made = NameIsUtf8 ? HoldEntry(folder, &Created.tempIdentity) : 0;
    }
    NameIsUtf8 = FolderIsUtf8;
    CloseHandle(made);
    /* A final path the system could not give (0) leaves every entry
       below unproved, and so in place. */
    if (made == INVALID_HANDLE_VALUE) {
        RemoveNamedFolder(DestFolder);
        ReportCantMakeFolder(DestFolder);
    }
    lstrcpyA(Created.tempFolder, folder);
}

static int IsDotName(const char *name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

/* Whether the entry at RemovalPath (length bytes) is the one the walk
   reached, not what a link there points to: the file system must name it
   by the made folder's final path and the walk's own path below it.
   Windows opens a link itself here and names it so. Wine shows a link to
   a file as a plain file, opens its target whatever the flags, and deletes
   the target when asked to delete the link; the target's name gives the
   link away. */
static int IsOwnEntry(u32 length)
{
    int rootLength = Created.tempFinalLength;
    if (rootLength < 0)
        return 1;
    char final[UTF8_PATH_SIZE];
    u32 tail = length - RootLength; /* "\\NAME..." below the folder */
    return QueryFinalName(RemovalPath, final) == rootLength + (int)tail &&
           MemCompare(final, Created.tempFinalPath, (u32)rootLength) == 0 &&
           MemCompare(final + rootLength, RemovalPath + RootLength, tail) == 0;
}

static void RemoveFolderContents(u32 length);

/* RemovalPath names the entry (length bytes). A link to a folder, a
   junction or a mount point is a reparse point: removing it removes the
   link, and its target is never walked. An entry that turns out to be
   another's (IsOwnEntry) is left where it is, and so is the folder.

   On the NT family the entry is opened as itself first, and a folder is
   held so while its contents go: what it is then (a folder swapped for a
   junction since it was listed is one) decides, and nobody can rename or
   replace it meanwhile. A read-only file with other names (a hard link
   planted here) is left: making it writable would change the file
   outside too. The 95 family has neither links nor junctions. */
static void RemoveEntry(u32 length, DWORD attributes)
{
    if (!IsOwnEntry(length))
        return;
    BY_HANDLE_FILE_INFORMATION info;
    info.dwFileAttributes = attributes;
    info.nNumberOfLinks = 1;
    HANDLE held = 0;
    if (NameIsUtf8 && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        held = HoldEntry(RemovalPath, &info);
        if (held == INVALID_HANDLE_VALUE)
            return;
    }
    attributes = info.dwFileAttributes;
    int isLink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (!isLink && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        RemoveFolderContents(length);
    CloseHandle(held);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveNamedFolder(RemovalPath);
        return;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) && !isLink) {
        if (info.nNumberOfLinks > 1)
            return;
        MakeNamedFileWritable(RemovalPath);
    }
    DeleteNamedFile(RemovalPath);
}

/* RemovalPath names a folder (length bytes); removes what is in it and
   leaves the path as it found it. A folder whose listing pattern would not
   fit is left. */
static void RemoveFolderContents(u32 length)
{
    if (length + WILDCARD_LENGTH >= REMOVAL_PATH_SIZE)
        return;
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
   names in every script, whatever the archive's names were. Nothing at all
   is removed when the folder's path now leads to anything but the folder
   this run made. */
void RemoveTempFolder(void)
{
    if (!Created.tempFolder[0])
        return;
    UseNamesOfAnyScript();
    lstrcpyA(RemovalPath, Created.tempFolder);
    Created.tempFolder[0] = 0;
    RootLength = (u32)lstrlenA(RemovalPath);
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE held = 0;
    if (NameIsUtf8) {
        held = HoldEntry(RemovalPath, &info);
        if (held == INVALID_HANDLE_VALUE)
            return;
        if (!IsTempFolder(&info)) { /* a link put in its place has an index of its own */
            CloseHandle(held);
            return;
        }
    }
    RemoveFolderContents(RootLength);
    CloseHandle(held);
    for (int i = 0; !RemoveNamedFolder(RemovalPath) && i < TEMP_REMOVAL_TRIES; i++)
        Sleep(TEMP_REMOVAL_PAUSE_MS);
}

/* ---------------------------------------------------------------- the program */

/* ProgramPath := DestFolder\PROGRAM with '\' between levels;
   ProgramArguments := what follows PROGRAM, blanks skipped. Under a UTF-8
   folder both become UTF-8 too (the command is ANSI, as the names); 0
   when they cannot. */
static int SplitRunCommand(void)
{
    char end;
    char *p = RunProgramStart(&end);
    lstrcpyA(ProgramPath, DestFolder);
    AppendSeparator(ProgramPath);
    char *program = ProgramPath + lstrlenA(ProgramPath);
    char *to = program;
    for (; *p && *p != end; p++)
        *to++ = *p == '/' ? '\\' : *p;
    *to = 0;
    if (*p == '"')
        p++;
    while (*p == ' ')
        p++;
    ProgramArguments = p;
    if (!FolderIsUtf8)
        return 1;
    lstrcpyA(ArgumentsUtf8, p); /* a part of RunCommandText */
    ProgramArguments = ArgumentsUtf8;
    if (ConvertAnsiToUtf8(program, PROGRAM_PATH_SIZE - (int)(program - ProgramPath)) <= 0)
        return 0;
    /* In UTF-8 the arguments can be three times their ANSI length, but
       the command line has room for RUN_COMMAND_SIZE after the program
       (wsprintfA is given no size): longer ones are refused, not cut. */
    return ConvertAnsiToUtf8(ArgumentsUtf8, RUN_COMMAND_SIZE) > 0;
}

/* UTF-8 text into WideTexts[slot]; null when it does not fit. */
static const WCHAR *WideTextOf(const char *text, int slot)
{
    return DecodeUtf8(text, WideTexts[slot], PROGRAM_LINE_SIZE) < 0 ? 0 : WideTexts[slot];
}

/* Through the shell, which asks for the elevation the program's manifest
   requires. 1 when the program started; *process_out is its process, or 0
   when the shell gave none (nothing to wait for then). */
static int StartThroughShell(HANDLE *process_out)
{
    /* The two forms of the request differ only in their texts' type. */
    union {
        SHELLEXECUTEINFOA ansi;
        SHELLEXECUTEINFOW wide;
    } request;
    MemFill(&request, 0, sizeof request);
    request.ansi.cbSize = sizeof request.ansi;
    request.ansi.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    request.ansi.nShow = SW_SHOWNORMAL;
    BOOL started = FALSE;
    if (!FolderIsUtf8) {
        request.ansi.lpVerb = OpenVerb;
        request.ansi.lpFile = ProgramPath;
        request.ansi.lpParameters = ProgramArguments;
        request.ansi.lpDirectory = DestFolder;
        started = ShellExecuteProgram && ShellExecuteProgram(&request.ansi);
    } else {
        request.wide.lpVerb = OpenVerbWide;
        request.wide.lpFile = WideTextOf(ProgramPath, 0);
        request.wide.lpParameters = WideTextOf(ProgramArguments, 1);
        request.wide.lpDirectory = WideTextOf(DestFolder, 2);
        started = ShellExecuteWide && request.wide.lpFile && request.wide.lpParameters &&
                  request.wide.lpDirectory && ShellExecuteWide(&request.wide);
    }
    if (!started)
        return 0;
    *process_out = request.ansi.hProcess;
    return 1;
}

/* 1 when the program started (*process_out as for StartThroughShell), 0
   with the last error set when it did not. */
static int StartProgram(HANDLE *process_out)
{
    char line[PROGRAM_LINE_SIZE];
    wsprintfA(line, "\"%s\" %s", ProgramPath, ProgramArguments);
    /* Nothing but its size is given: the wide form is the same record. */
    STARTUPINFOW startup;
    PROCESS_INFORMATION started;
    MemFill(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    BOOL created;
    if (!FolderIsUtf8) {
        created = CreateProcessA(0, line, 0, 0, FALSE, 0, 0, DestFolder,
                                 reinterpret_cast<STARTUPINFOA *>(&startup), &started);
    } else {
        WCHAR *wideLine = WideTexts[0];
        const WCHAR *wideFolder = WideTextOf(DestFolder, 2);
        created = WideTextOf(line, 0) && wideFolder &&
                  CreateProcessW(0, wideLine, 0, 0, FALSE, 0, 0, wideFolder, &startup, &started);
    }
    if (created) {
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
    wsprintfA(text, CantStartText, DisplayName(ProgramPath), reason, (int)error);
    ShowBox(text, MB_ICONERROR | MB_OK);
}

void StartRunCommand(void)
{
    NameIsUtf8 = FolderIsUtf8; /* the paths below are in the folder's encoding */
    int split = SplitRunCommand();
    HANDLE process = 0;
    /* Only a program this run wrote: a file of that name that was kept may
       be anyone's, and a command that names no file of the archive (an
       edited file) may name one outside the folder. */
    if (!Created.programWritten || !split || !StartProgram(&process)) {
        ReportCantStart(Created.programWritten ? GetLastError() : ERROR_ACCESS_DENIED);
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
