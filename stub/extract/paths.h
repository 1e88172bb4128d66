/*
 * paths.h -- entry names into destination paths, folder creation, and the
 * small path-text helpers that start-up and the UI share.
 */
#ifndef SFX_PATHS_H
#define SFX_PATHS_H

#include "../platform.h"
#include "zip_records.h"

enum {
    WORK_PATH_SIZE = 520,
    /* The longest full path the ANSI file functions take: MAX_PATH (260)
       less the NUL; in bytes of UTF-8 on the wide route, never fewer than
       the units the wide calls count. */
    MAX_FULL_PATH = 259,
};

extern char EntryPath[ENTRY_PATH_SIZE]; /* the entry name as read, then the full path */

/* The refusals' plain texts (the catalogue has none), each with a %s for
   the name; each refusal ends the run with SFX_EXIT_UNSAFE_NAME. */
extern const char UnsafeNameText[];
extern const char PathTooLongText[];

/* An entry name is refused before anything of it is made when it could land
   outside the destination folder or name what Windows cannot create: a ".."
   level, a drive, a server or device path, a ":" (drive or data stream), a
   reserved device name as a level, a level ending in a dot or a blank (other
   than a lone "."), an empty level, one of < > " | ? *, or a control
   character. One leading separator is allowed (it is dropped when joining). */
int IsSafeEntryName(const char *name);
/* The same rules for a name that is UTF-8, which must also be valid UTF-8
   (names.h: DecodeUtf8). */
int IsSafeUtf8EntryName(const char *name);
/* True when a path the user gave (the file of -log) could open a device
   rather than a file: "\\.\" in front, a '?' ("\\?\", "\??\" reach
   the whole device namespace), or any level, also one ended by ':', that
   names a device as an entry name's may not. */
int IsDevicePath(const char *path);
/* On EntryPath, read as nameLength raw bytes; fatal with the name when it
   holds a NUL or is unsafe. A UTF-8 name (NameIsUtf8) is turned into ANSI
   on the 95 family, and refused when it cannot be exactly. */
void CheckEntryName(u32 nameLength);
/* Under a UTF-8 destination folder (FolderIsUtf8), an ANSI name that has
   passed CheckEntryName as ANSI bytes becomes UTF-8 in EntryPath, and
   NameIsUtf8 is set: paths join in one encoding. Fatal when the name is
   no valid text of the code page or too long as UTF-8. */
void TakeNameInFolderEncoding(void);

void JoinEntryPath(void); /* fatal when the joined path would not fit MAX_PATH */
void MakeFolders(void);   /* returns only on success */
int IsValidDrive(const char *path);
int PathExists(const char *path, int *isFolder_out); /* isFolder_out may be null */
int CreateFolder(const char *path);
char *FileNamePart(char *text);
void AppendSeparator(char *text);
void TrimSeparator(char *text);
int HasDbcsSeparator(const char *text);
void UseTrueFileName(char *path);

#endif
