/*
 * harden.cpp -- the defences of a program that users start from their
 * Downloads folder, where a web page can leave files of its own beside it.
 *
 * Windows looks for a library that is named without a path in the
 * program's own folder first; a planted version.dll or uxtheme.dll there
 * would run inside the self-extractor. So the search is restricted to the
 * system folder before anything is loaded, for the libraries the system's
 * own ones load on the program's behalf too (the folder picker, common
 * controls, themes), and what the program loads itself it names by full
 * path. The static imports (KERNEL32, USER32, GDI32, ADVAPI32) are known
 * libraries, which the loader takes from the system folder in any case.
 * Both search calls are looked up at run time: neither exists in the 95
 * family or early NT.
 *
 * An elevated run's temporary folder is made with a security descriptor
 * that shuts out everyone but Administrators and SYSTEM. The ADVAPI32
 * calls for it are looked up at run time as well: the 95 family has no
 * security at all, and its ADVAPI32 lacks them.
 */
#include "harden.h"
#include "state.h"
#include "../extract/names.h"
#include "../extract/paths.h"

enum : DWORD {
    SEARCH_SYSTEM32 = 0x00000800, /* LOAD_LIBRARY_SEARCH_SYSTEM32 */
};
enum {
    SYSTEM_LIBRARY_NAME_MAX = 16, /* "\SHELL32.DLL" and the like, NUL included */
};

enum : DWORD {
    SDDL_REVISION = 1, /* SDDL_REVISION_1, the only one */
};

typedef BOOL(WINAPI *SetDefaultDllDirectoriesProc)(DWORD flags);
typedef BOOL(WINAPI *SetDllDirectoryProc)(LPCSTR folder);
typedef BOOL(WINAPI *CheckTokenMembershipProc)(HANDLE token, void *sid, BOOL *isMember_out);
typedef BOOL(WINAPI *ConvertDescriptorProc)(LPCSTR text, DWORD revision, void **descriptor_out,
                                            DWORD *size_out);

static const char SetDefaultDirectoriesName[] = "SetDefaultDllDirectories";
static const char SetDllDirectoryName[] = "SetDllDirectoryA";
static const char AdvapiLibraryName[] = "ADVAPI32";
static const char CheckMembershipName[] = "CheckTokenMembership";
static const char ConvertDescriptorName[] = "ConvertStringSecurityDescriptorToSecurityDescriptorA";
/* The DACL alone: P protects it from the parent's inheritable entries;
   each entry (A: allow) is inherited by files (OI) and folders (CI) made
   below, and grants all access (FA) to built-in Administrators (BA) or to
   SYSTEM (SY). Nobody else, the user's unelevated token included, gets in. */
static const char AdminOnlyFolderDacl[] = "D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";
/* S-1-5-32-544, the Administrators group, as a SID record: revision 1 and
   two sub-authorities, the NT authority (5, big-endian in six bytes), the
   built-in domain (32) and the group (544). */
static const DWORD AdministratorsSid[] = {0x00000201, 0x05000000, 32, 544};

FARPROC KernelEntry(const char *name)
{
    return GetProcAddress(GetModuleHandleA(KernelLibraryName), name);
}

static FARPROC AdvapiEntry(const char *name)
{
    return GetProcAddress(GetModuleHandleA(AdvapiLibraryName), name);
}

/* SetDllDirectoryA("") leaves the program's folder in the search (only
   the current folder goes): it is the best those systems offer. */
void RestrictDllSearch(void)
{
    FARPROC entry = KernelEntry(SetDefaultDirectoriesName);
    if (entry) {
        reinterpret_cast<SetDefaultDllDirectoriesProc>(reinterpret_cast<void (*)(void)>(entry))(
            SEARCH_SYSTEM32);
        return;
    }
    entry = KernelEntry(SetDllDirectoryName);
    if (entry)
        reinterpret_cast<SetDllDirectoryProc>(reinterpret_cast<void (*)(void)>(entry))("");
}

HMODULE LoadSystemLibrary(const char *name)
{
    char path[PATH_BUFFER_SIZE];
    UINT length = GetSystemDirectoryA(path, PATH_BUFFER_SIZE);
    if (length == 0 || length >= PATH_BUFFER_SIZE - SYSTEM_LIBRARY_NAME_MAX)
        return 0;
    AppendSeparator(path);
    lstrcatA(path, name);
    return LoadLibraryA(path);
}

/* The token of an elevated process holds the Administrators group enabled;
   under User Account Control an administrator's unelevated token holds it
   for denying only, which CheckTokenMembership does not count. Without the
   call (NT 4.0) the run counts as not elevated. */
static int RunsElevated(void)
{
    if (GetVersion() & VersionNotNt)
        return 0;
    FARPROC entry = AdvapiEntry(CheckMembershipName);
    BOOL member = FALSE;
    return entry &&
           reinterpret_cast<CheckTokenMembershipProc>(reinterpret_cast<void (*)(void)>(entry))(
               0, (void *)AdministratorsSid, &member) &&
           member;
}

int PrepareElevatedFolderSecurity(SECURITY_ATTRIBUTES *security_out)
{
    security_out->nLength = sizeof *security_out;
    security_out->lpSecurityDescriptor = 0;
    security_out->bInheritHandle = FALSE;
    if (!RunsElevated())
        return 0;
    FARPROC entry = AdvapiEntry(ConvertDescriptorName);
    if (!entry || !reinterpret_cast<ConvertDescriptorProc>(reinterpret_cast<void (*)(void)>(entry))(
                      AdminOnlyFolderDacl, SDDL_REVISION, &security_out->lpSecurityDescriptor, 0))
        return -1;
    return 1;
}
