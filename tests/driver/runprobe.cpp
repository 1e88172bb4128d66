/*
 * runprobe.cpp -- the program a test self-extractor runs after extraction.
 *
 * It writes its command line and its working folder to the file named by
 * RUNPROBE_LOG (else runprobe.txt in the working folder) and ends with exit
 * code 7, so that a test sees how it was started and whether the
 * self-extractor passed its exit code on. With RUNPROBE_WAIT_FOR set it
 * first waits (up to a minute) for that file to exist: the test can then
 * change the working folder while the program still runs.
 *
 * A test tool, not part of the product: it uses the normal C runtime.
 */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

namespace
{
const int EXIT_CODE = 7;
const int WAIT_LIMIT_MS = 60000;
const int POLL_MS = 100;
} // namespace

int main()
{
    char folder[MAX_PATH + 1] = "";
    GetCurrentDirectoryA(sizeof folder, folder);
    const char *log = getenv("RUNPROBE_LOG");
    FILE *out = fopen(log && *log ? log : "runprobe.txt", "w");
    if (out) {
        fprintf(out, "command: %s\nfolder: %s\n", GetCommandLineA(), folder);
        fclose(out);
    }
    const char *waitFor = getenv("RUNPROBE_WAIT_FOR");
    for (int waited = 0; waitFor && *waitFor && waited < WAIT_LIMIT_MS; waited += POLL_MS) {
        if (GetFileAttributesA(waitFor) != INVALID_FILE_ATTRIBUTES)
            break;
        Sleep(POLL_MS);
    }
    return EXIT_CODE;
}
