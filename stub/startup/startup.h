/*
 * startup.h -- the program's spine: the start-up routine that prepares all
 * process-wide state, validates the file, answers the command line, runs the
 * main dialog and releases everything again. SfxMain lives in main.cpp;
 * the window-free steps (SfxInit, SfxRelease, SfxCleanUp) in init.cpp,
 * which the host tool runs too.
 */
#ifndef SFX_STARTUP_H
#define SFX_STARTUP_H

#include "../platform.h"

/* Runs the whole program on the writable command tail (the text behind the
   program name, which ParseAutoSwitch changes in place). Returns the exit
   code (exit_codes.h). */
int SfxMain(HINSTANCE instance, char *commandTail);

/* Signatures, CRC table, own file, stub check, buffers, catalogue, settings
   strings and the end-record check. Returns only when all of it succeeded;
   every failure ends through the AbortPoint. */
void SfxInit(void);

/* Writes the letter P in front of each stored tail: the five ZIP signatures
   exist only in memory, never whole in the stub's bytes. */
void AssembleSignatures(void);

/* Frees the inflate engine's tables, SlideWindow and the two I/O blocks,
   closes ArchiveFile and OutputFile; each only when present. Safe to call
   twice. */
void SfxRelease(void);

/* The clean-up at the end of SfxMain: SfxRelease, the text buffers, the
   catalogue and the shell library. Safe to call twice. */
void SfxCleanUp(void);

/* The command line's switches, as ParseAutoSwitch reads them (command_line.cpp). */
enum {
    SWITCH_NONE = 0,
    SWITCH_AUTO = 1,
    SWITCH_NOAUTO = 2,
    SWITCH_SILENT = 3,
    SWITCH_INFO = 4,
    SWITCH_OVERWRITE = 5,
    SWITCH_KEEP = 6,
    SWITCH_LOG = 7,
    SWITCH_HELP = 8, /* /?, -h, --help */
    SWITCH_UNKNOWN = 9,
};
struct CommandLineRecord {
    int info;            /* 1: -info */
    int help;            /* 1: /?, -?, -h or --help */
    int mode;            /* SWITCH_AUTO, _NOAUTO or _SILENT: the first of them; or SWITCH_NONE */
    int policy;          /* SWITCH_OVERWRITE or _KEEP: the last of them; or SWITCH_NONE */
    const char *folder;  /* the folder argument, terminated in the tail; or null */
    int folderRefused;   /* 1: that folder holds a quote, is empty or too long */
    const char *log;     /* the file of -log, terminated in the tail; or null */
    const char *unknown; /* the first word that starts like a switch and is none (or
                            -log without its file), NOT terminated; or null */
    i32 unknownLength;   /* its length in bytes */
    int needsValue;      /* 1: that word is -log, its file missing or refused */
};
extern CommandLineRecord CommandLine;

/* Reads the tail into CommandLine, word by word (the grammar is at the top
   of command_line.cpp). Switches start with '-' or '/' and are read in any
   case; blanks and tabs separate words and never belong to the folder's
   ends; the first word that is no switch is the folder, quoted or running
   up to the next switch. Values are terminated in place; nothing is shown. */
void ParseAutoSwitch(char *commandTail);

/* Replaces every %NAME% in folder (PATH_BUFFER_SIZE bytes) with the
   variable's value (folder_variables.cpp). 1 when done; 0 after a box that
   names a variable that is not set, or says the result is too long. */
int ExpandFolderVariables(char *folder);

#endif
