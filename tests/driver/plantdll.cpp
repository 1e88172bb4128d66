/*
 * plantdll.cpp -- the library a web page could leave beside a downloaded
 * program. The tests copy it under the names of system libraries into the
 * program's folder; if anything loads it, DllMain leaves a marker file
 * beside it ("NAME.dll.loaded") and refuses the load, so that nothing of it
 * runs on in a process that expected the real library.
 *
 * A test tool, not part of the product.
 */
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    char path[MAX_PATH + 8];
    DWORD length = GetModuleFileNameA(instance, path, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
        lstrcatA(path, ".loaded");
        HANDLE marker = CreateFileA(path, GENERIC_WRITE, 0, 0, CREATE_ALWAYS, 0, 0);
        if (marker != INVALID_HANDLE_VALUE)
            CloseHandle(marker);
    }
    return FALSE;
}
