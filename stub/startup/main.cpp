/*
 * main.cpp -- the start-up sequence: the Windows-side preparations (font,
 * cursors, own folder, shell entries, text buffers), SfxInit's checks
 * (init.cpp), the command line, the optional start-up message, the main
 * dialog and the final clean-up.
 *
 * The order is fixed. Nothing that needs the catalogue runs before SfxInit
 * has decoded it; the reports possible before then use the plain texts of
 * abort.cpp. Every fatal error during start-up ends at the start-up level of
 * the AbortPoint, and SfxMain then returns at once with the exit code that
 * the report set (exit_codes.h).
 *
 * The command line is read first of all, before anything that could show a
 * box: -silent shows none, not even the header-corrupt report. The log
 * opens next, while the current folder is still the one the program was
 * started in, where a relative -log file belongs; it records every report
 * from then on, and the exit code last.
 */
#include "startup.h"
#include "abort.h"
#include "catalogue.h"
#include "exit_codes.h"
#include "harden.h"
#include "launch.h"
#include "log.h"
#include "sfx_header.h"
#include "state.h"
#include "../extract/paths.h"
#include "../ui/ui.h"

enum {
    SELF_PATH_SIZE = 512,  /* room for the path whose folder becomes current */
    USAGE_BOX_SIZE = 1024, /* wsprintfA writes no more; the usage text is far shorter */
    SHOWN_WORD_SIZE = 64,  /* a refused word longer than this is shown cut */
    ERROR_MODE = 0x8001,   /* SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX */
    FIRST_NEW_SHELL = 4,   /* Windows 4.0 brought the folder picker */
};

static const char ShellLibraryName[] = "Shell32.dll";
/* ------------------------------------------------------------ SfxMain */

static int IsFarEastCodePage(UINT codePage)
{
    return codePage == 874 || codePage == 932 || codePage == 936 || codePage == 949 ||
           codePage == 950;
}

/* "Helv" in the shift-JIS character set for all five far-east code pages,
   as the dialogs of this program have always used there. */
static void CreateFarEastFont(void)
{
    LOGFONTA font;
    MemFill(&font, 0, sizeof font);
    font.lfHeight = 14;
    font.lfCharSet = SHIFTJIS_CHARSET;
    font.lfClipPrecision = 0x12;
    font.lfQuality = 2;
    font.lfPitchAndFamily = 2;
    lstrcpyA(font.lfFaceName, "Helv");
    FarEastFont = CreateFontIndirectA(&font);
}

/* A default folder of "." means the folder that holds the executable. */
static void EnterOwnFolder(HINSTANCE instance)
{
    char path[SELF_PATH_SIZE];
    if (GetModuleFileNameA(instance, path, SELF_PATH_SIZE) == 0)
        return;
    path[SELF_PATH_SIZE - 1] = 0;
    char *lastSeparator = 0;
    for (char *p = path; *p; p++)
        if (*p == '\\')
            lastSeparator = p;
    if (lastSeparator)
        *lastSeparator = 0;
    SetCurrentDirectoryA(path);
}

template <typename Proc> static Proc ShellEntry(const char *name)
{
    return reinterpret_cast<Proc>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(ShellModule, name)));
}

static void LoadShellEntries(void)
{
    ShellModule = LoadSystemLibrary(ShellLibraryName);
    if (!ShellModule)
        return;
    ShellBrowseForFolder = ShellEntry<BrowseForFolderProc>("SHBrowseForFolder");
    ShellGetMalloc = ShellEntry<GetMallocProc>("SHGetMalloc");
    ShellGetPathFromIdList = ShellEntry<GetPathFromIdListProc>("SHGetPathFromIDList");
    ShellExecuteProgram = ShellEntry<ShellExecuteExProc>("ShellExecuteExA");
    ShellExecuteWide = ShellEntry<ShellExecuteExWideProc>("ShellExecuteExW");
}

static void FindOwnPath(HINSTANCE instance)
{
    if (GetModuleFileNameA(instance, ModulePath, PATH_BUFFER_SIZE) == 0)
        ModulePath[0] = 0;
    ModulePath[PATH_BUFFER_SIZE - 1] = 0; /* a longer path arrives cut, maybe unterminated */
    UseTrueFileName(ModulePath);
}

/* 0 when the program must stop: a 95-family Windows before 4.0. */
static int CheckWindowsVersion(DWORD version)
{
    u32 major = version & 0xFF;
    NewShell = 0;
    if (version & VersionNotNt) {
        if (major < FIRST_NEW_SHELL) {
            ShowBox(CatalogueText(MSG_NEEDS_WIN32), MB_OK);
            return 0;
        }
        NewShell = 1;
    } else if (major >= FIRST_NEW_SHELL) {
        NewShell = 1;
    }
    return 1;
}

/* 0 when the user declined to go on. In silent mode nobody is asked: the
   question counts as answered Yes (OK). */
static int ShowStartupMessage(void)
{
    if (!StartupMessage || SilentMode)
        return 1;
    u32 flags = SfxHeader.flags;
    const char *caption = ProductCaption;
    if ((flags & SFXF_HAS_TITLE) && SfxTitle[0])
        caption = SfxTitle;
    UINT type = MB_TASKMODAL | MB_OK;
    if (flags & SFXF_PROMPT_ASK)
        type = MB_TASKMODAL | ((flags & SFXF_PROMPT_OKCANCEL) ? MB_OKCANCEL : MB_YESNO);
    int answer = MessageBoxA(0, StartupMessage, caption, type);
    if (answer == IDNO || answer == IDCANCEL)
        return 0;
    LocalFree(StartupMessage);
    StartupMessage = 0;
    return 1;
}

/* The template in the catalogue is not 4-byte aligned; the dialog manager
   needs it to be, hence the copy into a block of its own (GlobalAlloc
   blocks are 8-byte aligned). */
static void RunMainDialog(void)
{
    void *copy = (void *)GlobalAlloc(GPTR, MAIN_TEMPLATE_COPY_SIZE);
    if (!copy)
        return;
    MemCopy(copy, CatalogueText(MSG_MAIN_TEMPLATE), MAIN_TEMPLATE_COPY_SIZE);
    DialogBoxIndirectParamA(AppInstance, (LPCDLGTEMPLATEA)copy, 0, MainDlgProc, 0);
    MainDialog = 0; /* gone: later boxes must not name it as their owner */
    GlobalFree((HGLOBAL)copy);
}

/* AutoMode from the header, then the command line; --temp extracts into
   a new folder of its own, unattended, whatever was asked. */
static void ChooseMode(void)
{
    AutoMode = (SfxHeader.flags & SFXF_AUTO) != 0;
    if (CommandLine.mode == SWITCH_AUTO || CommandLine.mode == SWITCH_SILENT)
        AutoMode = 1;
    if (CommandLine.mode == SWITCH_NOAUTO)
        AutoMode = 0;
    if (CommandLine.folder)
        lstrcpyA(DestFolder, CommandLine.folder); /* its length was checked */
    if (SfxHeader.flags & SFXF_RUN_TEMP) {
        MakeTempFolder();
        AutoMode = 1;
    }
}

/* /? and its kind: the usage, exit 0. A word that starts like a switch and
   is none: a box naming it above the usage, exit 1; a script that mistyped
   -overwrite must not go on with the old files kept. -silent shows
   neither. */
static int ShowUsage(void)
{
    const char *usage = CatalogueText(MSG_USAGE);
    if (!CommandLine.unknown) {
        ShowBox(usage, MB_OK);
        return SFX_EXIT_OK;
    }
    char word[SHOWN_WORD_SIZE];
    char text[USAGE_BOX_SIZE];
    i32 length = CommandLine.unknownLength + 1;
    lstrcpynA(word, CommandLine.unknown, length < SHOWN_WORD_SIZE ? length : SHOWN_WORD_SIZE);
    wsprintfA(text, CatalogueText(CommandLine.needsValue ? MSG_NEEDS_FILE : MSG_UNKNOWN_SWITCH),
              word, usage);
    ShowBox(text, MB_ICONERROR);
    return SFX_EXIT_BAD_ARGUMENTS;
}

/* A report before the dialog: no owner, the error icon. */
static int StopWith(int exitCode, const char *text)
{
    ShowBox(text, MB_ICONERROR);
    return exitCode;
}

/* SfxMain but for the log's last line. */
static int RunProgram(HINSTANCE instance, char *commandTail)
{
    RestrictDllSearch();          /* before anything could load a library */
    ParseAutoSwitch(commandTail); /* silent mode must be known before any box */
    SilentMode = CommandLine.mode == SWITCH_SILENT;
    int logOpened = OpenLog();
    if (IsFarEastCodePage(GetACP()))
        CreateFarEastFont();
    WaitCursor = LoadCursorA(0, IDC_WAIT);
    ArrowCursor = LoadCursorA(0, IDC_ARROW);
    EnterOwnFolder(instance);
    AppInstance = instance;
    SetErrorMode(ERROR_MODE);
    DWORD version = GetVersion();
    LoadShellEntries();
    SfxTitle = (char *)LocalAlloc(LPTR, TITLE_BUFFER_SIZE);
    SfxInfo = (char *)LocalAlloc(LPTR, INFO_BUFFER_SIZE);
    MessageBuffer = (char *)LocalAlloc(LPTR, MESSAGE_BUFFER_SIZE);
    FindOwnPath(instance);

    /* An abort skips the clean-up (the process ends right after), but a
       password typed into the dialog is wiped, and a temporary folder
       removed, all the same. */
    if (ARM_STARTUP_ABORT_POINT() != 0) {
        ForgetPassword();
        RemoveTempFolder();
        return ExitCode;
    }
    /* Missing text buffers are reported like every other start-up
       allocation failure. */
    if (!SfxTitle || !SfxInfo || !MessageBuffer)
        HeaderCorrupt();
    SfxInit();
    if (!CheckEntryPoint())
        return StopWith(SFX_EXIT_DAMAGED, CatalogueText(MSG_DAMAGED));
    if (CommandLine.help || CommandLine.unknown)
        return ShowUsage();
    if (CommandLine.info) {
        if (!SilentMode)
            MessageBoxA(0, SfxInfo, WindowCaption, MB_OK);
        return SFX_EXIT_OK;
    }
    if (!CheckWindowsVersion(version))
        return SFX_EXIT_NOT_SFX;
    if (SfxHeader.completeMark == 0)
        return StopWith(SFX_EXIT_NOT_SFX, CatalogueText(MSG_INCOMPLETE));
    if (CommandLine.folderRefused) {
        ShowBox(UnsupportedFolderText, MB_ICONHAND);
        return SFX_EXIT_BAD_ARGUMENTS;
    }
    if (!logOpened) {
        wsprintfA(MessageBuffer, CatalogueText(MSG_CANT_CREATE), CommandLine.log);
        return StopWith(SFX_EXIT_WRITE, MessageBuffer);
    }
    /* -overwrite and -keep outweigh the file's own setting. */
    OverwriteAll = (SfxHeader.flags & SFXF_OVERWRITE) != 0;
    if (CommandLine.policy)
        OverwriteAll = CommandLine.policy == SWITCH_OVERWRITE;
    PasswordNeeded = (SfxHeader.flags & SFXF_PASSWORD) != 0;
    RegisterMeterClass(AppInstance);
    if (!ShowStartupMessage())
        return SFX_EXIT_CANCELLED;
    ChooseMode();
    /* The --temp folder is the one this run made, taken as it is. */
    if (!(SfxHeader.flags & SFXF_RUN_TEMP) && !ExpandFolderVariables(DestFolder))
        return SFX_EXIT_BAD_ARGUMENTS;
    ExitCode = SFX_EXIT_CANCELLED; /* until a run completes */
    if (SilentMode)
        ExtractWithoutWindow();
    else
        RunMainDialog();
    if ((ExitCode == SFX_EXIT_OK || ExitCode == SFX_EXIT_KEPT) && (SfxHeader.flags & SFXF_RUN))
        StartRunCommand();
    RemoveTempFolder();
    ForgetPassword();
    ReleaseDialogTemplates(); /* left by a run that unwound out of a dialog */
    SfxCleanUp();
    return ExitCode;
}

int SfxMain(HINSTANCE instance, char *commandTail)
{
    int exitCode = RunProgram(instance, commandTail);
    CloseLog(exitCode);
    return exitCode;
}
