/*
 * created.h -- what this run created, and the one way the self-extractor
 * deletes a file or starts a program.
 *
 * A name alone proves nothing: the folder the user typed, a file that
 * appeared while an entry was being written, a program that was there
 * before the run, a temporary folder swapped for a link while the program
 * ran all carry names this run also uses. So the run records what it made
 * when it makes it (the --temp folder with its identity, the file of the
 * entry in progress, whether it wrote the program of the run command), and
 * only what is recorded here is ever deleted or started.
 */
#ifndef SFX_CREATED_H
#define SFX_CREATED_H

#include "names.h"

struct CreatedRecord {
    /* The --temp folder this run made, in the encoding of
       UseNamesOfAnyScript (UTF-8 on the NT family, ANSI on the 95 family);
       empty when none was made or it has been removed. Its own buffer:
       DestFolder is what the dialog shows, and may be changed. */
    char tempFolder[UTF8_PATH_SIZE];
    /* The folder as the file system knew it when it was made (NT family):
       its volume and file index tell it from anything put under its name
       since, its final path tells entries below it from those reached
       through a link. tempFinalLength is -1 where there is no final path
       to ask for (before Vista), 0 when it could not be had. */
    BY_HANDLE_FILE_INFORMATION tempIdentity;
    char tempFinalPath[UTF8_PATH_SIZE];
    int tempFinalLength;
    /* The file the current entry is written to, from its creation (always
       a new, exclusive one) until it stands whole under the entry's name;
       empty when there is none. In the encoding of the entry's paths. */
    char unfinishedFile[UTF8_PATH_SIZE];
    /* 1 once this run wrote the program of the run command, whole and
       checked; 0 when no file entry names it, or the file that was there
       was kept. */
    int programWritten;
};
extern CreatedRecord Created;

/* The unfinished file: recorded once made, forgotten once in place,
   deleted when the run unwinds. */
void RecordUnfinishedFile(const char *path);
void ForgetUnfinishedFile(void);
void DeleteUnfinishedFile(void);

/* The stored command is "PROGRAM ARGUMENTS" or "\"PROGRAM\" ARGUMENTS":
   where PROGRAM starts in RunCommandText, and (end_out) the character that
   ends it, a quote or a blank (or the end of the text). */
char *RunProgramStart(char *end_out);

/* 1 when the raw entry name (as checked, before it is joined to the
   folder) is the program of the run command, byte for byte as the builder
   compared them (a '\' of the command standing for the '/' of the name).
   A name the builder could not have matched is no program. */
int IsRunProgram(const char *entryName);

/* Opens the entry at `path` (wide route only) as itself, a link not
   followed, and reads what the file system says of it. The handle lets
   nobody rename or delete the entry while it is held; INVALID_HANDLE_VALUE
   when it cannot be opened or read. */
HANDLE HoldEntry(const char *path, BY_HANDLE_FILE_INFORMATION *info_out);

/* 1 when `info` is of the very folder recorded as made: same volume, same
   file index. */
int IsTempFolder(const BY_HANDLE_FILE_INFORMATION *info);

#endif
