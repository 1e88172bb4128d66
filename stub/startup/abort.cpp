/*
 * abort.cpp -- the fatal reports and the unwind to the AbortPoint.
 *
 * Every fatal condition in the program ends here: a message box with the
 * product caption, then a jump back to the innermost armed level (an
 * extraction run, or start-up). The texts used here are stored plain, not in
 * the catalogue, because the header-corrupt report must also work before the
 * catalogue has been decoded (and reports its failure to decode).
 */
#include "abort.h"
#include "catalogue.h"
#include "exit_codes.h"
#include "log.h"
#include "state.h"

AbortPointRecord AbortPoint;
int ExitCode;

const char ProductCaption[] = "Ombrex Self-Extractor";
const char *WindowCaption = ProductCaption;
const char HeaderCorruptText[] =
    "Ombrex Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";
static const char ReadErrorSuffix[] = " <%d>";

enum { READ_ERROR_SUFFIX_SIZE = 32 }; /* " <" + a decimal int + ">" with room to spare */

void DisarmRunAbortPoint(void)
{
    AbortPoint.level = ABORT_LEVEL_STARTUP;
}

/* Jumps to the run level while a run is armed, else to start-up. Nothing is
   armed only before SfxMain has armed start-up; no report can come then. */
void UnwindToAbortPoint(int code)
{
    AbortPoint.code = code;
    if (code == ABORT_CANCELLED)
        ExitCode = SFX_EXIT_CANCELLED;
    if (AbortPoint.level == ABORT_LEVEL_RUN)
        SFX_RESTORE_CONTEXT(AbortPoint.run);
    if (AbortPoint.level == ABORT_LEVEL_STARTUP)
        SFX_RESTORE_CONTEXT(AbortPoint.startup);
    ExitProcess((UINT)ExitCode);
#ifndef _WIN32
    __builtin_unreachable();
#endif
}

/* The answer a box gets when nobody may be asked: keep the file (No), stop
   (Cancel, Abort), or acknowledge (OK). */
static int SilentAnswer(UINT type)
{
    switch (type & MB_TYPEMASK) {
    case MB_YESNOCANCEL:
    case MB_YESNO:
        return IDNO;
    case MB_OKCANCEL:
    case MB_RETRYCANCEL:
        return IDCANCEL;
    case MB_ABORTRETRYIGNORE:
        return IDABORT;
    }
    return IDOK;
}

int ShowBox(const char *text, UINT type)
{
    if (SilentMode)
        return SilentAnswer(type);
    return MessageBoxA(MainDialog, text, WindowCaption, type);
}

/* The box's text is the log's reason too; an unsafe name is refused, every
   other failure failed. */
void FailAfterBox(int exitCode, const char *text)
{
    ExitCode = exitCode;
    LogLine(exitCode == SFX_EXIT_UNSAFE_NAME ? "refused: " : "failed: ", text, 0);
    UnwindToAbortPoint(ABORT_FAILED);
}

void FailWith(int exitCode, const char *text)
{
    ShowBox(text, MB_ICONERROR | MB_OK);
    FailAfterBox(exitCode, text);
}

void FailWithSubject(int exitCode, const char *format, const char *subject)
{
    wsprintfA(MessageBuffer, format, subject);
    FailWith(exitCode, MessageBuffer);
}

void FatalError(const char *text)
{
    FailWith(SFX_EXIT_DAMAGED, text);
}

void HeaderCorrupt(void)
{
    FatalError(HeaderCorruptText);
}

/* "Error reading <ModulePath>. ..." and " <code>": always the program's own
   path, also when a later disk's file was being read. MessageBuffer holds
   500 bytes: the text (66) with a 260-character path and the suffix fit. */
void ReadError(int code)
{
    char suffix[READ_ERROR_SUFFIX_SIZE];
    wsprintfA(suffix, ReadErrorSuffix, code);
    wsprintfA(MessageBuffer, CatalogueText(MSG_READ_ERROR), ModulePath);
    lstrcatA(MessageBuffer, suffix);
    FatalError(MessageBuffer);
}

/* A disk prompt turned down: the user's cancel, or in silent mode a disk
   that is not there. */
void AbortRun(void)
{
    ExitCode = SilentMode ? SFX_EXIT_DAMAGED : SFX_EXIT_CANCELLED;
    UnwindToAbortPoint(ABORT_FAILED);
}

int AskOkCancel(const char *text)
{
    return ShowBox(text, MB_OKCANCEL) == IDOK;
}
