/*
 * zip_archive.h -- a ZIP archive in memory as the builder handles it: read
 * through its central directory, checked against what the stub can
 * extract, and written again in the one shape the stub's front-to-back
 * walker reads.
 *
 * The walker never consults the central directory, so the archive is
 * rewritten in local-header order with CRC-32 and sizes in every local
 * header; the only data descriptor kept is the 16-byte signed form after an
 * encrypted entry whose password check byte is the time's high byte
 * (dropping flag bit 3 there would make the stub check the CRC's byte).
 */
#ifndef SFX_TOOL_ZIP_ARCHIVE_H
#define SFX_TOOL_ZIP_ARCHIVE_H

#include "bytes.h"

#include <string>
#include <vector>

enum : uint16_t {
    ZIP_FLAG_ENCRYPTED_BIT = 0x0001,
    ZIP_FLAG_DESCRIPTOR_BIT = 0x0008,
    ZIP_FLAG_PATCHED_BIT = 0x0020,           /* patch data: no tool here can apply it */
    ZIP_FLAG_STRONG_ENCRYPTION_BIT = 0x0040, /* PKWARE strong encryption */
    ZIP_FLAG_UTF8_BIT = 0x0800,
    ZIP_FLAG_MASKED_HEADERS_BIT = 0x2000, /* central directory encryption */
    ZIP_METHOD_AES = 99,                  /* WinZip AES: the stub knows only the old cipher */
};

/* One entry: the central directory's view, with the data that follows the
   local header (encryption header included) and nothing after it. */
struct ZipEntry {
    std::string name;           /* as stored, forward slashes; a folder ends in "/" */
    uint16_t versionMadeBy = 0; /* host system in the high byte */
    uint16_t flags = 0;         /* general-purpose flags as they will be written */
    uint16_t method = 0;        /* 0 stored, 8 deflated (others are refused) */
    uint16_t modTime = 0;       /* DOS time of the local header */
    uint16_t modDate = 0;       /* DOS date */
    uint32_t crc32 = 0;         /* of the uncompressed data */
    uint64_t uncompressedSize = 0;
    Bytes localExtra;   /* Zip64 blocks removed */
    Bytes centralExtra; /* Zip64 blocks removed */
    std::string comment;
    uint16_t internalAttributes = 0;
    uint32_t externalAttributes = 0;
    Bytes data; /* compressed bytes; its size is the compressed size */
};

struct ZipArchive {
    std::vector<ZipEntry> entries; /* in the order they are written */
    std::string comment;
};

/* Reads an archive through its end record and central directory, entries
   in local-header order, CRC-32 and sizes taken from the central directory.
   Bytes in front of the archive (another program, an older self-extractor)
   are allowed when the offsets do not count them. Fails on what cannot be
   read or would need Zip64: sizes or counts beyond 32 bits, spanned sets. */
ZipArchive ReadZipArchive(const Bytes &zip);

/* Refuses, with the entry's name, everything the stub cannot extract:
   methods other than stored and deflated, AES and strong encryption,
   empty names, names over MAX_ENTRY_NAME bytes or leaving the destination
   folder, folder entries holding data (the walker would take that data for
   the next record), entry sizes beyond 32 bits, and an empty archive. */
void CheckArchiveForStub(const ZipArchive &archive);

/* Brings flag bit 3 into the shape the walker reads: cleared on plain
   entries (their local header now holds CRC-32 and sizes), kept on
   encrypted ones. */
void NormaliseDescriptors(ZipArchive &archive);

/* Sum of the uncompressed sizes; fails above 32 bits (the meter's scale). */
uint32_t TotalUncompressedSize(const ZipArchive &archive);

/* Writes the archive as if it started at file offset `baseOffset`: every
   local-header offset and the central directory offset count from the
   start of the file, so the whole file reads as a ZIP. Returns the bytes;
   `endRecordOffset_out` gets the end record's offset from `baseOffset`. */
Bytes WriteZipArchive(const ZipArchive &archive, uint64_t baseOffset,
                      uint64_t *endRecordOffset_out);

/* Splits an extra field into blocks and drops the Zip64 ones (id 1).
   A malformed extra field is returned unchanged: the walker passes over it
   by its length and never reads it. */
Bytes DropZip64Blocks(const Bytes &extra);

#endif
