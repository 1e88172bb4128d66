/*
 * zip_archive.cpp -- reading an archive through its central directory,
 * checking it against the stub's limits and writing it in local-header
 * order with every local header complete.
 *
 * The whole archive is held in memory: self-extractors are small, and the
 * output must be assembled whole anyway to compute the stub's CRC-32.
 */
#include "zip_archive.h"
#include "stub_records.h"

#include <algorithm>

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
    ZIP64_EXTRA_ID = 0x0001,
    VERSION_STORED = 10,          /* version needed: stored, plain */
    VERSION_DEFLATE = 20,         /* deflate, traditional encryption, folders */
    ENCRYPTION_HEADER_BYTES = 12, /* in front of every encrypted entry's data */
};

static const uint32_t ZIP32_SATURATED = 0xFFFFFFFF; /* "look in the Zip64 records" */
static const uint16_t ZIP16_SATURATED = 0xFFFF;

/* ---------------------------------------------------------------------
 * Extra fields
 * --------------------------------------------------------------------- */

Bytes DropZip64Blocks(const Bytes &extra)
{
    Bytes kept;
    size_t at = 0;
    while (at + 4 <= extra.size()) {
        uint16_t id = uint16_t(extra[at] | extra[at + 1] << 8);
        size_t size = size_t(extra[at + 2] | extra[at + 3] << 8);
        if (at + 4 + size > extra.size())
            return extra;
        if (id != ZIP64_EXTRA_ID)
            kept.insert(kept.end(), extra.begin() + at, extra.begin() + at + 4 + size);
        at += 4 + size;
    }
    if (at != extra.size())
        return extra;
    return kept;
}

/* Finds the Zip64 block's payload in a central extra field; empty if none. */
static Bytes FindZip64Block(const Bytes &extra)
{
    size_t at = 0;
    while (at + 4 <= extra.size()) {
        uint16_t id = uint16_t(extra[at] | extra[at + 1] << 8);
        size_t size = size_t(extra[at + 2] | extra[at + 3] << 8);
        if (at + 4 + size > extra.size())
            break;
        if (id == ZIP64_EXTRA_ID)
            return Bytes(extra.begin() + at + 4, extra.begin() + at + 4 + size);
        at += 4 + size;
    }
    return Bytes();
}

/* ---------------------------------------------------------------------
 * Reading
 * --------------------------------------------------------------------- */

/* Where the directory is and how the file's offsets map onto the data. */
struct DirectoryPlace {
    uint64_t entryCount;
    uint64_t directoryOffset; /* as stored */
    uint64_t directorySize;
    uint64_t prefixSize; /* bytes in front of the archive that offsets don't count */
    std::string comment;
};

static uint64_t FindEndRecord(const Bytes &zip)
{
    if (zip.size() < END_FIXED_SIZE)
        Fail("not a ZIP archive: too short for an end-of-central-directory record");
    uint64_t last = zip.size() - END_FIXED_SIZE;
    uint64_t first = last > END_COMMENT_MAX ? last - END_COMMENT_MAX : 0;
    for (uint64_t at = last + 1; at-- > first;) {
        if (GetU32(zip, at, "end record") != SIG_END)
            continue;
        uint64_t commentLength = GetU16(zip, at + 20, "end record");
        if (at + END_FIXED_SIZE + commentLength <= zip.size())
            return at;
    }
    Fail("not a ZIP archive: no end-of-central-directory record");
}

/* Fills count, size and offset from the Zip64 end record when the 32-bit
   record says to; returns where the directory's records end. */
static uint64_t ReadZip64End(const Bytes &zip, uint64_t endAt, DirectoryPlace &place)
{
    if (endAt < ZIP64_LOCATOR_SIZE ||
        GetU32(zip, endAt - ZIP64_LOCATOR_SIZE, "Zip64 locator") != SIG_ZIP64_LOCATOR)
        Fail("damaged ZIP archive: the end record asks for Zip64 records that are missing");
    uint64_t zip64At = GetU64(zip, endAt - ZIP64_LOCATOR_SIZE + 8, "Zip64 locator");
    if (zip64At >= zip.size() || GetU32(zip, zip64At, "Zip64 end record") != SIG_ZIP64_END) {
        /* offsets that don't count a prefix: the Zip64 record sits just
           before its locator */
        zip64At = endAt - ZIP64_LOCATOR_SIZE - 56;
        if (endAt < ZIP64_LOCATOR_SIZE + 56 ||
            GetU32(zip, zip64At, "Zip64 end record") != SIG_ZIP64_END)
            Fail("damaged ZIP archive: no Zip64 end record");
    }
    if (GetU32(zip, zip64At + 16, "Zip64 end record") != 0 ||
        GetU32(zip, zip64At + 20, "Zip64 end record") != 0)
        Fail("the archive is spanned over several disks: join it into one file first");
    place.entryCount = GetU64(zip, zip64At + 32, "Zip64 end record");
    place.directorySize = GetU64(zip, zip64At + 40, "Zip64 end record");
    place.directoryOffset = GetU64(zip, zip64At + 48, "Zip64 end record");
    return zip64At;
}

static DirectoryPlace FindDirectory(const Bytes &zip)
{
    DirectoryPlace place;
    uint64_t endAt = FindEndRecord(zip);
    if (GetU16(zip, endAt + 4, "end record") != 0 || GetU16(zip, endAt + 6, "end record") != 0)
        Fail("the archive is spanned over several disks: join it into one file first");
    place.entryCount = GetU16(zip, endAt + 10, "end record");
    place.directorySize = GetU32(zip, endAt + 12, "end record");
    place.directoryOffset = GetU32(zip, endAt + 16, "end record");
    uint16_t commentLength = GetU16(zip, endAt + 20, "end record");
    place.comment.assign(zip.begin() + endAt + END_FIXED_SIZE,
                         zip.begin() + endAt + END_FIXED_SIZE + commentLength);

    uint64_t directoryEnd = endAt;
    if (place.entryCount == ZIP16_SATURATED || place.directorySize == ZIP32_SATURATED ||
        place.directoryOffset == ZIP32_SATURATED)
        directoryEnd = ReadZip64End(zip, endAt, place);
    if (place.entryCount > ZIP16_SATURATED - 1)
        Fail("the archive has more than 65,534 entries (Zip64): the end record the stub "
             "passes over cannot count them");
    if (place.directorySize + place.directoryOffset > directoryEnd)
        Fail("damaged ZIP archive: the central directory lies past the end record");
    place.prefixSize = directoryEnd - place.directorySize - place.directoryOffset;
    return place;
}

/* Replaces saturated 32-bit values with the Zip64 block's, in the block's
   fixed order: uncompressed size, compressed size, local-header offset. */
static void ResolveZip64Values(const Bytes &extra, const std::string &name, uint64_t &uncompressed,
                               uint64_t &compressed, uint64_t &offset)
{
    if (uncompressed != ZIP32_SATURATED && compressed != ZIP32_SATURATED &&
        offset != ZIP32_SATURATED)
        return;
    Bytes block = FindZip64Block(extra);
    uint64_t at = 0;
    for (uint64_t *value : {&uncompressed, &compressed, &offset}) {
        if (*value != ZIP32_SATURATED)
            continue;
        *value = GetU64(block, at, "Zip64 extra field");
        at += 8;
    }
    if (uncompressed > ZIP32_SATURATED - 1 || compressed > ZIP32_SATURATED - 1)
        Fail("entry \"" + name + "\" is larger than 4 GiB (Zip64 sizes): the stub reads " +
             "32-bit sizes");
}

/* Reads one central entry at `at`; returns the offset of the next one. */
static uint64_t ReadCentralEntry(const Bytes &zip, uint64_t at, uint64_t prefix, ZipEntry &entry,
                                 uint64_t &compressed_out, uint64_t &localOffset_out)
{
    if (GetU32(zip, at, "central directory") != SIG_CENTRAL)
        Fail("damaged ZIP archive: bad central directory entry signature");
    entry.versionMadeBy = GetU16(zip, at + 4, "central directory");
    entry.flags = GetU16(zip, at + 8, "central directory");
    entry.method = GetU16(zip, at + 10, "central directory");
    entry.crc32 = GetU32(zip, at + 16, "central directory");
    uint64_t compressed = GetU32(zip, at + 20, "central directory");
    uint64_t uncompressed = GetU32(zip, at + 24, "central directory");
    uint16_t nameLength = GetU16(zip, at + 28, "central directory");
    uint16_t extraLength = GetU16(zip, at + 30, "central directory");
    uint16_t commentLength = GetU16(zip, at + 32, "central directory");
    uint16_t diskStart = GetU16(zip, at + 34, "central directory");
    entry.internalAttributes = GetU16(zip, at + 36, "central directory");
    entry.externalAttributes = GetU32(zip, at + 38, "central directory");
    uint64_t offset = GetU32(zip, at + 42, "central directory");

    uint64_t next = at + CENTRAL_FIXED_SIZE + nameLength + extraLength + commentLength;
    if (next > zip.size())
        Fail("damaged ZIP archive: central directory entry runs past the end");
    auto field = zip.begin() + at + CENTRAL_FIXED_SIZE;
    entry.name.assign(field, field + nameLength);
    Bytes extra(field + nameLength, field + nameLength + extraLength);
    entry.comment.assign(field + nameLength + extraLength,
                         field + nameLength + extraLength + commentLength);

    ResolveZip64Values(extra, entry.name, uncompressed, compressed, offset);
    if (diskStart != 0 && diskStart != ZIP16_SATURATED)
        Fail("the archive is spanned over several disks: join it into one file first");
    entry.uncompressedSize = uncompressed;
    entry.centralExtra = DropZip64Blocks(extra);
    compressed_out = compressed;
    localOffset_out = offset + prefix;
    return next;
}

/* Takes the data, time and local extra field from the local entry. The
   data's size is checked against the file before memory is taken for it:
   a damaged directory may claim 4 GiB. */
static void ReadLocalEntry(const Bytes &zip, uint64_t at, uint64_t compressed, ZipEntry &entry)
{
    if (GetU32(zip, at, "local header") != SIG_LOCAL)
        Fail("damaged ZIP archive: entry \"" + entry.name +
             "\" has no local header where the central directory says");
    uint16_t method = GetU16(zip, at + 8, "local header");
    uint16_t flags = GetU16(zip, at + 6, "local header");
    if (method != entry.method || (flags & ZIP_FLAG_ENCRYPTED_BIT) != (entry.flags & 1))
        Fail("damaged ZIP archive: local and central headers of \"" + entry.name +
             "\" disagree on method or encryption");
    /* The walker reads the local time; an encrypted entry with a data
       descriptor was given its password check byte from it. */
    entry.modTime = GetU16(zip, at + 10, "local header");
    entry.modDate = GetU16(zip, at + 12, "local header");
    uint16_t nameLength = GetU16(zip, at + 26, "local header");
    uint16_t extraLength = GetU16(zip, at + 28, "local header");
    uint64_t dataAt = at + LOCAL_FIXED_SIZE + nameLength + extraLength;
    if (dataAt > zip.size() || zip.size() - dataAt < compressed)
        Fail("damaged ZIP archive: data of \"" + entry.name + "\" runs past the end");
    Bytes extra(zip.begin() + at + LOCAL_FIXED_SIZE + nameLength, zip.begin() + dataAt);
    entry.localExtra = DropZip64Blocks(extra);
    entry.data.assign(zip.begin() + dataAt, zip.begin() + dataAt + compressed);
}

ZipArchive ReadZipArchive(const Bytes &zip)
{
    DirectoryPlace place = FindDirectory(zip);
    ZipArchive archive;
    archive.comment = place.comment;

    std::vector<std::pair<uint64_t, ZipEntry>> located;
    uint64_t at = place.directoryOffset + place.prefixSize;
    for (uint64_t i = 0; i < place.entryCount; i++) {
        ZipEntry entry;
        uint64_t compressed = 0, localOffset = 0;
        at = ReadCentralEntry(zip, at, place.prefixSize, entry, compressed, localOffset);
        ReadLocalEntry(zip, localOffset, compressed, entry);
        located.emplace_back(localOffset, std::move(entry));
    }
    std::stable_sort(located.begin(), located.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (auto &item : located)
        archive.entries.push_back(std::move(item.second));
    return archive;
}

/* ---------------------------------------------------------------------
 * Checking and normalising
 * --------------------------------------------------------------------- */

static bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

/* True when the name would land outside the folder it is extracted into:
   absolute, on a drive, or climbing with "..". */
static bool NameEscapes(const std::string &name)
{
    if (IsSeparator(name[0]) || (name.size() >= 2 && name[1] == ':'))
        return true;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = start;
        while (end < name.size() && !IsSeparator(name[end]))
            end++;
        if (name.compare(start, end - start, "..") == 0 && end - start == 2)
            return true;
        start = end + 1;
    }
    return false;
}

static void CheckEntryForStub(const ZipEntry &entry)
{
    const std::string quoted = "entry \"" + entry.name + "\"";
    if (entry.name.empty())
        Fail("an entry has an empty name: the stub cannot place it");
    if (entry.name.size() > MAX_ENTRY_NAME)
        Fail(quoted + " has a name of " + std::to_string(entry.name.size()) +
             " bytes: the stub accepts at most " + std::to_string(MAX_ENTRY_NAME));
    if (entry.name.find('\0') != std::string::npos)
        Fail(quoted + " has a NUL byte in its name");
    if (NameEscapes(entry.name))
        Fail(quoted + " would be extracted outside the destination folder");
    if (entry.method == ZIP_METHOD_AES)
        Fail(quoted + " is AES-encrypted: the stub knows only traditional ZIP encryption");
    if (entry.method != ZIP_METHOD_STORED && entry.method != ZIP_METHOD_DEFLATED)
        Fail(quoted + " uses compression method " + std::to_string(entry.method) +
             ": the stub extracts only stored (0) and deflated (8) entries");
    if (entry.flags & (ZIP_FLAG_STRONG_ENCRYPTION_BIT | ZIP_FLAG_MASKED_HEADERS_BIT))
        Fail(quoted + " uses strong encryption: the stub knows only traditional ZIP encryption");
    if (IsSeparator(entry.name.back()) && entry.uncompressedSize != 0)
        Fail(quoted + " is a folder holding data: the stub would read that data as the next "
                      "record");
    if (entry.flags & ZIP_FLAG_PATCHED_BIT)
        Fail(quoted + " holds patch data, which the stub cannot apply");
    if ((entry.flags & ZIP_FLAG_ENCRYPTED_BIT) && entry.data.size() < ENCRYPTION_HEADER_BYTES)
        Fail(quoted + " is encrypted but shorter than its 12-byte encryption header");
    if (entry.data.size() > ZIP32_SATURATED - 1 || entry.uncompressedSize > ZIP32_SATURATED - 1)
        Fail(quoted + " is larger than 4 GiB: the stub reads 32-bit sizes");
}

void CheckArchiveForStub(const ZipArchive &archive)
{
    if (archive.entries.empty())
        Fail("the archive holds no entries: nothing to extract");
    for (const ZipEntry &entry : archive.entries)
        CheckEntryForStub(entry);
    if (archive.entries.size() > ZIP16_SATURATED - 1)
        Fail("more than 65,534 entries need Zip64 records");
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
        Fail("the entries hold more than 4 GiB uncompressed: the stub's progress meter "
             "counts in 32 bits");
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

static void PutLocalEntry(Bytes &out, const ZipEntry &entry)
{
    PutU32(out, SIG_LOCAL);
    PutU16(out, VersionNeeded(entry));
    PutU16(out, entry.flags);
    PutU16(out, entry.method);
    PutU16(out, entry.modTime);
    PutU16(out, entry.modDate);
    PutU32(out, entry.crc32);
    PutU32(out, uint32_t(entry.data.size()));
    PutU32(out, uint32_t(entry.uncompressedSize));
    PutU16(out, uint16_t(entry.name.size()));
    PutU16(out, uint16_t(entry.localExtra.size()));
    PutText(out, entry.name);
    PutBytes(out, entry.localExtra);
    PutBytes(out, entry.data);
    if (entry.flags & ZIP_FLAG_DESCRIPTOR_BIT) {
        /* the walker passes over exactly 16 bytes: the signed form */
        PutU32(out, SIG_DESCRIPTOR);
        PutU32(out, entry.crc32);
        PutU32(out, uint32_t(entry.data.size()));
        PutU32(out, uint32_t(entry.uncompressedSize));
    }
}

static void PutCentralEntry(Bytes &out, const ZipEntry &entry, uint64_t localOffset)
{
    PutU32(out, SIG_CENTRAL);
    PutU16(out, entry.versionMadeBy);
    PutU16(out, VersionNeeded(entry));
    PutU16(out, entry.flags);
    PutU16(out, entry.method);
    PutU16(out, entry.modTime);
    PutU16(out, entry.modDate);
    PutU32(out, entry.crc32);
    PutU32(out, uint32_t(entry.data.size()));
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
}

static void CheckOffset(uint64_t offset)
{
    if (offset > ZIP32_SATURATED - 1)
        Fail("the self-extractor would be larger than 4 GiB: ZIP offsets are 32-bit");
}

Bytes WriteZipArchive(const ZipArchive &archive, uint64_t baseOffset, uint64_t *endRecordOffset_out)
{
    Bytes out;
    std::vector<uint64_t> localOffsets;
    for (const ZipEntry &entry : archive.entries) {
        localOffsets.push_back(baseOffset + out.size());
        CheckOffset(localOffsets.back());
        PutLocalEntry(out, entry);
    }
    uint64_t directoryOffset = baseOffset + out.size();
    for (size_t i = 0; i < archive.entries.size(); i++)
        PutCentralEntry(out, archive.entries[i], localOffsets[i]);
    uint64_t directorySize = baseOffset + out.size() - directoryOffset;
    CheckOffset(directoryOffset + directorySize);
    if (archive.entries.size() > ZIP16_SATURATED - 1)
        Fail("more than 65,534 entries need Zip64 records");
    if (archive.comment.size() > END_COMMENT_MAX)
        Fail("the archive comment is longer than 65,535 bytes");

    *endRecordOffset_out = out.size();
    PutU32(out, SIG_END);
    PutU16(out, 0); /* this disk */
    PutU16(out, 0); /* the disk where the directory starts */
    PutU16(out, uint16_t(archive.entries.size()));
    PutU16(out, uint16_t(archive.entries.size()));
    PutU32(out, uint32_t(directorySize));
    PutU32(out, uint32_t(directoryOffset));
    PutU16(out, uint16_t(archive.comment.size()));
    PutText(out, archive.comment);
    return out;
}
