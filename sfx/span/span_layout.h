/*
 * span_layout.h -- a self-extractor spread over floppy disks: the size of a
 * disk, and the archive cut into one piece per disk so that the
 * self-extractor, which reads each disk's file from its start, meets every
 * record whole.
 *
 * The walk in the self-extractor joins nothing across a disk change: a
 * signature, a local header with its name, extra field and encryption
 * header, or a data descriptor cut in two would be read short. Only entry
 * data flows from one disk to the next (the input stream asks for the next
 * disk when a read comes short). So every record starts on the next disk
 * when it does not fit whole, and the disk before simply ends early.
 *
 * Disk 1 holds the program. Without --span-exe it is SETUP.EXE (the stub
 * and its strings, no archive) beside SETUP.ZIP, the first piece; with it,
 * the first piece lies inside SETUP.EXE behind the stub. A program's last
 * section is padded to the file alignment, and the walk passes over that
 * padding only where it reads signatures, so that piece holds whole entries
 * only and ends before a local header or the central directory. Later disks
 * hold SETUP.ZIP (or SETUP.EXE) pieces read from their first byte.
 *
 * The central directory describes the set the ZIP way (each entry's disk and
 * its local header's offset in that disk's file, the end record's disk
 * counts), and the first piece begins with the spanning signature.
 */
#ifndef SFX_TOOL_SPAN_LAYOUT_H
#define SFX_TOOL_SPAN_LAYOUT_H

#include "builder/streamed_build.h"
#include "image/sfx_file.h"
#include "zip/zip_archive.h"

#include <string>
#include <vector>

/* Labels carry three digits: "PKBACK# 001" to "PKBACK# 999". */
enum { SPAN_DISKS_MAX = 999 };

struct SpanSize {
    uint64_t bytes = 0;   /* the files of one disk take at most this much */
    uint64_t cluster = 1; /* each file takes whole clusters of this size */
};

/* --span SIZE: a number of bytes; a number with K (1,024) or M (1,048,576),
   decimals allowed ("1.5M"); or a floppy format, which names the free space
   of a freshly formatted FAT12 disk of that kind and its cluster size:
   360K, 720K, 1.2M, 1.44M, 2.88M. At most 1 GiB. False, with the reason,
   when the text is none of these. */
bool ParseSpanSize(const std::string &text, SpanSize *size_out, std::string *problem_out);

/* A stretch of a disk's file: bytes made for that disk (the program, a
   central entry or end record patched with its place in the set, the
   section's padding), or a range of the archive file that the set is cut
   from. */
struct SpanPart {
    Bytes made;          /* the bytes, when made for the disk */
    uint64_t at = 0;     /* else where they lie in the archive file */
    uint64_t length = 0; /* the part's size, made or not */
};

struct SpanFile {
    std::string name; /* as the self-extractor opens it, e.g. "SETUP.ZIP" */
    std::vector<SpanPart> parts;
    uint64_t size = 0;      /* the parts' lengths together */
    bool isProgram = false; /* disk 1's program; every other file is a piece of the archive */
};

struct SpanDisk {
    std::string label; /* the volume label the disk must carry */
    std::vector<SpanFile> files;
};

/* "PKBACK# 001" for disk 1. */
std::string SpanDiskLabel(int number);

/* Fails (FAIL_OPTION) when a disk of `size` cannot hold the program that
   `stub` and `settings` make (with `spanExe`, the program and the spanning
   signature); runs before the archive is made. */
void CheckSpanProgramFits(const Bytes &stub, const SfxSettings &settings, const SpanSize &size,
                          bool spanExe);

/* The set cut from the archive that WriteStreamedZip wrote, whose records
   lie where `written` says; the entries hold their final flags and sizes.
   `baseName` is the program's file name without its extension; the files
   are that with ".EXE" and ".ZIP", the extensions in capitals as the
   self-extractor asks for them. SFXF_SPANNED (and with `spanExe`
   SFXF_SPAN_EXE) is added to the settings' flags. Fails (FAIL_OPTION) as
   CheckSpanProgramFits does, when a disk of `size` cannot hold a record, or
   when the set would need more than SPAN_DISKS_MAX disks. */
std::vector<SpanDisk> LayOutSpanSet(const Bytes &stub, const ZipArchive &archive,
                                    const WrittenArchive &written, SfxSettings settings,
                                    const SpanSize &size, bool spanExe,
                                    const std::string &baseName);

#endif
