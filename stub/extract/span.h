/*
 * span.h -- archives spread over several floppy disks whose volume labels
 * begin with "PKBACK#".
 */
#ifndef SFX_SPAN_H
#define SFX_SPAN_H

#include "../platform.h"

extern int CurrentDisk; /* number of the disk whose file ArchiveFile is, 1-based */

/* Makes sure disk `disk` is in the drive and reopens ArchiveFile from it,
   named like the program with ".EXE" (useExe) or ".ZIP", at its start. */
void RequestDisk(int disk, int useExe);

#endif
