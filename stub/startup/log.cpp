/*
 * log.cpp -- the log of an unattended install: a script that runs
 * `setup.exe -silent -log FILE` learns from it which files were written,
 * kept, refused or failed and why, and how the run ended.
 *
 * The file is appended to, never cut: one log may hold many runs. Each
 * line is written as it happens, so a run that is killed leaves the lines
 * of what it did. Lines are UTF-8 whatever the code page, so that names in
 * every script survive; the 95 family has no UTF-8 conversion, so ANSI
 * text goes to UTF-16 through the system and on to UTF-8 here.
 *
 * The path comes from the command line: it is opened as the user's own
 * file (an existing one is appended to), but never as a device.
 */
#include "log.h"
#include "startup.h"
#include "state.h"
#include "../extract/paths.h"

enum {
    /* The longest text logged: a formatted message, or a path of UTF-8
       names (a failure's text comes through MessageBuffer). */
    LOG_TEXT_UNITS = MESSAGE_BUFFER_SIZE,
    LOG_UTF8_SIZE = 3 * LOG_TEXT_UNITS, /* UTF-8 takes at most 3 bytes per unit */
    EXIT_TEXT_SIZE = 12,                /* a decimal int and its NUL */
};

static HFILE LogFile; /* 0 when there is no log */

int OpenLog(void)
{
    const char *path = CommandLine.log;
    if (!path)
        return 1;
    if (IsDevicePath(path))
        return 0;
    HANDLE file =
        CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, 0, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    LogFile = (HFILE)(INT_PTR)file; /* the handle serves the _l calls, as _lcreat's does */
    _llseek(LogFile, 0, FILE_END);
    return 1;
}

/* ANSI text as UTF-8, into utf8_out (LOG_UTF8_SIZE); the bytes written.
   Line breaks in a message become blanks: one line per event. A text
   that does not fit is logged empty rather than cut. The ANSI code pages
   have no surrogates, so each unit is one character. */
static int ConvertToUtf8(const char *text, char *utf8_out)
{
    WCHAR wide[LOG_TEXT_UNITS];
    int units = MultiByteToWideChar(CP_ACP, 0, text, -1, wide, LOG_TEXT_UNITS);
    int count = 0;
    for (int i = 0; i + 1 < units; i++) {
        u32 c = wide[i] < 0x20 ? ' ' : wide[i];
        /* The lead byte carries the top bits and marks how many bytes of
           six bits each follow it. */
        int following = c < 0x80 ? 0 : c < 0x800 ? 1 : 2;
        utf8_out[count++] = (char)(c >> 6 * following | (u8) "\0\xC0\xE0"[following]);
        while (following--)
            utf8_out[count++] = (char)(0x80 | (c >> 6 * following & 0x3F));
    }
    return count;
}

void LogLine(const char *verb, const char *text, int textIsUtf8)
{
    if (!LogFile)
        return;
    char utf8[LOG_UTF8_SIZE];
    int count = textIsUtf8 ? lstrlenA(text) : ConvertToUtf8(text, utf8);
    _lwrite(LogFile, verb, (UINT)lstrlenA(verb));
    _lwrite(LogFile, textIsUtf8 ? text : utf8, (UINT)count);
    _lwrite(LogFile, "\r\n", 2);
}

void CloseLog(int exitCode)
{
    char number[EXIT_TEXT_SIZE];
    wsprintfA(number, "%d", exitCode);
    LogLine("exit ", number, 1);
    if (LogFile)
        _lclose(LogFile);
    LogFile = 0;
}
