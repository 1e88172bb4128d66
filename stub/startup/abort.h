/*
 * abort.h -- the one way to report a fatal error and leave the work.
 *
 * A routine that meets a fatal condition shows a message box and unwinds to
 * the AbortPoint on the spot; no error code travels up through the layers.
 * The AbortPoint has two levels: start-up (armed by SfxMain, valid until it
 * returns) and run (armed by RunExtraction for its own duration). While a run
 * is active an abort lands at the run level, otherwise at start-up.
 *
 * The Windows stub has no C runtime, so the non-local exit is GCC's
 * __builtin_setjmp/__builtin_longjmp pair. The host build uses the C
 * library's setjmp/longjmp, which the sanitizers understand.
 */
#ifndef SFX_ABORT_H
#define SFX_ABORT_H

#include "../platform.h"
#include "exit_codes.h"

#ifdef _WIN32
typedef void *AbortContext[5];
#define SFX_SAVE_CONTEXT(ctx) __builtin_setjmp(ctx)
#define SFX_RESTORE_CONTEXT(ctx) __builtin_longjmp(ctx, 1)
#else
#include <setjmp.h>
typedef jmp_buf AbortContext;
#define SFX_SAVE_CONTEXT(ctx) setjmp(ctx)
#define SFX_RESTORE_CONTEXT(ctx) longjmp(ctx, 1)
#endif

/* Abort codes: arming yields 0, an unwind brings one of these. */
enum {
    ABORT_CANCELLED = 1, /* Cancel at the overwrite question; nothing more is shown */
    ABORT_FAILED = 2,    /* every other abort */
};

enum {
    ABORT_LEVEL_NONE = 0,
    ABORT_LEVEL_STARTUP = 1,
    ABORT_LEVEL_RUN = 2,
};

struct AbortPointRecord {
    AbortContext startup; /* armed by SfxMain */
    AbortContext run;     /* armed by RunExtraction */
    int level;            /* ABORT_LEVEL_*: the innermost level in force */
    int code;             /* code carried by the last unwind */
};
extern AbortPointRecord AbortPoint;

/*
 * Arming must happen in the frame that stays active (a macro, not a call).
 * ARM_STARTUP_ABORT_POINT() / ARM_RUN_ABORT_POINT() evaluate to 0 when armed
 * and to the abort code when an unwind comes back. DisarmRunAbortPoint()
 * must be called before RunExtraction returns, so that a later abort lands
 * at start-up again and never in a frame that is gone.
 */
#define ARM_STARTUP_ABORT_POINT()                                                                  \
    (AbortPoint.level = ABORT_LEVEL_STARTUP,                                                       \
     SFX_SAVE_CONTEXT(AbortPoint.startup) ? AbortPoint.code : 0)
#define ARM_RUN_ABORT_POINT()                                                                      \
    (AbortPoint.level = ABORT_LEVEL_RUN, SFX_SAVE_CONTEXT(AbortPoint.run) ? AbortPoint.code : 0)
void DisarmRunAbortPoint(void);

SFX_NORETURN void UnwindToAbortPoint(int code);
/* The report of a failure and the unwind: the box with `text`, and
   `exitCode` (SFX_EXIT_*) as what the process ends with. Each failure
   names its code where it is raised; FatalError is a damaged file's. */
SFX_NORETURN void FailWith(int exitCode, const char *text);
/* FailWith for a text that names its subject: wsprintfA's `format` with
   `subject` in it, made in MessageBuffer. One routine for the many reports
   of a file or folder, so that each costs a call rather than the copy of a
   format and a report. */
SFX_NORETURN void FailWithSubject(int exitCode, const char *format, const char *subject);
/* The same after a box of the caller's own (a question that the user
   answered No), or none: the log's line, the exit code and the unwind. */
SFX_NORETURN void FailAfterBox(int exitCode, const char *text);
SFX_NORETURN void FatalError(const char *text);
SFX_NORETURN void HeaderCorrupt(void);
SFX_NORETURN void ReadError(int code);
SFX_NORETURN void AbortRun(void);
int AskOkCancel(const char *text); /* 1 for OK, 0 for Cancel or Escape */
/* A box owned by MainDialog with the product caption; in silent mode none
   is shown and the answer is the one that keeps or stops (No, Cancel,
   Abort; OK for a box that only tells). */
int ShowBox(const char *text, UINT type);

/* Read-error codes: where a read came short. */
enum {
    READ_ERROR_NAME = 1,
    READ_ERROR_DATA = 2,
    READ_ERROR_LOCAL_NEXT_DISK = 3,
    READ_ERROR_LOCAL = 4,
    READ_ERROR_CENTRAL = 6,
    READ_ERROR_END = 7,
    READ_ERROR_SIGNATURE_NEXT_DISK = 8,
    READ_ERROR_SIGNATURE = 9,
    READ_ERROR_ENCRYPTION_HEADER = 14,
};

extern const char ProductCaption[]; /* "Ombrex Self-Extractor" */
/* The caption of every box and window: ProductCaption, or SfxTitle once
   the strings are read when the header says SFXF_TITLE_EVERYWHERE. */
extern const char *WindowCaption;
extern const char HeaderCorruptText[]; /* plain: needed before the catalogue exists */

#endif
