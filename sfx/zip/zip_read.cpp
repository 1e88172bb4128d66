/*
 * zip_read.cpp -- reading an archive through its central directory: the
 * end record, the directory, and every entry's local header held against
 * its directory entry.
 *
 * An archive is read from a buffer, or from its file a window at a time
 * with its entries' data left where it is (the build copies it straight
 * to the output). Nothing is copied before every entry's range has been
 * checked, so the copies never add up to more than the input.
 */
#include "zip/zip_archive.h"
#include "zip/zip_layout.h"

#include "platform/system.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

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
