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
   program name, which ParseAutoSwitch changes in place). Always 0. */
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

/* Looks at the first '-' or '/' switch of the tail: AUTO (optionally
   followed by a folder, copied into DestFolder and cut to fit) or NOAUTO. */
void ParseAutoSwitch(char *commandTail);

#endif
