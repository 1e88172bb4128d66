/*
 * log.h -- the log of an unattended install (-log FILE): one line per file
 * written, kept, refused or failed, and a last one with the exit code.
 */
#ifndef SFX_LOG_H
#define SFX_LOG_H

#include "../platform.h"

/* Opens the file of -log, if one was given, to append to it (made when
   missing). 0 when it was given and cannot be opened, or names a device:
   the caller ends the program before anything is extracted. */
int OpenLog(void);

/* One line: `verb` and `text`, in UTF-8; `text` is converted from the
   ANSI code page unless textIsUtf8. Nothing when no log is open. */
void LogLine(const char *verb, const char *text, int textIsUtf8);

/* The last line, "exit N", and the close. */
void CloseLog(int exitCode);

#endif
