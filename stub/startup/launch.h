/*
 * launch.h -- what happens after a complete extraction when the builder
 * asked for it: the program of the run command is started in the
 * extraction folder, maybe waited for, and a temporary extraction folder
 * is removed again.
 */
#ifndef SFX_LAUNCH_H
#define SFX_LAUNCH_H

#include "../platform.h"

enum {
    TEMP_FOLDER_TRIES = 64,      /* names tried before the temporary folder is given up */
    TEMP_NAME_LENGTH = 11,       /* "OSX" and eight hex digits */
    CANT_START_TEXT_SIZE = 1024, /* wsprintfA's own limit */
    START_REASON_SIZE = 256,     /* the system's text for the failure */
};

/* Makes a new folder under the system's temporary folder (names.h:
   TempFolderPath), with a name that did not exist before (the create fails
   on an existing one), puts its path into DestFolder (ANSI, or UTF-8 with
   FolderIsUtf8 where the code page cannot name it) and records it in
   Created with its identity, taken through the wide calls. NameIsUtf8 is
   left as FolderIsUtf8. A failure is the fatal report "Could not create
   folder", exit code 5. */
void MakeTempFolder(void);

/* Removes the folder that MakeTempFolder recorded and everything in it, as
   far as it can; nothing when none was made, or when its path now leads to
   anything but that very folder. A link, junction or other reparse point
   inside is removed itself and never entered, a link that the system
   cannot remove without touching its target is left, with the folder, and
   so is a read-only file with other names. A removal that something still
   holds (the folder itself) is tried again for a moment. */
void RemoveTempFolder(void);

/* Starts the run command's program with DestFolder as its working folder:
   the program's full path quoted, then the arguments as stored (through
   the wide calls when the folder is UTF-8). Only a
   program this run wrote (Created.programWritten) is started; any other
   is reported as one that cannot start, with "Access is denied". When
   Windows asks for elevation (the program's manifest requires
   administrator rights, this program has none), it is started through the
   shell, which asks for it. A program that cannot start is named in a box
   with the system's reason; ExitCode becomes SFX_EXIT_RUN_FAILED. With
   SFXF_RUN_WAIT or SFXF_RUN_TEMP the call waits for the program to end and
   ExitCode becomes its exit code. */
void StartRunCommand(void);

#endif
