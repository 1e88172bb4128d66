/*
 * zip_write.cpp -- an archive written in local-header order with every
 * local header complete, whole or a record at a time.
 */
#include "zip/zip_archive.h"
#include "zip/zip_layout.h"

/* ---------------------------------------------------------------------
 * Writing
 * --------------------------------------------------------------------- */

static uint16_t VersionNeeded(const ZipEntry &entry)
{
    bool folder = !entry.name.empty() && entry.name.back() == '/';
    if (entry.method == ZIP_METHOD_LZMA)
        return VERSION_LZMA;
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
