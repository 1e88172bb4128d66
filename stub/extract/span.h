/*
 * span.h -- archives spread over several floppy disks. Each disk of a set
 * carries a volume label that begins with "PKBACK#" and holds its number,
 * and one file named like the program with ".EXE" or ".ZIP"; the program
 * asks for each disk in turn and reads the archive on from that file.
 */
#ifndef SFX_SPAN_H
#define SFX_SPAN_H

#include "../platform.h"

enum : u16 {
    NO_DISK = 0xFFFF, /* ReadDiskNumber: no disk, or none with a label of the set */
    LAST_DISK = 0,    /* RequestDisk: the last disk of the set, whatever its number */
};

/* Number of the disk whose file ArchiveFile is: 1 at load, then set by
   every RequestDisk (also by one the user answered with Ignore). */
extern u16 CurrentDisk;

/* The disk number in the label of the drive named by `driveText` ("A:"):
   the first run of digits after the first blank or dot of a label that
   begins with "PKBACK#". NO_DISK when the label cannot be read, lacks the
   prefix, or has no blank or dot with a digit after it. */
u16 ReadDiskNumber(const char *driveText);

/* Makes sure disk `wanted` is in the program's drive, asking the user until
   it is (or until they take the disk there with Ignore), and reopens
   ArchiveFile on it: the program's path with ".EXE" (useExe) or ".ZIP",
   positioned at its start. Returns only then; Abort and Cancel end the run
   (code 2), and a file that cannot be opened is the header-corrupt report. */
void RequestDisk(u16 wanted, int useExe);

/* Passes over `distance` bytes of a spanned archive from the current
   position: what the current disk's file does not hold is passed over on
   the next disks, each brought in with RequestDisk. The caller must be on a
   disk whose file ends where its piece of the archive ends. */
void SkipOnDisks(u32 distance);

#endif
