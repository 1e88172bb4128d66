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

typedef BOOL(WINAPI *SetDefaultDllDirectoriesProc)(DWORD flags);
typedef BOOL(WINAPI *SetDllDirectoryProc)(LPCSTR folder);

static const char SetDefaultDirectoriesName[] = "SetDefaultDllDirectories";
static const char SetDllDirectoryName[] = "SetDllDirectoryA";

static FARPROC KernelEntry(const char *name)
{
    return GetProcAddress(GetModuleHandleA(KernelLibraryName), name);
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
