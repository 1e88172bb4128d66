/*
 * zip_archive.cpp -- reading an archive through its central directory,
 * checking it against the stub's limits and writing it in local-header
 * order with every local header complete.
 *
 * An archive is read from a buffer, or from its file a window at a time
 * with its entries' data left where it is (the build copies it straight
 * to the output). Nothing is copied before every entry's range has been
 * checked, so the copies never add up to more than the input.
 */
#include "zip/zip_archive.h"
#include "platform/codepage.h"
#include "zip/stub_names.h"
#include "zip/stub_records.h"

#include "platform/system.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <zlib.h>

/* ---------------------------------------------------------------------
 * Record layouts (offsets from each record's signature)
 * --------------------------------------------------------------------- */

enum : uint32_t {
    SIG_LOCAL = 0x04034b50,
    SIG_CENTRAL = 0x02014b50,
    SIG_END = 0x06054b50,
    SIG_DESCRIPTOR = 0x08074b50,
    SIG_ZIP64_END = 0x06064b50,
    SIG_ZIP64_LOCATOR = 0x07064b50,
};

enum {
    LOCAL_FIXED_SIZE = 30,   /* signature + LocalEntryRecord */
    CENTRAL_FIXED_SIZE = 46, /* signature + CentralEntryRecord */
    END_FIXED_SIZE = 22,     /* signature + EndRecord */
    END_COMMENT_MAX = 0xFFFF,
    ZIP64_LOCATOR_SIZE = 20,
    VERSION_STORED = 10,          /* version needed: stored, plain */
    VERSION_DEFLATE = 20,         /* deflate, traditional encryption, folders */
    ENCRYPTION_HEADER_BYTES = 12, /* in front of every encrypted entry's data */
};

static const uint32_t ZIP32_SATURATED = 0xFFFFFFFF; /* "look in the Zip64 records" */
static const uint16_t ZIP16_SATURATED = 0xFFFF;

/* ---------------------------------------------------------------------
 * Extra fields
 * --------------------------------------------------------------------- */

/* Calls `visit(id, payload offset, payload size)` for each block; false
   when the field does not split into whole blocks. */
template <typename Visit> static bool ForEachExtraBlock(const Bytes &extra, Visit visit)
{
    size_t at = 0;
    while (at + 4 <= extra.size()) {
        uint16_t id = uint16_t(extra[at] | extra[at + 1] << 8);
        size_t size = size_t(extra[at + 2] | extra[at + 3] << 8);
        if (at + 4 + size > extra.size())
            return false;
        if (!visit(id, at + 4, size))
            return true;
        at += 4 + size;
    }
    return at == extra.size();
}

Bytes DropExtraBlocks(const Bytes &extra, uint16_t id)
{
    Bytes kept;
    bool whole = ForEachExtraBlock(extra, [&](uint16_t blockId, size_t at, size_t size) {
        if (blockId != id)
            kept.insert(kept.end(), extra.begin() + at - 4, extra.begin() + at + size);
        return true;
    });
    return whole ? kept : extra;
}

Bytes DropZip64Blocks(const Bytes &extra)
{
    return DropExtraBlocks(extra, EXTRA_ZIP64_ID);
}

bool FindExtraBlock(const Bytes &extra, uint16_t id, Bytes *payload_out)
{
    bool found = false;
    ForEachExtraBlock(extra, [&](uint16_t blockId, size_t at, size_t size) {
        if (blockId != id)
            return true;
        payload_out->assign(extra.begin() + at, extra.begin() + at + size);
        found = true;
        return false;
    });
    return found;
}

std::string EntryLabel(const ZipEntry &entry)
{
    /* control bytes escaped: a NUL would end the message where it stands */
    std::string label = "entry \"";
    for (char c : entry.utf8Name.empty() ? entry.name : entry.utf8Name) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", (unsigned char)c);
        label += (unsigned char)c < 0x20 ? escaped : std::string(1, c);
    }
    return label + "\"";
}

/* ---------------------------------------------------------------------
 * Names
 * --------------------------------------------------------------------- */

enum {
    UNICODE_PATH_VERSION = 1, /* version byte, then the CRC-32 of the stored name */
    UNICODE_PATH_HEADER = 5,
    EXTRA_FIELD_MAX = 0xFFFF,
};

/* The UTF-8 name of a Unicode path block whose CRC-32 matches `stored`. */
static bool UnicodePathName(const Bytes &extra, const std::string &stored, std::string *name_out)
{
    Bytes block;
    if (!FindExtraBlock(extra, EXTRA_UNICODE_PATH_ID, &block) ||
        block.size() < UNICODE_PATH_HEADER || block[0] != UNICODE_PATH_VERSION)
        return false;
    uint32_t crc = GetU32(block, 1, "Unicode path field");
    if (crc != Crc32(reinterpret_cast<const uint8_t *>(stored.data()), stored.size()))
        return false; /* written for another name: a tool renamed the entry since */
    name_out->assign(block.begin() + UNICODE_PATH_HEADER, block.end());
    return true;
}

std::string ZipNameInUtf8(uint16_t flags, const std::string &stored, const Bytes &centralExtra,
                          const Bytes &localExtra)
{
    if (flags & ZIP_FLAG_UTF8_BIT)
        return stored;
    std::string name;
    if (UnicodePathName(centralExtra, stored, &name) || UnicodePathName(localExtra, stored, &name))
        return name;
    if (IsUtf8(stored))
        return stored;
    if (!DecodeText(ZIP_LEGACY_CODE_PAGE, stored, &name))
        return stored;
    return name;
}

static Bytes UnicodePathBlock(const std::string &stored, const std::string &utf8)
{
    Bytes block;
    PutU16(block, EXTRA_UNICODE_PATH_ID);
    PutU16(block, uint16_t(UNICODE_PATH_HEADER + utf8.size()));
    block.push_back(UNICODE_PATH_VERSION);
    PutU32(block, Crc32(reinterpret_cast<const uint8_t *>(stored.data()), stored.size()));
    PutText(block, utf8);
    return block;
}

/* Puts the Unicode path block into one extra field, replacing an old one. */
static void SetUnicodePath(Bytes &extra, const Bytes &block, const ZipEntry &entry)
{
    extra = DropExtraBlocks(extra, EXTRA_UNICODE_PATH_ID);
    if (extra.size() + block.size() > EXTRA_FIELD_MAX)
        Fail(FAIL_NAME, EntryLabel(entry) + ": its extra field has no room for the name in UTF-8");
    PutBytes(extra, block);
}

/* The stored bytes of one name, or a failure naming what does not fit. */
static std::string NameInCodePage(const ZipEntry &entry, unsigned codePage)
{
    std::vector<EncodedCharacter> characters;
    std::string unmappable;
    if (!EncodeCharacters(codePage, entry.utf8Name, &characters, &unmappable)) {
        if (unmappable.empty())
            Fail(FAIL_NAME, EntryLabel(entry) + ": the name is not valid UTF-8");
        Fail(FAIL_NAME, EntryLabel(entry) + ": code page " + std::to_string(codePage) +
                            " has no character \"" + unmappable +
                            "\" (choose another with --codepage, or store names as UTF-8 "
                            "with --utf8)");
    }
    std::string hiding = CharacterHidingSeparator(characters);
    if (!hiding.empty())
        Fail(FAIL_NAME, EntryLabel(entry) + ": in code page " + std::to_string(codePage) +
                            " the character \"" + hiding +
                            "\" holds the byte of a path separator, which the "
                            "self-extractor would split the name at");
    std::string stored;
    for (const EncodedCharacter &character : characters)
        stored += character.bytes;
    return stored;
}

void StoreNamesInCodePage(ZipArchive &archive, unsigned codePage)
{
    for (ZipEntry &entry : archive.entries) {
        if (entry.utf8Name.empty())
            entry.utf8Name = entry.name;
        entry.name = archive.utf8Names ? entry.utf8Name : NameInCodePage(entry, codePage);
        entry.flags &= uint16_t(~ZIP_FLAG_UTF8_BIT);
        bool ascii = std::all_of(entry.name.begin(), entry.name.end(),
                                 [](char c) { return (unsigned char)c < 0x80; });
        if (archive.utf8Names && !ascii)
            entry.flags |= ZIP_FLAG_UTF8_BIT;
        if (ascii || archive.utf8Names) {
            entry.localExtra = DropExtraBlocks(entry.localExtra, EXTRA_UNICODE_PATH_ID);
            entry.centralExtra = DropExtraBlocks(entry.centralExtra, EXTRA_UNICODE_PATH_ID);
            continue;
        }
        Bytes block = UnicodePathBlock(entry.name, entry.utf8Name);
        SetUnicodePath(entry.localExtra, block, entry);
        SetUnicodePath(entry.centralExtra, block, entry);
    }
}

/* ---------------------------------------------------------------------
 * Reading the directory
 * --------------------------------------------------------------------- */

/* The bytes of a ZIP file as the reader sees them: a buffer held whole,
   or an open file read a window at a time, so that reading the directory
   and the local headers of a large archive never holds its data. */
struct ZipBytes {
    const Bytes *whole = nullptr;
    std::FILE *file = nullptr;
    std::string path; /* of `file`, for messages */
    uint64_t size = 0;
    mutable Bytes window;
    mutable uint64_t windowAt = 0;
    const std::vector<uint64_t> *diskStarts = nullptr; /* a spanned set's disks in `whole` */
};

/* The disks of a spanned set: 1 for a single file. */
static uint64_t DiskCount(const ZipBytes &zip)
{
    return zip.diskStarts ? zip.diskStarts->size() : 1;
}

/* Where disk `disk` (0 for the first) begins; fails on a disk the set lacks. */
static uint64_t DiskStart(const ZipBytes &zip, uint64_t disk, const std::string &what)
{
    if (disk >= DiskCount(zip))
        Fail("damaged ZIP archive: " + what + " lies on disk " + std::to_string(disk + 1) +
             ", the set has " + std::to_string(DiskCount(zip)));
    return zip.diskStarts ? (*zip.diskStarts)[disk] : 0;
}

enum { ZIP_READ_WINDOW = 1 << 16 }; /* read at a time from a file */

/* The `width` bytes at `at`, valid until the next call; fails as GetU32
   does when they pass the end. */
static const uint8_t *Peek(const ZipBytes &zip, uint64_t at, uint64_t width, const char *what)
{
    if (at > zip.size || zip.size - at < width)
        Fail(std::string("truncated file: ") + what + " lies past its end");
    if (zip.whole)
        return zip.whole->data() + at;
    if (at < zip.windowAt || at + width > zip.windowAt + zip.window.size()) {
        uint64_t length =
            std::min<uint64_t>(zip.size - at, std::max<uint64_t>(width, ZIP_READ_WINDOW));
        zip.window.resize(size_t(length));
        zip.windowAt = at;
        if (std::fseek(zip.file, long(at), SEEK_SET) != 0 ||
            std::fread(zip.window.data(), 1, zip.window.size(), zip.file) != zip.window.size())
            Fail("cannot read " + zip.path + ": " + std::strerror(errno));
    }
    return zip.window.data() + (at - zip.windowAt);
}

static uint16_t U16(const ZipBytes &zip, uint64_t at, const char *what)
{
    const uint8_t *p = Peek(zip, at, 2, what);
    return uint16_t(p[0] | p[1] << 8);
}

static uint32_t U32(const ZipBytes &zip, uint64_t at, const char *what)
{
    const uint8_t *p = Peek(zip, at, 4, what);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

static uint64_t U64(const ZipBytes &zip, uint64_t at, const char *what)
{
    return U32(zip, at, what) | uint64_t(U32(zip, at + 4, what)) << 32;
}

static std::string Text(const ZipBytes &zip, uint64_t at, uint64_t length, const char *what)
{
    const uint8_t *p = Peek(zip, at, length, what);
    return std::string(p, p + length);
}

static Bytes Slice(const ZipBytes &zip, uint64_t at, uint64_t length, const char *what)
{
    const uint8_t *p = Peek(zip, at, length, what);
    return Bytes(p, p + length);
}

static ZipBytes WholeZip(const Bytes &zip)
{
    ZipBytes bytes;
    bytes.whole = &zip;
    bytes.size = zip.size();
    return bytes;
}

/* Where the directory is and how the file's offsets map onto the data. */
struct DirectoryPlace {
    uint64_t entryCount;
    uint64_t directoryOffset; /* as stored */
    uint64_t directorySize;
    uint64_t prefixSize; /* bytes in front of the archive that offsets don't count */
    uint64_t directoryEnd;
};

/* The end record: the last one in the file's last END_COMMENT_MAX +
   END_FIXED_SIZE bytes whose comment fits. Failing that, the one at
   `hintAt` (a self-extractor's header names its end record; 0 for none)
   when it lies further back: Info-ZIP's unzip searches the whole file and
   finds it there, behind trailing bytes its comment does not cover. */
static uint64_t FindEndRecord(const ZipBytes &zip, uint64_t hintAt)
{
    if (zip.size < END_FIXED_SIZE)
        Fail("not a ZIP archive: too short for an end-of-central-directory record");
    uint64_t last = zip.size - END_FIXED_SIZE;
    uint64_t first = last > END_COMMENT_MAX ? last - END_COMMENT_MAX : 0;
    /* a spanned set's end record lies on its last disk */
    first = std::max(first, DiskStart(zip, DiskCount(zip) - 1, "the end record"));
    if (first > last)
        Fail("not a ZIP archive: the last disk is too short for an end-of-central-directory "
             "record");
    Peek(zip, first, zip.size - first, "end record"); /* one read of the whole tail */
    for (uint64_t at = last + 1; at-- > first;) {
        if (U32(zip, at, "end record") != SIG_END)
            continue;
        uint64_t commentLength = U16(zip, at + 20, "end record");
        if (at + END_FIXED_SIZE + commentLength <= zip.size)
            return at;
    }
    if (hintAt != 0 && hintAt < first && U32(zip, hintAt, "end record") == SIG_END &&
        hintAt + END_FIXED_SIZE + U16(zip, hintAt + 20, "end record") <= zip.size)
        return hintAt;
    Fail(std::string("not a ZIP archive: no end-of-central-directory record") +
         (first > 0 ? " in the last 64 KiB, where ZIP tools look for it" : ""));
}

static bool HasZip64Locator(const ZipBytes &zip, uint64_t endAt)
{
    return endAt >= ZIP64_LOCATOR_SIZE &&
           U32(zip, endAt - ZIP64_LOCATOR_SIZE, "Zip64 locator") == SIG_ZIP64_LOCATOR;
}

/* Fills count, size and offset from the Zip64 end record; returns where the
   directory's records end. */
static uint64_t ReadZip64End(const ZipBytes &zip, uint64_t endAt, DirectoryPlace &place)
{
    if (!HasZip64Locator(zip, endAt))
        Fail("damaged ZIP archive: the end record asks for Zip64 records that are missing");
    uint64_t zip64At = U64(zip, endAt - ZIP64_LOCATOR_SIZE + 8, "Zip64 locator");
    if (zip64At >= zip.size || U32(zip, zip64At, "Zip64 end record") != SIG_ZIP64_END) {
        /* offsets that don't count a prefix: the Zip64 record sits just
           before its locator */
        zip64At = endAt - ZIP64_LOCATOR_SIZE - 56;
        if (endAt < ZIP64_LOCATOR_SIZE + 56 ||
            U32(zip, zip64At, "Zip64 end record") != SIG_ZIP64_END)
            Fail("damaged ZIP archive: no Zip64 end record");
    }
    if (U32(zip, zip64At + 16, "Zip64 end record") != 0 ||
        U32(zip, zip64At + 20, "Zip64 end record") != 0)
        Fail(FAIL_UNSUPPORTED, "the archive is spanned over several disks: join it into one "
                               "file first");
    place.entryCount = U64(zip, zip64At + 32, "Zip64 end record");
    place.directorySize = U64(zip, zip64At + 40, "Zip64 end record");
    place.directoryOffset = U64(zip, zip64At + 48, "Zip64 end record");
    return zip64At;
}

/* A spanned set's directory: on the disk and at the offset in that disk's
   file that the end record names, ending where the end record begins (no
   bytes in front are left uncounted: the offsets count each disk's file
   from its first byte). */
static DirectoryPlace FindSetDirectory(const ZipBytes &zip, uint64_t endAt)
{
    DirectoryPlace place;
    uint64_t lastDisk = U16(zip, endAt + 4, "end record");
    if (lastDisk + 1 != DiskCount(zip))
        Fail("damaged ZIP archive: the end record counts " + std::to_string(lastDisk + 1) +
             " disks, the set has " + std::to_string(DiskCount(zip)));
    uint64_t directoryStart =
        DiskStart(zip, U16(zip, endAt + 6, "end record"), "the central directory");
    place.entryCount = U16(zip, endAt + 10, "end record");
    place.directorySize = U32(zip, endAt + 12, "end record");
    place.directoryOffset = U32(zip, endAt + 16, "end record");
    if (place.entryCount == ZIP16_SATURATED || place.directorySize == ZIP32_SATURATED ||
        place.directoryOffset == ZIP32_SATURATED)
        Fail(FAIL_UNSUPPORTED, "a spanned set with Zip64 records");
    place.directoryEnd = endAt;
    place.prefixSize = 0;
    if (directoryStart + place.directoryOffset + place.directorySize != endAt)
        Fail("damaged ZIP archive: the central directory the end record names does not end "
             "where the end record begins");
    place.directoryOffset += directoryStart;
    return place;
}

static DirectoryPlace FindDirectory(const ZipBytes &zip, uint64_t endAt)
{
    if (zip.diskStarts)
        return FindSetDirectory(zip, endAt);
    DirectoryPlace place;
    if (U16(zip, endAt + 4, "end record") != 0 || U16(zip, endAt + 6, "end record") != 0)
        Fail(FAIL_UNSUPPORTED, "the archive is spanned over several disks: join it into one "
                               "file first");
    place.entryCount = U16(zip, endAt + 10, "end record");
    place.directorySize = U32(zip, endAt + 12, "end record");
    place.directoryOffset = U32(zip, endAt + 16, "end record");

    place.directoryEnd = endAt;
    bool saturated =
        place.directorySize == ZIP32_SATURATED || place.directoryOffset == ZIP32_SATURATED;
    /* A count of exactly 65,535 without Zip64 records is taken as it
       stands; the count check then refuses it with its own words. */
    if (saturated || (place.entryCount == ZIP16_SATURATED && HasZip64Locator(zip, endAt)))
        place.directoryEnd = ReadZip64End(zip, endAt, place);
    if (place.directorySize > place.directoryEnd ||
        place.directoryOffset > place.directoryEnd - place.directorySize)
        Fail("damaged ZIP archive: the central directory lies past the end record");
    place.prefixSize = place.directoryEnd - place.directorySize - place.directoryOffset;
    return place;
}

/* Replaces saturated 32-bit values with the Zip64 block's, in the block's
   fixed order: uncompressed size, compressed size, local-header offset
   (the local header's block holds the two sizes only). */
static void ResolveZip64Values(const Bytes &extra, const std::string &name, uint64_t &uncompressed,
                               uint64_t &compressed, uint64_t *offset)
{
    uint64_t none = 0;
    uint64_t &place = offset ? *offset : none;
    if (uncompressed != ZIP32_SATURATED && compressed != ZIP32_SATURATED &&
        place != ZIP32_SATURATED)
        return;
    Bytes block;
    FindExtraBlock(extra, EXTRA_ZIP64_ID, &block);
    uint64_t at = 0;
    for (uint64_t *value : {&uncompressed, &compressed, &place}) {
        if (*value != ZIP32_SATURATED)
            continue;
        *value = GetU64(block, at, "Zip64 extra field");
        at += 8;
    }
    if (uncompressed > ZIP32_SATURATED - 1 || compressed > ZIP32_SATURATED - 1)
        Fail(FAIL_UNSUPPORTED, "entry \"" + name +
                                   "\" is larger than 4 GiB (Zip64 sizes): the stub reads "
                                   "32-bit sizes");
}

/* Reads one central entry at `at`; returns the offset of the next one. */
static uint64_t ReadCentralEntry(const ZipBytes &zip, uint64_t at, uint64_t prefix,
                                 DirectoryEntry &read)
{
    ZipEntry &entry = read.entry;
    if (U32(zip, at, "central directory") != SIG_CENTRAL)
        Fail("damaged ZIP archive: bad central directory entry signature");
    entry.versionMadeBy = U16(zip, at + 4, "central directory");
    entry.flags = U16(zip, at + 8, "central directory");
    entry.method = U16(zip, at + 10, "central directory");
    entry.modTime = U16(zip, at + 12, "central directory");
    entry.modDate = U16(zip, at + 14, "central directory");
    entry.crc32 = U32(zip, at + 16, "central directory");
    uint64_t compressed = U32(zip, at + 20, "central directory");
    uint64_t uncompressed = U32(zip, at + 24, "central directory");
    uint16_t nameLength = U16(zip, at + 28, "central directory");
    uint16_t extraLength = U16(zip, at + 30, "central directory");
    uint16_t commentLength = U16(zip, at + 32, "central directory");
    uint16_t diskStart = U16(zip, at + 34, "central directory");
    entry.internalAttributes = U16(zip, at + 36, "central directory");
    entry.externalAttributes = U32(zip, at + 38, "central directory");
    uint64_t offset = U32(zip, at + 42, "central directory");

    uint64_t next = at + CENTRAL_FIXED_SIZE + nameLength + extraLength + commentLength;
    if (next > zip.size)
        Fail("damaged ZIP archive: central directory entry runs past the end");
    uint64_t field = at + CENTRAL_FIXED_SIZE;
    entry.name = Text(zip, field, nameLength, "central directory");
    Bytes extra = Slice(zip, field + nameLength, extraLength, "central directory");
    entry.comment = Text(zip, field + nameLength + extraLength, commentLength, "central directory");

    ResolveZip64Values(extra, entry.name, uncompressed, compressed, &offset);
    if (zip.diskStarts)
        offset += DiskStart(zip, diskStart, "the local header of " + EntryLabel(entry));
    else if (diskStart != 0 && diskStart != ZIP16_SATURATED)
        Fail(FAIL_UNSUPPORTED, "the archive is spanned over several disks: join it into one "
                               "file first");
    entry.uncompressedSize = uncompressed;
    entry.centralExtra = DropZip64Blocks(extra);
    entry.utf8Name = ZipNameInUtf8(entry.flags, entry.name, entry.centralExtra, Bytes());
    read.compressedSize = compressed;
    read.localOffset = offset + prefix;
    return next;
}

static ZipDirectory ReadDirectoryOf(const ZipBytes &zip, uint64_t endHintAt = 0)
{
    ZipDirectory directory;
    directory.endRecordAt = FindEndRecord(zip, endHintAt);
    DirectoryPlace place = FindDirectory(zip, directory.endRecordAt);
    uint16_t commentLength = U16(zip, directory.endRecordAt + 20, "end record");
    directory.comment =
        Text(zip, directory.endRecordAt + END_FIXED_SIZE, commentLength, "end record");
    directory.trailingSize = zip.size - (directory.endRecordAt + END_FIXED_SIZE + commentLength);
    directory.directoryAt = place.directoryOffset + place.prefixSize;
    directory.directoryEnd = place.directoryEnd;

    uint64_t at = directory.directoryAt;
    /* every central entry takes at least its fixed part: a count no
       directory can hold is refused before memory is taken for it */
    if (place.entryCount > (place.directoryEnd - at) / CENTRAL_FIXED_SIZE)
        Fail("damaged ZIP archive: the end record counts more entries than the central "
             "directory can hold");
    for (uint64_t i = 0; i < place.entryCount; i++) {
        DirectoryEntry read;
        at = ReadCentralEntry(zip, at, place.prefixSize, read);
        directory.entries.push_back(std::move(read));
    }
    if (at != place.directoryEnd)
        Fail("ambiguous ZIP archive: the end record counts " + std::to_string(place.entryCount) +
             " entries, which do not fill the central directory's " +
             std::to_string(place.directorySize) + " bytes");
    return directory;
}

/* ---------------------------------------------------------------------
 * Reading the entries
 * --------------------------------------------------------------------- */

/* Where an entry's data lies, read from its local header. */
struct LocalPlace {
    uint64_t dataAt;
    uint64_t dataEnd;
    Bytes extra;
};

/* A local header value that must agree with the directory's. With flag
   bit 3 the local CRC-32 and sizes are not binding (streaming writers put
   zeros there, or, encrypting, the time in the CRC's high half): the data
   descriptor carries them and is checked instead. */
static bool LocalValueAgrees(uint64_t local, uint64_t central, bool descriptor)
{
    return local == central || descriptor;
}

/* Reads the local header at `at` and refuses one that disagrees with the
   central directory on what the walker and other tools act on. */
static LocalPlace ReadLocalHeader(const ZipBytes &zip, uint64_t at, const DirectoryEntry &read)
{
    const ZipEntry &entry = read.entry;
    const std::string quoted = EntryLabel(entry);
    if (U32(zip, at, "local header") != SIG_LOCAL)
        Fail("damaged ZIP archive: " + quoted +
             " has no local header where the central "
             "directory says");
    uint16_t flags = U16(zip, at + 6, "local header");
    uint16_t method = U16(zip, at + 8, "local header");
    uint32_t crc = U32(zip, at + 14, "local header");
    uint64_t compressed = U32(zip, at + 18, "local header");
    uint64_t uncompressed = U32(zip, at + 22, "local header");
    uint16_t nameLength = U16(zip, at + 26, "local header");
    uint16_t extraLength = U16(zip, at + 28, "local header");
    LocalPlace place;
    place.dataAt = at + LOCAL_FIXED_SIZE + nameLength + extraLength;
    if (place.dataAt > zip.size)
        Fail("damaged ZIP archive: the local header of " + quoted + " runs past the end");
    std::string name = Text(zip, at + LOCAL_FIXED_SIZE, nameLength, "local header");
    place.extra = Slice(zip, at + LOCAL_FIXED_SIZE + nameLength, extraLength, "local header");

    const uint16_t meaningful =
        ZIP_FLAG_ENCRYPTED_BIT | ZIP_FLAG_DESCRIPTOR_BIT | ZIP_FLAG_UTF8_BIT;
    bool descriptor = (flags & ZIP_FLAG_DESCRIPTOR_BIT) != 0;
    if (!descriptor)
        ResolveZip64Values(place.extra, entry.name, uncompressed, compressed, nullptr);
    std::string disagreement;
    if (name != entry.name)
        disagreement = "the name (\"" + name + "\" in the local header)";
    else if (method != entry.method)
        disagreement = "the compression method";
    else if ((flags & meaningful) != (entry.flags & meaningful))
        disagreement = "the flags for encryption, data descriptor or UTF-8";
    else if (!LocalValueAgrees(crc, entry.crc32, descriptor))
        disagreement = "the CRC-32";
    else if (!LocalValueAgrees(compressed, read.compressedSize, descriptor) ||
             !LocalValueAgrees(uncompressed, entry.uncompressedSize, descriptor))
        disagreement = "the sizes";
    if (!disagreement.empty())
        Fail("ambiguous ZIP archive: the local and central headers of " + quoted + " disagree on " +
             disagreement +
             ": the self-extractor reads the local one, "
             "ZIP tools the central one");
    if (zip.size - place.dataAt < read.compressedSize)
        Fail("damaged ZIP archive: data of " + quoted + " runs past the end");
    place.dataEnd = place.dataAt + read.compressedSize;
    return place;
}

/* True when a data descriptor at `at`, in one of its four shapes (with or
   without signature, 32- or 64-bit sizes), ends by `limit` and repeats the
   directory's CRC-32 and sizes. */
static bool DescriptorAgrees(const ZipBytes &zip, uint64_t at, uint64_t limit,
                             const DirectoryEntry &read)
{
    for (int signed_ = 1; signed_ >= 0; signed_--) {
        uint64_t crcAt = at + (signed_ ? 4 : 0);
        if (signed_ && (at + 4 > limit || U32(zip, at, "descriptor") != SIG_DESCRIPTOR))
            continue;
        for (int width : {4, 8}) {
            uint64_t end = crcAt + 4 + 2 * uint64_t(width);
            if (end > limit)
                continue;
            uint64_t compressed =
                width == 4 ? U32(zip, crcAt + 4, "descriptor") : U64(zip, crcAt + 4, "descriptor");
            uint64_t uncompressed =
                width == 4 ? U32(zip, crcAt + 8, "descriptor") : U64(zip, crcAt + 12, "descriptor");
            if (U32(zip, crcAt, "descriptor") == read.entry.crc32 &&
                compressed == read.compressedSize && uncompressed == read.entry.uncompressedSize)
                return true;
        }
    }
    return false;
}

/* The entries without their data, which `ranges_out` locates. */
static ZipArchive ReadEntriesOf(const ZipBytes &zip, std::vector<ZipDataRange> *ranges_out)
{
    ZipDirectory directory = ReadDirectoryOf(zip);
    CheckEntryCount(directory.entries.size());
    std::vector<DirectoryEntry> &entries = directory.entries;
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto &a, const auto &b) { return a.localOffset < b.localOffset; });
    for (size_t i = 1; i < entries.size(); i++)
        if (entries[i].localOffset == entries[i - 1].localOffset)
            Fail("ambiguous ZIP archive: " + EntryLabel(entries[i - 1].entry) + " and " +
                 EntryLabel(entries[i].entry) +
                 " share one local entry: ZIP tools list both, the self-extractor would "
                 "extract it once");

    /* Every range is checked before any data is copied, so the copies add
       up to at most the file's size. The local headers are read in file
       order, once. */
    std::vector<LocalPlace> places;
    for (size_t i = 0; i < entries.size(); i++) {
        const DirectoryEntry &read = entries[i];
        bool last = i + 1 == entries.size();
        uint64_t limit = last ? directory.directoryAt : entries[i + 1].localOffset;
        if (read.localOffset >= directory.directoryAt)
            Fail("damaged ZIP archive: " + EntryLabel(read.entry) +
                 " has its local header inside the central directory");
        places.push_back(ReadLocalHeader(zip, read.localOffset, read));
        const LocalPlace &place = places.back();
        if (place.dataEnd > limit)
            Fail("ambiguous ZIP archive: the data of " + EntryLabel(read.entry) + " overlaps " +
                 (last ? std::string("the central directory") : EntryLabel(entries[i + 1].entry)));
        if ((read.entry.flags & ZIP_FLAG_DESCRIPTOR_BIT) &&
            !DescriptorAgrees(zip, place.dataEnd, limit, read))
            Fail("ambiguous ZIP archive: the data descriptor of " + EntryLabel(read.entry) +
                 " disagrees with the central directory");
        /* The walker reads the local time; an encrypted entry with a data
           descriptor was given its password check byte from it. */
        entries[i].entry.modTime = U16(zip, read.localOffset + 10, "local header");
        entries[i].entry.modDate = U16(zip, read.localOffset + 12, "local header");
    }

    ZipArchive archive;
    archive.comment = directory.comment;
    for (size_t i = 0; i < entries.size(); i++) {
        ZipEntry &entry = entries[i].entry;
        const LocalPlace &place = places[i];
        entry.utf8Name = ZipNameInUtf8(entry.flags, entry.name, entry.centralExtra, place.extra);
        entry.localExtra = DropZip64Blocks(place.extra);
        ranges_out->push_back({place.dataAt, place.dataEnd - place.dataAt});
        archive.entries.push_back(std::move(entry));
    }
    return archive;
}

ZipDirectory ReadZipDirectory(const Bytes &zip, uint64_t endHintAt)
{
    return ReadDirectoryOf(WholeZip(zip), endHintAt);
}

ZipDirectory ReadSpannedZipDirectory(const JoinedDisks &set)
{
    if (set.starts.empty())
        Fail("a spanned set without disks");
    ZipBytes zip = WholeZip(set.bytes);
    zip.diskStarts = &set.starts;
    return ReadDirectoryOf(zip);
}

ZipArchive ReadZipArchive(const Bytes &zip)
{
    std::vector<ZipDataRange> ranges;
    ZipArchive archive = ReadEntriesOf(WholeZip(zip), &ranges);
    for (size_t i = 0; i < ranges.size(); i++)
        archive.entries[i].data.assign(zip.begin() + ranges[i].at,
                                       zip.begin() + ranges[i].at + ranges[i].size);
    return archive;
}

ZipArchive ReadZipFileEntries(const std::string &path, uint64_t size,
                              std::vector<ZipDataRange> *ranges_out)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> in(OpenForReading(path), std::fclose);
    if (!in)
        Fail("cannot open " + path + ": " + std::strerror(errno));
    ZipBytes zip;
    zip.file = in.get();
    zip.path = path;
    zip.size = size;
    return ReadEntriesOf(zip, ranges_out);
}

/* ---------------------------------------------------------------------
 * Checking and normalising
 * --------------------------------------------------------------------- */

static bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

void CheckEntryCount(uint64_t count)
{
    if (count > ZIP16_SATURATED - 1)
        Fail(FAIL_UNSUPPORTED,
             "the archive has " + std::to_string(count) +
                 " entries: a self-extractor holds at most 65,534 (its end record counts in "
                 "16 bits, and a count of 65,535 sends ZIP tools to Zip64 records)");
}

static void CheckEntryForStub(const ZipEntry &entry, uint64_t dataSize, unsigned codePage,
                              bool utf8Names)
{
    const std::string quoted = EntryLabel(entry);
    std::string nameProblem =
        StubNameProblem(entry.name, codePage, utf8Names && (entry.flags & ZIP_FLAG_UTF8_BIT));
    if (!nameProblem.empty())
        Fail(FAIL_NAME, quoted + ": " + nameProblem);
    /* The walker drops a leading separator from a file's name but not from
       a folder's, whose folders it then cannot make; ZIP tools warn about
       both. Such a name is the mark of a careless or hostile archive. */
    if (IsSeparator(entry.name[0]))
        Fail(FAIL_NAME, quoted + ": an absolute name (leading separator)");
    if (entry.method == ZIP_METHOD_AES)
        Fail(FAIL_UNSUPPORTED,
             quoted + " is AES-encrypted: the stub knows only traditional ZIP encryption");
    if (entry.method != ZIP_METHOD_STORED && entry.method != ZIP_METHOD_DEFLATED)
        Fail(FAIL_UNSUPPORTED, quoted + " uses compression method " + std::to_string(entry.method) +
                                   ": the stub extracts only stored (0) and deflated (8) entries");
    if (entry.flags & (ZIP_FLAG_STRONG_ENCRYPTION_BIT | ZIP_FLAG_MASKED_HEADERS_BIT))
        Fail(FAIL_UNSUPPORTED,
             quoted + " uses strong encryption: the stub knows only traditional ZIP encryption");
    if (IsSeparator(entry.name.back()) && entry.uncompressedSize != 0)
        Fail(FAIL_UNSUPPORTED, quoted + " is a folder holding data: the stub would read that "
                                        "data as the next record");
    if (entry.flags & ZIP_FLAG_PATCHED_BIT)
        Fail(FAIL_UNSUPPORTED, quoted + " holds patch data, which the stub cannot apply");
    if ((entry.flags & ZIP_FLAG_ENCRYPTED_BIT) && dataSize < ENCRYPTION_HEADER_BYTES)
        Fail(quoted + " is encrypted but shorter than its 12-byte encryption header");
    if (dataSize > ZIP32_SATURATED - 1 || entry.uncompressedSize > ZIP32_SATURATED - 1)
        Fail(FAIL_UNSUPPORTED, quoted + " is larger than 4 GiB: the stub reads 32-bit sizes");
}

void CheckArchiveForStub(const ZipArchive &archive, unsigned codePage,
                         const std::vector<ZipDataRange> &dataInFile)
{
    if (archive.entries.empty())
        Fail("the archive holds no entries: nothing to extract");
    CheckEntryCount(archive.entries.size());
    for (size_t i = 0; i < archive.entries.size(); i++) {
        const ZipEntry &entry = archive.entries[i];
        CheckEntryForStub(entry, i < dataInFile.size() ? dataInFile[i].size : entry.data.size(),
                          codePage, archive.utf8Names);
    }
}

void NormaliseDescriptors(ZipArchive &archive)
{
    for (ZipEntry &entry : archive.entries)
        if (!(entry.flags & ZIP_FLAG_ENCRYPTED_BIT))
            entry.flags &= uint16_t(~ZIP_FLAG_DESCRIPTOR_BIT);
}

uint32_t TotalUncompressedSize(const ZipArchive &archive)
{
    uint64_t total = 0;
    for (const ZipEntry &entry : archive.entries)
        total += entry.uncompressedSize;
    if (total > ZIP32_SATURATED)
        Fail(FAIL_UNSUPPORTED, "the entries hold more than 4 GiB uncompressed: the stub's "
                               "progress meter counts in 32 bits");
    return uint32_t(total);
}

/* ---------------------------------------------------------------------
 * Writing
 * --------------------------------------------------------------------- */

static uint16_t VersionNeeded(const ZipEntry &entry)
{
    bool folder = !entry.name.empty() && entry.name.back() == '/';
    if (entry.method == ZIP_METHOD_DEFLATED || (entry.flags & ZIP_FLAG_ENCRYPTED_BIT) || folder)
        return VERSION_DEFLATE;
    return VERSION_STORED;
}

Bytes LocalHeaderOf(const ZipEntry &entry, uint64_t dataSize)
{
    Bytes out;
    PutU32(out, SIG_LOCAL);
    PutU16(out, VersionNeeded(entry));
    PutU16(out, entry.flags);
    PutU16(out, entry.method);
    PutU16(out, entry.modTime);
    PutU16(out, entry.modDate);
    PutU32(out, entry.crc32);
    PutU32(out, uint32_t(dataSize));
    PutU32(out, uint32_t(entry.uncompressedSize));
    PutU16(out, uint16_t(entry.name.size()));
    PutU16(out, uint16_t(entry.localExtra.size()));
    PutText(out, entry.name);
    PutBytes(out, entry.localExtra);
    return out;
}

Bytes DataTrailerOf(const ZipEntry &entry, uint64_t dataSize)
{
    Bytes out;
    if (entry.flags & ZIP_FLAG_DESCRIPTOR_BIT) {
        /* the walker passes over exactly 16 bytes: the signed form */
        PutU32(out, SIG_DESCRIPTOR);
        PutU32(out, entry.crc32);
        PutU32(out, uint32_t(dataSize));
        PutU32(out, uint32_t(entry.uncompressedSize));
    }
    return out;
}

Bytes CentralHeaderOf(const ZipEntry &entry, uint64_t dataSize, uint64_t localOffset)
{
    Bytes out;
    PutU32(out, SIG_CENTRAL);
    PutU16(out, entry.versionMadeBy);
    PutU16(out, VersionNeeded(entry));
    PutU16(out, entry.flags);
    PutU16(out, entry.method);
    PutU16(out, entry.modTime);
    PutU16(out, entry.modDate);
    PutU32(out, entry.crc32);
    PutU32(out, uint32_t(dataSize));
    PutU32(out, uint32_t(entry.uncompressedSize));
    PutU16(out, uint16_t(entry.name.size()));
    PutU16(out, uint16_t(entry.centralExtra.size()));
    PutU16(out, uint16_t(entry.comment.size()));
    PutU16(out, 0); /* disk number start */
    PutU16(out, entry.internalAttributes);
    PutU32(out, entry.externalAttributes);
    PutU32(out, uint32_t(localOffset));
    PutText(out, entry.name);
    PutBytes(out, entry.centralExtra);
    PutText(out, entry.comment);
    return out;
}

/* ---------------------------------------------------------------------
 * Checking an entry's data as it is copied
 * --------------------------------------------------------------------- */

enum { CHECK_WINDOW_SIZE = 1 << 16 }; /* inflated bytes held at a time, then dropped */

struct EntryDataCheck {
    std::string label;     /* "INPUT: damaged ZIP archive: entry \"NAME\"" */
    bool deflated;         /* else stored: the data is the file */
    uint32_t expectedCrc;  /* the entry's CRC-32 */
    uint64_t expectedSize; /* the entry's uncompressed size */
    uint64_t dataSeen = 0; /* compressed bytes taken so far */
    uint64_t sizeMade = 0; /* uncompressed bytes so far */
    uLong crc = crc32(0L, Z_NULL, 0);
    bool ended = false; /* the deflate stream's last block is complete */
    z_stream stream;
    Bytes window;
};

static void EndDataCheck(EntryDataCheck *check)
{
    if (check->deflated)
        inflateEnd(&check->stream);
    delete check;
}

DataCheck StartDataCheck(const ZipEntry &entry, const std::string &where)
{
    DataCheck check(new EntryDataCheck, EndDataCheck);
    check->label = where + ": damaged ZIP archive: " + EntryLabel(entry);
    check->deflated = entry.method == ZIP_METHOD_DEFLATED;
    check->expectedCrc = entry.crc32;
    check->expectedSize = entry.uncompressedSize;
    if (!check->deflated)
        return check;
    std::memset(&check->stream, 0, sizeof check->stream);
    if (inflateInit2(&check->stream, -MAX_WBITS) != Z_OK) { /* raw deflate */
        check->deflated = false;                            /* nothing to end */
        Fail(check->label + ": no memory to check its data");
    }
    check->window.resize(CHECK_WINDOW_SIZE);
    return check;
}

/* Counts the bytes the data gave; more than the entry says is damage
   found at once, before a bomb of a stream has been inflated whole. */
static void TakeMadeBytes(EntryDataCheck &check, const uint8_t *made, size_t size)
{
    check.sizeMade += size;
    if (check.sizeMade > check.expectedSize)
        Fail(check.label + ": its data holds more than the " + std::to_string(check.expectedSize) +
             " bytes its headers give");
    check.crc = crc32(check.crc, made, uInt(size));
}

void CheckDataSlice(EntryDataCheck &check, const uint8_t *data, size_t size)
{
    check.dataSeen += size;
    if (!check.deflated) {
        TakeMadeBytes(check, data, size);
        return;
    }
    if (check.ended)
        return; /* past the stream's end: passed over */
    z_stream &stream = check.stream;
    stream.next_in = const_cast<Bytef *>(data);
    stream.avail_in = uInt(size);
    for (;;) {
        stream.next_out = check.window.data();
        stream.avail_out = uInt(check.window.size());
        int result = inflate(&stream, Z_NO_FLUSH);
        TakeMadeBytes(check, check.window.data(), check.window.size() - stream.avail_out);
        if (result == Z_STREAM_END) {
            check.ended = true;
            return;
        }
        if (result != Z_OK && result != Z_BUF_ERROR)
            Fail(check.label + ": its deflate data is broken (" +
                 (stream.msg ? stream.msg : "zlib error " + std::to_string(result)) + ")");
        if (stream.avail_in == 0 && stream.avail_out != 0)
            return; /* all taken: the rest comes with the next slice */
    }
}

void FinishDataCheck(EntryDataCheck &check)
{
    /* an empty deflated entry with no data at all is read as empty by the
       stub, which inflates nothing when there is nothing */
    bool emptyWithoutData = check.dataSeen == 0 && check.expectedSize == 0;
    if (check.deflated && !check.ended && !emptyWithoutData)
        Fail(check.label + ": its deflate data is cut short");
    if (check.sizeMade != check.expectedSize)
        Fail(check.label + ": its data holds " + std::to_string(check.sizeMade) +
             " bytes, its headers give " + std::to_string(check.expectedSize));
    if (uint32_t(check.crc) != check.expectedCrc)
        Fail(check.label + ": its data fails the CRC-32 check");
}

void CheckZipOffset(uint64_t offset)
{
    if (offset > ZIP32_SATURATED - 1)
        Fail(FAIL_UNSUPPORTED, "the self-extractor would be larger than 4 GiB: ZIP offsets are "
                               "32-bit");
}

Bytes EndRecordOf(uint64_t entryCount, uint64_t directoryOffset, uint64_t directorySize,
                  const std::string &comment)
{
    CheckZipOffset(directoryOffset + directorySize);
    CheckEntryCount(entryCount);
    if (comment.size() > END_COMMENT_MAX)
        Fail(FAIL_UNSUPPORTED, "the archive comment is longer than 65,535 bytes");
    Bytes out;
    PutU32(out, SIG_END);
    PutU16(out, 0); /* this disk */
    PutU16(out, 0); /* the disk where the directory starts */
    PutU16(out, uint16_t(entryCount));
    PutU16(out, uint16_t(entryCount));
    PutU32(out, uint32_t(directorySize));
    PutU32(out, uint32_t(directoryOffset));
    PutU16(out, uint16_t(comment.size()));
    PutText(out, comment);
    return out;
}

Bytes WriteZipArchive(const ZipArchive &archive, uint64_t baseOffset, uint64_t *endRecordOffset_out)
{
    Bytes out;
    std::vector<uint64_t> localOffsets;
    for (const ZipEntry &entry : archive.entries) {
        localOffsets.push_back(baseOffset + out.size());
        CheckZipOffset(localOffsets.back());
        PutBytes(out, LocalHeaderOf(entry, entry.data.size()));
        PutBytes(out, entry.data);
        PutBytes(out, DataTrailerOf(entry, entry.data.size()));
    }
    uint64_t directoryOffset = baseOffset + out.size();
    for (size_t i = 0; i < archive.entries.size(); i++)
        PutBytes(out, CentralHeaderOf(archive.entries[i], archive.entries[i].data.size(),
                                      localOffsets[i]));
    uint64_t directorySize = baseOffset + out.size() - directoryOffset;
    Bytes end =
        EndRecordOf(archive.entries.size(), directoryOffset, directorySize, archive.comment);
    *endRecordOffset_out = out.size();
    PutBytes(out, end);
    return out;
}
