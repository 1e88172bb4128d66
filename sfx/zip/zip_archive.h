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
 *
 * Reading is zip_read.cpp, the checks zip_check.cpp, the names and extra
 * fields zip_names.cpp, writing zip_write.cpp; the record sizes and
 * signatures they share are zip_layout.h.
 */
#ifndef SFX_TOOL_ZIP_ARCHIVE_H
#define SFX_TOOL_ZIP_ARCHIVE_H

#include "platform/bytes.h"

#include "crypto/zip_aes.h" /* the AES extra block, as the stub reads it */

#include <memory>
#include <string>
#include <vector>

enum : uint16_t {
    ZIP_FLAG_ENCRYPTED_BIT = 0x0001,
    ZIP_FLAG_DESCRIPTOR_BIT = 0x0008,
    ZIP_FLAG_PATCHED_BIT = 0x0020,           /* patch data: no tool here can apply it */
    ZIP_FLAG_STRONG_ENCRYPTION_BIT = 0x0040, /* PKWARE strong encryption */
    ZIP_FLAG_UTF8_BIT = 0x0800,
    ZIP_FLAG_MASKED_HEADERS_BIT = 0x2000, /* central directory encryption */
    ZIP_METHOD_AES = 99,                  /* WinZip AES: the real method is in the 0x9901 block */
};

enum : uint16_t {
    EXTRA_ZIP64_ID = 0x0001,
    EXTRA_UNICODE_PATH_ID = 0x7075, /* Info-ZIP: the name in UTF-8, tied to the stored one */
};

/* One entry: the central directory's view, with the data that follows the
   local header (encryption header included) and nothing after it. */
struct ZipEntry {
    std::string name;           /* the bytes stored; a folder ends in "/" */
    std::string utf8Name;       /* the name as the user reads it; "" when not known */
    uint16_t versionMadeBy = 0; /* host system in the high byte */
    uint16_t flags = 0;         /* general-purpose flags as they will be written */
    uint16_t method = 0;        /* 0 stored, 8 deflated, 14 LZMA (others are refused) */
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
    /* Method 14: the bytes of history its stream needs, its dictionary
       capped at its size (what the stub's window must hold); else 0. */
    uint32_t lzmaWindow = 0;
};

struct ZipArchive {
    std::vector<ZipEntry> entries; /* in the order they are written */
    std::string comment;
    /* `sfx build --utf8`: names that are not ASCII are stored as UTF-8 with
       flag bit 11, and the header tells the stub so (SFXF_UTF8_NAMES) */
    bool utf8Names = false;
};

/* One central directory entry as ZIP tools read it; `entry` holds no data. */
struct DirectoryEntry {
    ZipEntry entry;
    uint64_t compressedSize;
    uint64_t localOffset; /* from the start of the file, bytes in front counted */
};

/* The central directory: where ZIP tools find the archive's entries. */
struct ZipDirectory {
    std::vector<DirectoryEntry> entries; /* in directory order */
    std::string comment;
    uint64_t endRecordAt;  /* the end-of-central-directory record */
    uint64_t directoryAt;  /* the first central entry */
    uint64_t directoryEnd; /* just after the last one */
    uint64_t trailingSize; /* bytes after the end record and its comment */
};

/* Reads the end record (and Zip64 records where it asks for them) and every
   central entry. Bytes in front of the archive (another program, an older
   self-extractor) are allowed when the offsets do not count them. Fails on
   what cannot be read, on spanned sets, on sizes beyond 32 bits, and on a
   directory whose records do not fill exactly the space its end record
   gives (tools that trust the count and tools that trust the size would
   list different entries). The end record is searched for in the last
   64 KiB and 22 bytes (the longest comment); when none is there, `endHintAt` (a
   self-extractor's endRecordOffset; 0 for none) is taken when an end
   record stands there, as Info-ZIP's unzip finds it by searching the whole
   file: `trailingSize` then tells how much follows it. */
ZipDirectory ReadZipDirectory(const Bytes &zip, uint64_t endHintAt = 0);

/* A spanned set's archive as one buffer: the files of its disks joined end
   to end, as ZIP tools join a split archive. */
struct JoinedDisks {
    Bytes bytes;
    std::vector<uint64_t> starts; /* where disk n + 1's file begins in `bytes`; starts[0] is 0 */
};

/* Reads a spanned set's central directory as ZIP tools read a split
   archive: the end record on the last disk, which must count the set's
   disks; the directory from the disk and offset it names; each entry's
   local header on its own disk, at an offset into that disk's file. The
   result's offsets count in `set.bytes`. The refusals of ReadZipDirectory
   hold, except that disk numbers must name disks of the set; the directory
   must end where the end record begins, and Zip64 records are refused. */
ZipDirectory ReadSpannedZipDirectory(const JoinedDisks &set);

/* Reads an archive through its central directory, entries in local-header
   order, CRC-32 and sizes taken from the central directory, names in UTF-8
   by the ZIP rules (ZipNameInUtf8). Refuses an archive that the
   self-extractor's front-to-back walk would read differently from other
   tools: central entries sharing a local entry, data ranges that overlap
   each other or the directory, local and central headers that disagree on
   the name, method, flags 0, 3 and 11, CRC-32 or sizes, and data
   descriptors that disagree with the directory. */
ZipArchive ReadZipArchive(const Bytes &zip);

/* Where an entry's data lies in the file it was read from. */
struct ZipDataRange {
    uint64_t at;
    uint64_t size;
};

/* The same reading and refusals on the file at `path` (of `size` bytes, at
   most SFX_FILE_SIZE_MAX), a window at a time: the entries come without
   their data, which `ranges_out` locates, one range per entry. */
ZipArchive ReadZipFileEntries(const std::string &path, uint64_t size,
                              std::vector<ZipDataRange> *ranges_out);

/* The name of an entry in UTF-8 by the ZIP rules: the stored bytes when
   flag bit 11 is set; else the Info-ZIP Unicode path field (central extra
   first, then local) when its CRC-32 matches the stored name; else the
   stored bytes read in code page 437 -- unless they are UTF-8 already:
   Info-ZIP's zip and the jar tools on Linux store UTF-8 names without the
   flag, and a DOS name whose box-drawing and Greek letters happen to form
   UTF-8 sequences does not occur in practice. */
std::string ZipNameInUtf8(uint16_t flags, const std::string &stored, const Bytes &centralExtra,
                          const Bytes &localExtra);

/* Stores every name as the stub will read it: the UTF-8 name in `codePage`,
   flag bit 11 cleared, and, for a name that is not plain ASCII, a Unicode
   path field holding the UTF-8 name in both extra fields, so that ZIP tools
   still show it right. Fails (FAIL_NAME) with the name when a character
   has no bytes in the code page, and in a double-byte code page when a
   character's bytes hold "\\" or "/", which the stub, reading names byte
   by byte, would take for a separator. With archive.utf8Names a name that
   is not plain ASCII is stored as UTF-8 instead, with flag bit 11 and no
   Unicode path field (the name itself is the Unicode one). */
void StoreNamesInCodePage(ZipArchive &archive, unsigned codePage);

/* Fails (FAIL_UNSUPPORTED) when a self-extractor cannot hold `count`
   entries: at most 65,534, since an end record counting 0xFFFF sends ZIP
   tools to Zip64 records. */
void CheckEntryCount(uint64_t count);

/* Refuses, with the entry's name, everything the stub cannot extract:
   methods other than stored and deflated, AES and strong encryption, names
   the walker refuses in `codePage` (StubNameProblem; FAIL_NAME), folder
   entries holding data (the walker would take that data for the next
   record), entry sizes beyond 32 bits, too many entries, and an empty
   archive. An entry's data is entry.data, or where `dataInFile` says for
   the entries it covers (the data left in a ZIP input). */
void CheckArchiveForStub(const ZipArchive &archive, unsigned codePage,
                         const std::vector<ZipDataRange> &dataInFile = {});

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

/* The records of WriteZipArchive one at a time, for an archive written as
   its entries' data arrives: the local header and what follows the data
   (the 16-byte descriptor of an encrypted entry with flag bit 3, else
   nothing) for `dataSize` bytes of entry data; the central entry; the end
   record, which fails on a directory past 4 GiB, too many entries or too
   long a comment. */
Bytes LocalHeaderOf(const ZipEntry &entry, uint64_t dataSize);
Bytes DataTrailerOf(const ZipEntry &entry, uint64_t dataSize);
Bytes CentralHeaderOf(const ZipEntry &entry, uint64_t dataSize, uint64_t localOffset);
Bytes EndRecordOf(uint64_t entryCount, uint64_t directoryOffset, uint64_t directorySize,
                  const std::string &comment);

/* The check of an unencrypted entry's data as it is copied from a ZIP
   input: a deflated entry is inflated into a small window that is dropped
   again, so the copy keeps its bounded memory; the bytes it gives are
   counted and run through the CRC-32. Without it a damaged input would be
   packed as it is and fail only on the user's machine. */
struct EntryDataCheck;
using DataCheck = std::unique_ptr<EntryDataCheck, void (*)(EntryDataCheck *)>;

/* Starts the check of `entry` (stored or deflated); `where` opens every
   message (the input's name). */
DataCheck StartDataCheck(const ZipEntry &entry, const std::string &where);

/* Takes the next slice of the entry's data. Fails (FAIL_INPUT, "damaged
   ZIP archive", naming the entry) as soon as the deflate data is broken
   or gives more bytes than the entry's uncompressed size. */
void CheckDataSlice(EntryDataCheck &check, const uint8_t *data, size_t size);

/* After the last slice: fails (FAIL_INPUT) when the deflate stream was
   cut short, or the size or CRC-32 of what it gave differs from the
   entry's. Bytes after the end of the deflate stream are let be: the
   self-extractor passes over them by the compressed size, as ZIP tools
   do. */
void FinishDataCheck(EntryDataCheck &check);

/* Fails (FAIL_UNSUPPORTED) on an offset past what 32-bit ZIP fields hold. */
void CheckZipOffset(uint64_t offset);

/* Splits an extra field into blocks and drops those with id `id`. A
   malformed extra field is returned unchanged: the walker passes over it by
   its length and never reads it. */
Bytes DropExtraBlocks(const Bytes &extra, uint16_t id);
Bytes DropZip64Blocks(const Bytes &extra); /* id 1 */

/* The payload of the first block with id `id`; false when there is none. */
bool FindExtraBlock(const Bytes &extra, uint16_t id, Bytes *payload_out);

/* The 0x9901 block of a WinZip AES entry (local extra first); false when
   there is none of 7 bytes. */
bool AesExtraOf(const ZipEntry &entry, AesExtraRecord *extra_out);

/* True for an AES-encrypted entry (method 99 with the encryption flag). */
bool IsAesEntry(const ZipEntry &entry);

/* "entry \"name\"" for messages, with the UTF-8 name when it is known. */
std::string EntryLabel(const ZipEntry &entry);

#endif
