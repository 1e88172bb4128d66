/*
 * span_disks.h -- a spanned set as folders on the host: disk1, disk2, ...
 * each holding that disk's files and, in SPAN_LABEL_FILE, the volume label
 * the disk must carry. `sfx build --span` writes them; `sfx extract`,
 * `sfx test` and `sfx info` read them back with --disks.
 */
#ifndef SFX_TOOL_SPAN_DISKS_H
#define SFX_TOOL_SPAN_DISKS_H

#include "image/sfx_file.h"
#include "span/span_layout.h"

#include <ostream>
#include <string>
#include <vector>

/* The file in a disk folder that holds the disk's label, without a line
   end: the file Wine reads a drive's label from, so that a disk folder is a
   Wine drive as it stands; and a dot file, so that copying the folder's
   files onto a floppy leaves it behind. */
extern const char SPAN_LABEL_FILE[];

/* Writing a set: refused (FAIL_OPTION), before anything is made, when a
   disk folder of an earlier set is in `folder` (the two sets would mix).
   The set is made in a hidden folder inside `folder` (the staging
   folder, which MakeSpanStaging creates and the caller removes, on
   success and on failure): the archive file first, then disk1, disk2,
   ... each with its files and its label file, written by WriteSpanDisks
   with the ranges of their parts copied from the archive file at
   `archivePath`; PlaceSpanDisks then moves them into `folder`, all of
   them or, on a failure, none. */
void RefuseEarlierSet(const std::string &folder);
std::string MakeSpanStaging(const std::string &folder);
void WriteSpanDisks(const std::vector<SpanDisk> &disks, const std::string &staging,
                    const std::string &archivePath);
void PlaceSpanDisks(size_t count, const std::string &staging, const std::string &folder);

/* One disk folder named with --disks. */
struct DiskFolder {
    std::string folder;       /* as given */
    std::string label;        /* from its label file, else the set's label for its place */
    bool labelled = false;    /* it has a label file */
    int number = -1;          /* the disk number the self-extractor reads from the label; -1 none */
    std::string labelProblem; /* why the label file cannot be read (not a regular file), or "" */
};

/* The folders of --disks with their labels and numbers. A number is read
   from a label by the stub's own ReadDiskNumber, through drive A: of the
   host layer (which is left without drives). A folder without a label file
   counts as the disk of its place in the list. A label file is read only
   when it is a regular file (no link, FIFO or device), and only its first
   SPAN_LABEL_READ_MAX bytes. */
enum { SPAN_LABEL_READ_MAX = 64 }; /* twice the 32 bytes of the stub's label buffer */
std::vector<DiskFolder> ReadDiskFolders(const std::vector<std::string> &folders);

/* The file of disk `number` as the self-extractor opens it: `programName`
   itself on disk 1 with SFXF_SPAN_EXE, else its base name with ".EXE" or
   ".ZIP". */
std::string SpanDiskFileName(const std::string &programName, uint32_t flags, int number);

/* A set checked as `sfx info --disks` and `sfx test --disks` check it. */
struct SpanSetCheck {
    std::vector<std::string> disks;       /* one line per disk read: number, folder, label, file */
    std::vector<std::string> problems;    /* labels, missing disks or files: no walk was made */
    bool walked = false;                  /* every disk was read and walked */
    bool directoryRead = false;           /* ZIP tools read the set's central directory */
    uint64_t entries = 0;                 /* the entries it lists */
    std::vector<std::string> differences; /* the walk against the directory, one line each */
};

/* Reads the archive file of every disk in `folders` (the program
   `programName` with header `flags` on disk 1) and compares the stub's
   walk over them with the set's central directory (CompareSetWalkWithDirectory);
   `archiveStart` is the header's. */
SpanSetCheck CheckSpanSet(const std::string &programName, uint32_t flags, uint32_t archiveStart,
                          const std::vector<std::string> &folders, unsigned codePage);

/* `sfx info --disks`: each disk with its label and file, the entries the
   set lists, and whether the set passed; with `disksGiven` false, how to
   check it. The walk's differences are printed with the other checks.
   True when the set passed (or was not given). */
bool PrintSpanSet(const SpanSetCheck &check, bool disksGiven, std::ostream &out);

#endif
