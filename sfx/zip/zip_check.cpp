/*
 * zip_check.cpp -- an archive checked against what the stub can extract,
 * and an entry's data checked as it is copied from a ZIP input.
 */
#include "zip/zip_archive.h"
#include "zip/stub_names.h"
#include "zip/zip_layout.h"
#include "zip/zip_lzma.h"

#include "extract/crypt.h"

#include <cstring>
#include <zlib.h>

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
    uint16_t method = entry.method;
    size_t encryptionSize = ENCRYPTION_HEADER_SIZE;
    if (method == ZIP_METHOD_AES) {
        AesExtraRecord aes;
        if (!(entry.flags & ZIP_FLAG_ENCRYPTED_BIT) || !AesExtraOf(entry, &aes) ||
            aes.vendor != AES_VENDOR_ID ||
            (aes.version != AES_VERSION_CRC && aes.version != AES_VERSION_NO_CRC))
            Fail(FAIL_UNSUPPORTED, quoted + " is marked AES-encrypted but has no AE-1 or AE-2 "
                                            "block that the stub can read");
        if (aes.strength != AES_STRENGTH_256)
            Fail(FAIL_UNSUPPORTED, quoted + " is encrypted with AES-" +
                                       std::to_string(64 + 64 * aes.strength) +
                                       ": the stub decrypts AES-256 only");
        method = aes.method;
        encryptionSize = AES_OVERHEAD;
    }
    if (method != ZIP_METHOD_STORED && method != ZIP_METHOD_DEFLATED && method != ZIP_METHOD_LZMA)
        Fail(FAIL_UNSUPPORTED, quoted + " uses compression method " + std::to_string(method) +
                                   ": the stub extracts only stored (0), deflated (8) and LZMA "
                                   "(14) entries");
    /* an LZMA entry held in memory: its header now; one in a file is
       checked as the build reads it */
    if (method == ZIP_METHOD_LZMA && !(entry.flags & ZIP_FLAG_ENCRYPTED_BIT) &&
        !entry.data.empty()) {
        std::string problem = LzmaHeaderProblem(entry.data.data(), entry.data.size());
        if (!problem.empty())
            Fail(FAIL_UNSUPPORTED, quoted + ": " + problem);
    }
    if (entry.flags & (ZIP_FLAG_STRONG_ENCRYPTION_BIT | ZIP_FLAG_MASKED_HEADERS_BIT))
        Fail(FAIL_UNSUPPORTED, quoted + " uses PKWARE strong encryption: the stub decrypts "
                                        "AES-256 and traditional ZIP encryption");
    if (IsSeparator(entry.name.back()) && entry.uncompressedSize != 0)
        Fail(FAIL_UNSUPPORTED, quoted + " is a folder holding data: the stub would read that "
                                        "data as the next record");
    if (entry.flags & ZIP_FLAG_PATCHED_BIT)
        Fail(FAIL_UNSUPPORTED, quoted + " holds patch data, which the stub cannot apply");
    if ((entry.flags & ZIP_FLAG_ENCRYPTED_BIT) && dataSize < encryptionSize)
        Fail(quoted + " is encrypted but shorter than the " + std::to_string(encryptionSize) +
             " bytes its encryption adds");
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
    /* only the traditional check byte depends on bit 3 */
    for (ZipEntry &entry : archive.entries)
        if (!(entry.flags & ZIP_FLAG_ENCRYPTED_BIT) || entry.method == ZIP_METHOD_AES)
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
 * Checking an entry's data as it is copied
 * --------------------------------------------------------------------- */

enum { CHECK_WINDOW_SIZE = 1 << 16 }; /* inflated bytes held at a time, then dropped */

struct EntryDataCheck {
    std::string label;     /* "INPUT: damaged ZIP archive: entry \"NAME\"" */
    bool deflated;         /* else stored or LZMA */
    bool lzma;             /* LZMA: passed as it is, its data not decoded here */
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
    check->lzma = entry.method == ZIP_METHOD_LZMA;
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
    if (check.lzma)
        return;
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
    if (check.lzma) /* `sfx test` decodes it, with the stub's own decoder */
        return;
    if (check.sizeMade != check.expectedSize)
        Fail(check.label + ": its data holds " + std::to_string(check.sizeMade) +
             " bytes, its headers give " + std::to_string(check.expectedSize));
    if (uint32_t(check.crc) != check.expectedCrc)
        Fail(check.label + ": its data fails the CRC-32 check");
}
