/*
 * main.cpp -- the start-up sequence: the Windows-side preparations (font,
 * cursors, own folder, shell entries, text buffers), SfxInit's checks
 * (init.cpp), the command line, the optional start-up message, the main
 * dialog and the final clean-up.
 *
 * The order is fixed. Nothing that needs the catalogue runs before SfxInit
 * has decoded it; the reports possible before then use the plain texts of
 * abort.cpp. Every fatal error during start-up ends at the start-up level of
 * the AbortPoint, and SfxMain then returns at once. The program always ends
 * with exit code 0.
 */
#include "startup.h"
#include "abort.h"
#include "catalogue.h"
#include "sfx_header.h"
#include "state.h"
#include "../extract/paths.h"
#include "../ui/ui.h"

enum {
    SELF_PATH_SIZE = 512,     /* room for the path whose folder becomes current */
    INFO_SWITCH_LENGTH = 5,   /* "-info" */
    SHORT_KEYWORD_LENGTH = 4, /* "AUTO" */
    LONG_KEYWORD_LENGTH = 6,  /* "NOAUTO" */
    ERROR_MODE = 0x8001,      /* SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX */
    FIRST_NEW_SHELL = 4,      /* Windows 4.0 brought the folder picker */
    CASE_BIT = 0x20,
};
static const DWORD VersionNotNt = 0x80000000; /* GetVersion: the 95/98 family or Win32s */

static const char ShellLibraryName[] = "Shell32.dll";
static const char InfoSwitch[] = "-info";

/* ------------------------------------------------------------ switches */

static int IsBlank(char c)
{
    return c == ' ';
}

void ParseAutoSwitch(char *commandTail)
{
    char *p = commandTail;
    while (*p && *p != '-' && *p != '/')
        p++;
    if (!*p)
        return;
    p++;
    if (lstrlenA(p) < SHORT_KEYWORD_LENGTH)
        return;
    /* Clearing the case bit upper-cases the letters, and changes any other
       character of the word as well; the keywords are letters only. */
    for (char *q = p; *q && !IsBlank(*q); q++)
        *q = (char)(*q & ~CASE_BIT);
    /* Prefix comparisons: -NOAUTOS counts as NOAUTO, -AUTOMATIC as AUTO. The
       comparison stops at the first difference, so it never reads past the
       tail's terminator. */
    if (MemCompare(p, CatalogueText(MSG_KEYWORD_NOAUTO), LONG_KEYWORD_LENGTH) == 0) {
        AutoMode = 0;
        return;
    }
    if (MemCompare(p, CatalogueText(MSG_KEYWORD_AUTO), SHORT_KEYWORD_LENGTH) != 0)
        return;
    AutoMode = 1;
    p += SHORT_KEYWORD_LENGTH;
    while (IsBlank(*p))
        p++;
    if (!*p)
        return;
    if (*p != '"') {
        lstrcpynA(DestFolder, p, PATH_BUFFER_SIZE); /* cut to fit */
        return;
    }
    lstrcpynA(DestFolder, p + 1, PATH_BUFFER_SIZE);
    for (char *q = DestFolder; *q; q++)
        if (*q == '"') {
            *q = 0;
            break;
        }
}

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
    ShellModule = LoadLibraryA(ShellLibraryName);
    if (!ShellModule)
        return;
    ShellBrowseForFolder = ShellEntry<BrowseForFolderProc>("SHBrowseForFolder");
    ShellGetMalloc = ShellEntry<GetMallocProc>("SHGetMalloc");
    ShellGetPathFromIdList = ShellEntry<GetPathFromIdListProc>("SHGetPathFromIDList");
}

static void FindOwnPath(HINSTANCE instance)
{
    if (GetModuleFileNameA(instance, ModulePath, PATH_BUFFER_SIZE) == 0)
        ModulePath[0] = 0;
    ModulePath[PATH_BUFFER_SIZE - 1] = 0; /* a longer path arrives cut, maybe unterminated */
    UseTrueFileName(ModulePath);
}

static int HasInfoSwitch(const char *commandTail)
{
    i32 length = lstrlenA(commandTail);
    for (i32 at = 0; at + INFO_SWITCH_LENGTH <= length; at++)
        if (MemCompare(commandTail + at, InfoSwitch, INFO_SWITCH_LENGTH) == 0)
            return 1;
    return 0;
}

/* 0 when the program must stop: a 95-family Windows before 4.0. */
static int CheckWindowsVersion(DWORD version)
{
    u32 major = version & 0xFF;
    NewShell = 0;
    if (version & VersionNotNt) {
        if (major < FIRST_NEW_SHELL) {
            MessageBoxA(0, CatalogueText(MSG_NEEDS_WIN32), ProductCaption, MB_OK);
            return 0;
        }
        NewShell = 1;
    } else if (major >= FIRST_NEW_SHELL) {
        NewShell = 1;
    }
    return 1;
}

/* 0 when the user declined to go on. */
static int ShowStartupMessage(void)
{
    if (!StartupMessage)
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

int SfxMain(HINSTANCE instance, char *commandTail)
{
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
       password typed into the dialog is wiped all the same. */
    if (ARM_STARTUP_ABORT_POINT() != 0) {
        ForgetPassword();
        return 0;
    }
    /* Missing text buffers are reported like every other start-up
       allocation failure. */
    if (!SfxTitle || !SfxInfo || !MessageBuffer)
        HeaderCorrupt();
    SfxInit();
    if (!CheckEntryPoint()) {
        MessageBoxA(MainDialog, CatalogueText(MSG_DAMAGED), ProductCaption, MB_ICONERROR);
        return 0;
    }
    if (HasInfoSwitch(commandTail)) {
        MessageBoxA(0, SfxInfo, ProductCaption, MB_OK);
        return 0;
    }
    if (!CheckWindowsVersion(version))
        return 0;
    if (SfxHeader.completeMark == 0) {
        MessageBoxA(MainDialog, CatalogueText(MSG_INCOMPLETE), ProductCaption, MB_ICONERROR);
        return 0;
    }
    OverwriteAll = (SfxHeader.flags & SFXF_OVERWRITE) != 0;
    PasswordNeeded = (SfxHeader.flags & SFXF_PASSWORD) != 0;
    RegisterMeterClass(AppInstance);
    if (!ShowStartupMessage())
        return 0;
    if (SfxHeader.flags & SFXF_AUTO)
        AutoMode = 1;
    ParseAutoSwitch(commandTail);
    RunMainDialog();
    ForgetPassword();
    SfxCleanUp();
    return 0;
}
