/*
 * boxprobe.cpp -- the driver's own test fixture: shows one message box and
 * ends with the id of the button pressed as its exit code.
 *
 *   boxprobe CAPTION TEXT TYPE      (TYPE as a number, e.g. 0x14 = MB_YESNO | MB_ICONHAND)
 *   boxprobe --command-line ...     shows its own command line, as the program got it,
 *                                   in a box captioned "Command line"
 *   boxprobe FILE                   the same in a box captioned "Opened": how it looks
 *                                   when a program starts it as an archiver with one file
 *
 * "\n" in TEXT stands for a line break, so that tests can check multi-line
 * texts without quoting trouble.
 */
#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <string>

int main(int argc, char **argv)
{
    if (argc >= 2 && strcmp(argv[1], "--command-line") == 0)
        return MessageBoxA(nullptr, GetCommandLineA(), "Command line", MB_OK);
    if (argc == 2)
        return MessageBoxA(nullptr, GetCommandLineA(), "Opened", MB_OK);
    if (argc < 4)
        return 255;
    std::string text;
    for (const char *p = argv[2]; *p; p++) {
        if (p[0] == '\\' && p[1] == 'n') {
            text += '\n';
            p++;
        } else {
            text += *p;
        }
    }
    UINT type = (UINT)strtoul(argv[3], nullptr, 0);
    return MessageBoxA(nullptr, text.c_str(), argv[1], type);
}
