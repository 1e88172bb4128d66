/*
 * stub_walk.h -- what the self-extractor will extract, compared with what
 * ZIP tools list.
 *
 * The stub never reads the central directory: it walks the local headers
 * from archiveStart, one record after the other, and extracts every file
 * entry it meets. An archive can therefore show ZIP tools one thing and
 * the stub another (hidden entries, headers that disagree, a second end
 * record). `sfx info` and `sfx test` walk the file by the walker's own
 * record rules, without extracting, and set that walk beside the central
 * directory.
 */
#ifndef SFX_TOOL_STUB_WALK_H
#define SFX_TOOL_STUB_WALK_H

#include "platform/bytes.h"
#include "zip/zip_archive.h"

#include <string>
#include <vector>

/* One local entry as the walker meets it. */
struct WalkedEntry {
    uint64_t offset;  /* of its signature */
    std::string name; /* as stored */
    uint16_t flags, method;
    uint32_t crc32, compressedSize, uncompressedSize;
};

struct StubWalk {
    std::vector<WalkedEntry> entries;
    uint64_t endRecordAt = 0;     /* the end record that ends the walk */
    bool endsAtDirectory = false; /* a set's walk: ended by a central entry's signature */
    uint64_t directoryAt = 0;     /* that signature */
    std::string stop;             /* why the walk ends before an end record; "" when it does not */
    uint64_t stopAt = 0;          /* where */
};

/* Walks `file` from `archiveStart` as the walker of a set on one disk does:
   signature by signature; a local entry's name checked by the walker's own
   rules in `codePage`, its extra field and compressed data passed over (and
   16 bytes after a data descriptor's flag), a folder's data only when its
   uncompressed size is 0; central entries passed over; the first end
   record ends the walk, any other signature stops it. */
StubWalk WalkLikeTheStub(const Bytes &file, uint64_t archiveStart, unsigned codePage);

/* Every difference between that walk and the central directory as ZIP
   tools read it, one line each, names shown from `codePage`; empty when the
   stub extracts exactly the entries the directory lists, with the same
   names, methods, encryption, CRC-32 and sizes, and ends at the end record
   that the header's `endRecordOffset` names. An end record that trailing
   data hides from ZIP tools is a difference that names the trailing data;
   the directory is still read from it, through `endRecordOffset`. */
std::vector<std::string> CompareWalkWithDirectory(const Bytes &file, uint64_t archiveStart,
                                                  uint64_t endRecordOffset, unsigned codePage);

/* The same for a spanned set, its disks' files joined: walked as the
   walker reads a set (records whole on one disk, the next disk read from
   its start, unknown signatures passed over, the first central entry ends
   the walk), set beside the directory as ZIP tools read a split archive;
   the walk must end at the directory's first entry. Offsets are told as a
   disk and a place in its file. `archiveStart`: where the walk begins in
   disk 1's file. */
std::vector<std::string> CompareSetWalkWithDirectory(const JoinedDisks &set, uint64_t archiveStart,
                                                     unsigned codePage);

#endif
