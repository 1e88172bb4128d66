/*
 * span.cpp -- spanned disk sets: which disk is in the drive, the prompts
 * that ask for another one, and the reopening of ArchiveFile on it.
 *
 * A disk is known by its volume label alone ("PKBACK# 001" is disk 1);
 * nothing on the disk is read to check it. The user can always take the
 * disk in the drive as the wanted one (Ignore), which is what lets a set
 * copied to a drive without such labels still be read.
 *
 * The prompts are modal message boxes shown in the middle of a run; every
 * refusal (Abort, Cancel) ends the run through the AbortPoint, so the
 * callers see RequestDisk return only with the new file open.
 */
#include "span.h"
#include "../startup/abort.h"
#include "../startup/catalogue.h"
#include "../startup/state.h"

enum {
    SHARE_DENY_WRITE = 0x20, /* OF_READ | OF_SHARE_DENY_WRITE */
    LABEL_SIZE = 32,         /* volume label buffer, NUL included */
    DRIVE_TEXT_SIZE = 3,     /* "A:" and a NUL */
    ROOT_TEXT_SIZE = 4,      /* "A:\" and a NUL */
    EXTENSION_SIZE = 5,      /* ".EXE" or ".ZIP" and a NUL */
    LABEL_PREFIX_LENGTH = 7, /* "PKBACK#" */
};

static const char LabelPrefix[] = "PKBACK#";
static const char ExeExtension[] = ".EXE";
static const char ZipExtension[] = ".ZIP";
static_assert(sizeof LabelPrefix == LABEL_PREFIX_LENGTH + 1, "prefix length");
static_assert(sizeof ExeExtension == EXTENSION_SIZE && sizeof ZipExtension == EXTENSION_SIZE,
              "extension size");

u16 CurrentDisk = 1;

/* ---------------------------------------------------------------- labels */

static int IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

u16 ReadDiskNumber(const char *driveText)
{
    /* The volume functions want the root with its backslash: "A:" alone
       names the drive's current folder, which is no root when the program
       was started from a folder on the disk. */
    char root[ROOT_TEXT_SIZE];
    lstrcpyA(root, driveText);
    lstrcatA(root, "\\");
    char label[LABEL_SIZE];
    MemFill(label, 0, sizeof label);
    if (!GetVolumeInformationA(root, label, LABEL_SIZE, 0, 0, 0, 0, 0))
        return NO_DISK;
    label[LABEL_SIZE - 1] = 0;
    if (MemCompare(label, LabelPrefix, LABEL_PREFIX_LENGTH) != 0)
        return NO_DISK;
    /* The number follows the first blank or dot: "PKBACK# 001", "PKBACK#.3".
       "PKBACK#1" has none, and a label with no digit behind it (the search
       stops at its end) names no disk either. */
    const char *p = label;
    while (*p && *p != ' ' && *p != '.')
        p++;
    while (*p && !IsDigit(*p))
        p++;
    if (!*p)
        return NO_DISK;
    u16 number = 0;
    for (; IsDigit(*p); p++)
        number = (u16)(number * 10 + (*p - '0'));
    return number;
}

/* ---------------------------------------------------------------- prompts */

/* No disk with a label of the set: Abort ends the run, Ignore takes the
   disk in the drive as `wanted`, Retry reads the label again. A box that
   could not be shown (0) ends the run like Abort: reading the label again
   would repeat for ever, with nobody asked to change the disk. Returns the
   number to go on with. */
static u16 AskForAnyDisk(const char *driveText, u16 wanted)
{
    u16 number = ReadDiskNumber(driveText);
    while (number == NO_DISK) {
        wsprintfA(MessageBuffer, CatalogueText(MSG_WRONG_DISK), (int)wanted);
        int answer = ShowBox(MessageBuffer, MB_ICONQUESTION | MB_ABORTRETRYIGNORE);
        if (answer == IDABORT || answer == 0)
            AbortRun();
        if (answer == IDIGNORE)
            return wanted;
        number = ReadDiskNumber(driveText);
    }
    return number;
}

/* The file of the current disk: the program's path with its extension
   replaced, or appended when its last component has none. The buffer holds
   PATH_BUFFER_SIZE + EXTENSION_SIZE bytes; a path that long cannot be
   opened, which the caller reports. */
static void MakeDiskFilePath(char *path, int useExe)
{
    lstrcpyA(path, ModulePath);
    char *end = path + lstrlenA(path);
    char *dot = end;
    for (char *p = end; p > path; p--) {
        char c = p[-1];
        if (c == '\\' || c == '/' || c == ':')
            break;
        if (c == '.') {
            dot = p - 1;
            break;
        }
    }
    lstrcpyA(dot, useExe ? ExeExtension : ZipExtension);
}

void RequestDisk(u16 wanted, int useExe)
{
    if (ArchiveFile != HFILE_ERROR && ArchiveFile != 0)
        _lclose(ArchiveFile);
    ArchiveFile = HFILE_ERROR;

    char driveText[DRIVE_TEXT_SIZE] = {ModulePath[0], ':', 0};
    for (;;) {
        CurrentDisk = AskForAnyDisk(driveText, wanted);
        if (CurrentDisk == wanted)
            break;
        if (wanted == LAST_DISK)
            wsprintfA(MessageBuffer, CatalogueText(MSG_INSERT_LAST_DISK), driveText);
        else
            wsprintfA(MessageBuffer, CatalogueText(MSG_INSERT_DISK), (int)wanted, driveText);
        if (!AskOkCancel(MessageBuffer))
            AbortRun();
    }

    char path[PATH_BUFFER_SIZE + EXTENSION_SIZE];
    MakeDiskFilePath(path, useExe);
    ArchiveFile = _lopen(path, SHARE_DENY_WRITE);
    if (ArchiveFile == HFILE_ERROR)
        HeaderCorrupt();
}

/* ---------------------------------------------------------------- skipping */

void SkipOnDisks(u32 distance)
{
    while (distance > 0) {
        LONG at = _llseek(ArchiveFile, 0, FILE_CURRENT);
        LONG end = _llseek(ArchiveFile, 0, FILE_END);
        u32 left = at >= 0 && end > at ? (u32)(end - at) : 0;
        if (distance <= left) {
            _llseek(ArchiveFile, at + (LONG)distance, FILE_BEGIN);
            return;
        }
        distance -= left;
        RequestDisk((u16)(CurrentDisk + 1), SpanExe);
    }
}
