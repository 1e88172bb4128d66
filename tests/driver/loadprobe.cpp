/*
 * loadprobe.cpp -- the control of the planted-library tests: loads each
 * library named on its command line by its bare name, as a program without
 * the self-extractor's guard would, and prints "NAME loaded" or "NAME not
 * loaded" for each. With "-guard" first it restricts the search to the
 * system folder first, as the self-extractor does.
 *
 * A test tool, not part of the product: it uses the normal C runtime.
 */
#include <windows.h>
#include <stdio.h>
#include <string.h>

typedef BOOL(WINAPI *SetDefaultDllDirectoriesProc)(DWORD);

int main(int argc, char **argv)
{
    int first = 1;
    if (argc > 1 && strcmp(argv[1], "-guard") == 0) {
        first = 2;
        SetDefaultDllDirectoriesProc setDefault =
            reinterpret_cast<SetDefaultDllDirectoriesProc>(reinterpret_cast<void (*)(void)>(
                GetProcAddress(GetModuleHandleA("KERNEL32"), "SetDefaultDllDirectories")));
        if (!setDefault || !setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
            printf("no SetDefaultDllDirectories\n");
            return 2;
        }
    }
    for (int i = first; i < argc; i++)
        printf("%s %s\n", argv[i], LoadLibraryA(argv[i]) ? "loaded" : "not loaded");
    return 0;
}
