/*
 * names.h -- entry names stored as UTF-8: the strict decoder, the
 * conversions to the ANSI code page, and the file-system calls that take a
 * path in the current entry's encoding; also the calls of a folder walk
 * that must reach names in every script (the temporary folder's removal).
 */
#ifndef SFX_NAMES_H
#define SFX_NAMES_H

#include "../platform.h"

enum {
    /* UTF-16 units of a path for the wide calls, the NUL included. */
    WIDE_PATH_SIZE = MAX_PATH,
    /* A wide path as UTF-8: at most three bytes per UTF-16 unit (a
       surrogate pair, two units, is four bytes), and a NUL. */
    UTF8_PATH_SIZE = 3 * WIDE_PATH_SIZE + 1,
};

/* 1 while the current entry's name, and every path built from it, is
   UTF-8: the header allows UTF-8 names and the entry sets flag bit 11.
   The file-system calls below then take the wide route. 0 outside a run
   and on the 95 family once the name has been turned into ANSI. */
extern int NameIsUtf8;
/* 1 when DestFolder holds UTF-8: --temp on the NT family under a TEMP
   that the ANSI code page cannot name (TempFolderPath). Every path of the
   run is UTF-8 then, the names of archives without UTF-8 names included
   (TakeNameInFolderEncoding), and the program starts through the wide
   calls. 0 otherwise, and always on the 95 family. */
extern int FolderIsUtf8;
extern const char KernelLibraryName[]; /* "KERNEL32", for run-time look-ups */

/* 1 when the current LocalEntryHeader's name is UTF-8 by the header's flag
   and the entry's bit 11, whatever NameIsUtf8 has become since. */
int EntryNameIsUtf8(void);

/* Decodes NUL-terminated UTF-8 into UTF-16 with a NUL, refusing overlong
   forms, surrogates, code points past U+10FFFF, stray continuation bytes
   and cut sequences. The number of units without the NUL, or -1 when the
   text is no such UTF-8 or needs more than wideSize units with the NUL. */
int DecodeUtf8(const char *text, WCHAR *wide_out, int wideSize);
/* The step from one character of valid UTF-8 to the next. */
const char *NextUtf8Char(const char *text);

/* 0 on the 95 family, which has no wide file calls. */
int HasWideFileCalls(void);
/* On the 95 family: EntryPath, a valid UTF-8 name, rewritten in the ANSI
   code page. 0, leaving it unchanged, when a character has no exact
   equivalent there. */
int ConvertNameToAnsi(void);
/* `text` as the ANSI calls can show it: unchanged unless NameIsUtf8, else
   converted for display only, each character without an exact equivalent
   (or not valid UTF-8) shown as "?". The result lives until the next call. */
const char *DisplayName(const char *text);
/* DestFolder in the encoding of the current entry's paths; null when its
   UTF-8 form does not fit. */
const char *FolderForNames(void);
/* ANSI text, in place, as UTF-8 of fewer than `size` bytes (NT family
   only): 1. Else the text stays unchanged: -1 when it is no valid text of
   the code page (a double-byte character cut short), 0 when its UTF-8 form
   does not fit. */
int ConvertAnsiToUtf8(char *text, int size);

/* The calls that a path of the current entry meets, on the wide route
   while NameIsUtf8, else the ANSI calls of old. */
int ProbeUtf8Path(const char *path, int *isFolder_out); /* as PathExists */
/* CreateDirectory with `security` (may be null) on either route. */
int CreateNamedFolder(const char *path, SECURITY_ATTRIBUTES *security);
/* A new file, opened for reading and writing, made only when no entry of
   that name exists: one that does fails the call with ERROR_FILE_EXISTS,
   and stays as it is. (CREATE_NEW; the handle serves the _l calls.) */
HFILE CreateNewNamedFile(const char *path);
/* MoveFileEx, replacing, the move written through to the disk before it
   returns; the NT family only. */
BOOL ReplaceNamedFile(const char *from, const char *to);
/* Moves a file to a name that must be free, written through on NT (the
   95 family has only the plain move). */
BOOL MoveNamedFile(const char *from, const char *to);
BOOL DeleteNamedFile(const char *path);

/* The system's temporary folder, ending in a separator, as a path of
   fewer than `size` bytes that the byte-wise path code can take: ANSI
   (GetTempPathA's on the 95 family; GetTempPathW's on the NT family where
   the code page holds it exactly, without a double-byte character that
   carries a separator byte), else on the NT family its UTF-8 form, and
   FolderIsUtf8 set. A short (8.3) form is no way out: a volume may keep
   none. 0 when there is no such path. */
int TempFolderPath(char *path_out, int size);

/* Switches the calls above to the paths of a folder walk that takes every
   name the file system has: UTF-8 through the wide calls on the NT family,
   ANSI on the 95 family (which has nothing but ANSI names). */
void UseNamesOfAnyScript(void);

/* One entry of a folder as the find calls report it, its name in the
   encoding of the paths. */
struct FoundName {
    DWORD attributes;
    char name[UTF8_PATH_SIZE]; /* empty when it has no form in that encoding */
};
HANDLE FindFirstName(const char *pattern, FoundName *found_out); /* FindClose ends it */
BOOL FindNextName(HANDLE find, FoundName *found_out);
BOOL RemoveNamedFolder(const char *path);     /* as RemoveDirectoryA */
BOOL MakeNamedFileWritable(const char *path); /* read-only attribute off */

/* The entry at `path` opened as itself (a link not followed, a folder
   too) for reading its attributes, shared as `share` says; on the wide
   route only, else INVALID_HANDLE_VALUE. */
HANDLE OpenNamedEntry(const char *path, DWORD share);

/* The path by which the file system names the entry at `path`, opened as
   itself (a link not followed), as UTF-8 into name_out (UTF8_PATH_SIZE):
   its length, 0 when the system cannot say, or -1 when there is no call to
   ask (before Vista, which has no links to files, and off the wide route). */
int QueryFinalName(const char *path, char *name_out);

#endif
