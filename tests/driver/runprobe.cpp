/*
 * runprobe.cpp -- the program a test self-extractor runs after extraction.
 *
 * It writes its command line, its working folder and that folder's access
 * list (as SDDL, "?" when it cannot be read) to the file named by
 * RUNPROBE_LOG (else runprobe.txt in the working folder) and ends with exit
 * code 7, so that a test sees how it was started and whether the
 * self-extractor passed its exit code on. With RUNPROBE_WAIT_FOR set it
 * first waits (up to a minute) for that file to exist: the test can then
 * change the working folder while the program still runs.
 *
 * A test tool, not part of the product: it uses the normal C runtime.
 */
#include <windows.h>
#include <sddl.h>
#include <stdio.h>
#include <stdlib.h>

namespace
{
const int EXIT_CODE = 7;
const int WAIT_LIMIT_MS = 60000;
const int POLL_MS = 100;

/* The folder's DACL in SDDL, or "?"; the caller frees it with LocalFree
   unless it is the "?". */
char *FolderAccessList(const char *folder)
{
    static char unknown[] = "?";
    char descriptor[4096];
    DWORD needed = 0;
    char *text = nullptr;
    if (!GetFileSecurityA(folder, DACL_SECURITY_INFORMATION, descriptor, sizeof descriptor,
                          &needed) ||
        !ConvertSecurityDescriptorToStringSecurityDescriptorA(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr))
        return unknown;
    return text;
}
} // namespace

int main()
{
    char folder[MAX_PATH + 1] = "";
    GetCurrentDirectoryA(sizeof folder, folder);
    const char *log = getenv("RUNPROBE_LOG");
    FILE *out = fopen(log && *log ? log : "runprobe.txt", "w");
    char *access = FolderAccessList(folder);
    if (out) {
        fprintf(out, "command: %s\nfolder: %s\naccess: %s\n", GetCommandLineA(), folder, access);
        fclose(out);
    }
    if (access[0] != '?')
        LocalFree(access);
    const char *waitFor = getenv("RUNPROBE_WAIT_FOR");
    for (int waited = 0; waitFor && *waitFor && waited < WAIT_LIMIT_MS; waited += POLL_MS) {
        if (GetFileAttributesA(waitFor) != INVALID_FILE_ATTRIBUTES)
            break;
        Sleep(POLL_MS);
    }
    return EXIT_CODE;
}
