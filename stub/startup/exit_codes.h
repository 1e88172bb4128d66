/*
 * exit_codes.h -- the numbers the self-extractor ends with, shared with
 * `sfx extract` and `sfx test`, which run the same engine on the host and
 * end with the same number for the same failure.
 *
 * A script that runs `setup.exe -auto` or `-silent` learns from this number
 * alone whether the files are there: 0 only when every entry was extracted
 * (and, with a run command and --wait, the program's own code instead), 10
 * when every entry was extracted or deliberately kept, one or more kept.
 *
 *   0  success
 *   1  bad command line (a folder argument with quotes in it, empty, or too
 *      long); the tool: bad arguments
 *   2  damaged archive: read error, bad CRC, invalid header, unsupported
 *      method, failed self-check, a disk of a set missing
 *   3  an encrypted entry and no password or a wrong one
 *   4  cancelled or aborted by the user (overwrite question, abort question,
 *      a disk prompt, the start-up question, Close before a complete run)
 *   5  a file or folder could not be created or written
 *   6  an entry name refused (unsafe, or too long for the folder)
 *   7  not a complete self-extractor, or one this Windows cannot run
 *   9  the program to run after extraction could not be started, or this
 *      run did not write it (an existing file of its name was kept, or the
 *      command names no file of the archive)
 *  10  every file was unzipped or deliberately kept: one or more existing
 *      files were kept
 */
#ifndef SFX_EXIT_CODES_H
#define SFX_EXIT_CODES_H

#include "../platform.h"

enum SfxExitCode {
    SFX_EXIT_OK = 0,
    SFX_EXIT_BAD_ARGUMENTS = 1,
    SFX_EXIT_DAMAGED = 2,
    SFX_EXIT_PASSWORD = 3,
    SFX_EXIT_CANCELLED = 4,
    SFX_EXIT_WRITE = 5,
    SFX_EXIT_UNSAFE_NAME = 6,
    SFX_EXIT_NOT_SFX = 7,
    SFX_EXIT_RUN_FAILED = 9, /* 8 is the tool's own (sfx test: walk and directory differ) */
    SFX_EXIT_KEPT = 10,      /* every file was unzipped or deliberately kept: one or more
                                existing files were kept */
};

/* What the process ends with so far: set by every failure where it is
   raised (FailWith), by the user's cancel, and by a complete run. */
extern int ExitCode;

#endif
