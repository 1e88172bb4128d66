/*
 * span.cpp -- spanned disk sets.
 *
 * Interim form: a set on one disk. RequestDisk reopens the program's own file
 * and counts the disk; the prompts for further disks and the label checks
 * come with the spanned-set work.
 */
#include "span.h"
#include "../startup/abort.h"
#include "../startup/state.h"

int CurrentDisk;

void RequestDisk(int disk, int useExe)
{
    (void)useExe;
    if (ArchiveFile != HFILE_ERROR && ArchiveFile != 0)
        _lclose(ArchiveFile);
    ArchiveFile = _lopen(ModulePath, OF_READ | OF_SHARE_DENY_WRITE);
    if (ArchiveFile == HFILE_ERROR)
        HeaderCorrupt();
    CurrentDisk = disk;
}
