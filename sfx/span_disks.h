/*
 * span_disks.h -- a spanned set as folders on the host: disk1, disk2, ...
 * each holding that disk's files and, in SPAN_LABEL_FILE, the volume label
 * the disk must carry. `sfx build --span` writes them; `sfx extract`,
 * `sfx test` and `sfx info` read them back with --disks.
 */
#ifndef SFX_TOOL_SPAN_DISKS_H
#define SFX_TOOL_SPAN_DISKS_H

#include "sfx_file.h"
#include "span_layout.h"

#include <ostream>
#include <string>
#include <vector>

/* The file in a disk folder that holds the disk's label, without a line
   end: the file Wine reads a drive's label from, so that a disk folder is a
   Wine drive as it stands; and a dot file, so that copying the folder's
   files onto a floppy leaves it behind. */
extern const char SPAN_LABEL_FILE[];

/* Writes the set into `folder`: disk1, disk2, ... each with its files and
   its label file. Refuses (FAIL_OPTION), before writing, when a disk folder
   of an earlier set is there (the two sets would mix). The folders appear
   only when all of them are written; a failure leaves none behind. */
void WriteSpanSet(const std::vector<SpanDisk> &disks, const std::string &folder);

/* One disk folder named with --disks. */
struct DiskFolder {
    std::string folder;    /* as given */
    std::string label;     /* from its label file, else the set's label for its place */
    bool labelled = false; /* it has a label file */
    int number = -1;       /* the disk number the self-extractor reads from the label; -1 none */
};

/* The folders of --disks with their labels and numbers. A number is read
   from a label by the stub's own ReadDiskNumber, through drive A: of the
   host layer (which is left without drives). A folder without a label file
   counts as the disk of its place in the list. */
std::vector<DiskFolder> ReadDiskFolders(const std::vector<std::string> &folders);

/* The file of disk `number` as the self-extractor opens it: `programName`
   itself on disk 1 with SFXF_SPAN_EXE, else its base name with ".EXE" or
   ".ZIP". */
std::string SpanDiskFileName(const std::string &programName, uint32_t flags, int number);

/* `sfx info --disks`: each disk with its label and files, and the set's
   central directory (on its last disks) checked against the local headers
   it points at on each disk. `report` is the first disk's program. Prints
   to `out`; true when every check passes. */
bool PrintSpanSet(const SfxInspection &report, const std::string &programName,
                  const std::vector<std::string> &folders, std::ostream &out);

#endif
