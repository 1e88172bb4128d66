/*
 * entry.cpp -- the executable's entry point (Windows build only).
 *
 * There is no C runtime to split the command line or call a main function:
 * the entry point finds the command tail itself, runs SfxMain and ends the
 * process with its result, the exit code (exit_codes.h).
 */
#include "startup.h"

/* The tail starts behind the program name: up to the closing quote when the
   line starts with one, else up to the first blank. Leading blanks stay part
   of the tail; an unclosed name gives an empty tail. */
static char *CommandTail(char *line)
{
    char end = *line == '"' ? '"' : ' ';
    char *p = line;
    if (*p)
        p++;
    while (*p && *p != end)
        p++;
    if (*p)
        p++;
    return p;
}

/* The linker's name for the image's first byte: an executable's module
   handle is its base address, so no GetModuleHandleA import is needed. */
extern "C" IMAGE_DOS_HEADER __ImageBase;

extern "C" SFX_NORETURN void SfxEntry(void)
{
    ExitProcess((UINT)SfxMain((HINSTANCE)&__ImageBase, CommandTail(GetCommandLineA())));
}
