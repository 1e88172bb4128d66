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

/* The command line's switches, as ParseAutoSwitch reads them. */
enum {
    SWITCH_NONE = 0,
    SWITCH_OTHER = 1, /* a switch that sets no mode: it still stops later ones */
    SWITCH_AUTO = 2,
    SWITCH_NOAUTO = 3,
    SWITCH_SILENT = 4,
    INFO_SWITCH_LENGTH = 5, /* "-info" */
};
struct CommandLineRecord {
    int info;           /* 1: a word "-info" of its own (case as written) */
    int mode;           /* SWITCH_*: the first switch word, '-' or '/', any case */
    const char *folder; /* the folder behind AUTO or SILENT, in the tail; or null */
    int folderRefused;  /* 1: that folder holds a quote, is empty or too long */
};
extern CommandLineRecord CommandLine;

/* Reads the tail into CommandLine, word by word. A switch word starts with
   '-' or '/' and ends at a blank, a quote or the end; "-info" counts as a
   word of its own anywhere, and the first other switch sets the mode:
   AUTO or SILENT (optionally followed by a folder, quoted or running to
   the end of the tail), NOAUTO, or another that sets nothing. Words that
   are no switch are passed over. The folder is terminated in place; the
   rest of the tail stays as it was. */
void ParseAutoSwitch(char *commandTail);

#endif
