/*
 * extract_fixture.h -- what the extraction tests share: the stub state that
 * start-up would prepare, a private temporary folder mapped as drive C:, a
 * small ZIP writer whose every field a test can bend, and a guarded call
 * that catches an unwind to the AbortPoint.
 */
#ifndef SFX_TEST_EXTRACT_FIXTURE_H
#define SFX_TEST_EXTRACT_FIXTURE_H

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "extract/crypt.h"
#include "extract/paths.h"
#include "extract/stream.h"
#include "extract/zip_records.h"
#include "host_control.h"
#include "inflate/inflate.h"
#include "stub_state.h"
#include "startup/abort.h"
#include "startup/catalogue.h"
#include "startup/sfx_header.h"
#include "startup/state.h"
#include "ui/ui.h"

namespace extract_test
{

namespace fs = std::filesystem;
typedef std::vector<uint8_t> Bytes;

inline std::string Text(const Bytes &b)
{
    return std::string(b.begin(), b.end());
}
inline Bytes BytesOf(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

inline uint32_t Crc(const Bytes &b)
{
    return (uint32_t)crc32(0, b.data(), (uInt)b.size());
}

inline Bytes RawDeflate(const Bytes &in)
{
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, in.size()) + 16);
    z.next_in = const_cast<Bytef *>(in.data());
    z.avail_in = (uInt)in.size();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

/* The traditional encryption, written from the published algorithm. */
struct ZipCrypto {
    uint32_t k0 = 0x12345678, k1 = 0x23456789, k2 = 0x34567890;
    static uint32_t Step(uint32_t reg, uint8_t b)
    {
        return ~(uint32_t)crc32(~reg & 0xFFFFFFFFu, &b, 1);
    }
    void Update(uint8_t c)
    {
        k0 = Step(k0, c);
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
        k2 = Step(k2, (uint8_t)(k1 >> 24));
    }
    uint8_t Stream() const
    {
        uint32_t t = k2 | 2;
        return (uint8_t)((t * (t ^ 1)) >> 8);
    }
    explicit ZipCrypto(const std::string &password)
    {
        for (unsigned char c : password)
            Update(c);
    }
    Bytes Encrypt(const Bytes &plain)
    {
        Bytes out;
        for (uint8_t p : plain) {
            out.push_back(p ^ Stream());
            Update(p);
        }
        return out;
    }
};

/* One local entry as the test wants it written; unset fields follow the data. */
struct ZipEntry {
    std::string name;
    Bytes data;                 /* plain content */
    uint16_t method = 0;        /* 0 stored, 8 deflated, anything else as is */
    uint16_t flags = 0;         /* bit 0 is set by `password`, bit 3 by `descriptor` */
    std::string password;       /* non-empty: encrypt */
    bool descriptor = false;    /* bit 3: a 16-byte descriptor follows the data */
    bool zeroLocalSizes = true; /* with bit 3: CRC and sizes 0 in the local header */
    uint16_t modTime = 0x6000;  /* 12:00:00 */
    uint16_t modDate = 0x5A21;  /* 2025-01-01 */
    long long crcOverride = -1;
    long long compressedOverride = -1;
    long long uncompressedOverride = -1;
    Bytes extra;
    bool truncateAfterName = false; /* stop the archive right after the name */
    Bytes trailing;                 /* after the encoded data, inside the compressed size */
    Bytes rawPayload;               /* when set, written instead of the encoded data */
    bool useRawPayload = false;

    ZipEntry(std::string entryName, Bytes content = {})
        : name(std::move(entryName)), data(std::move(content))
    {
    }
};

inline void Put16(Bytes &b, uint32_t v)
{
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}
inline void Put32(Bytes &b, uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

/* Writes local entries, a central directory and an end record. */
inline Bytes BuildZip(const std::vector<ZipEntry> &entries, bool withCentral = true)
{
    Bytes out, central;
    uint16_t count = 0;
    for (const ZipEntry &e : entries) {
        uint32_t offset = (uint32_t)out.size();
        uint16_t flags = e.flags;
        Bytes payload = e.method == 8 ? RawDeflate(e.data) : e.data;
        payload.insert(payload.end(), e.trailing.begin(), e.trailing.end());
        uint32_t crc = Crc(e.data);
        if (!e.password.empty()) {
            flags |= 1;
            ZipCrypto z(e.password);
            uint8_t check = e.descriptor ? (uint8_t)(e.modTime >> 8) : (uint8_t)(crc >> 24);
            Bytes header = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, check};
            Bytes sealed = z.Encrypt(header);
            Bytes body = z.Encrypt(payload);
            sealed.insert(sealed.end(), body.begin(), body.end());
            payload = sealed;
        }
        if (e.useRawPayload)
            payload = e.rawPayload;
        if (e.descriptor)
            flags |= 8;
        uint32_t crcField = e.crcOverride >= 0 ? (uint32_t)e.crcOverride : crc;
        uint32_t csize =
            e.compressedOverride >= 0 ? (uint32_t)e.compressedOverride : (uint32_t)payload.size();
        uint32_t usize = e.uncompressedOverride >= 0 ? (uint32_t)e.uncompressedOverride
                                                     : (uint32_t)e.data.size();
        Bytes local = {'P', 'K', 3, 4};
        Put16(local, 20);
        Put16(local, flags);
        Put16(local, e.method);
        Put16(local, e.modTime);
        Put16(local, e.modDate);
        bool zeroes = e.descriptor && e.zeroLocalSizes;
        Put32(local, zeroes ? 0 : crcField);
        Put32(local, zeroes ? 0 : csize);
        Put32(local, zeroes ? 0 : usize);
        Put16(local, (uint32_t)e.name.size());
        Put16(local, (uint32_t)e.extra.size());
        local.insert(local.end(), e.name.begin(), e.name.end());
        out.insert(out.end(), local.begin(), local.end());
        if (e.truncateAfterName)
            return out;
        out.insert(out.end(), e.extra.begin(), e.extra.end());
        out.insert(out.end(), payload.begin(), payload.end());
        if (e.descriptor) {
            Bytes d = {'P', 'K', 7, 8};
            Put32(d, crcField);
            Put32(d, csize);
            Put32(d, usize);
            out.insert(out.end(), d.begin(), d.end());
        }
        Bytes c = {'P', 'K', 1, 2};
        Put16(c, 20);
        Put16(c, 20);
        Put16(c, flags);
        Put16(c, e.method);
        Put16(c, e.modTime);
        Put16(c, e.modDate);
        Put32(c, crcField);
        Put32(c, csize);
        Put32(c, usize);
        Put16(c, (uint32_t)e.name.size());
        Put16(c, 0);
        Put16(c, 0);
        Put16(c, 0);
        Put16(c, 0);
        Put32(c, 0);
        Put32(c, offset);
        c.insert(c.end(), e.name.begin(), e.name.end());
        central.insert(central.end(), c.begin(), c.end());
        count++;
    }
    if (!withCentral)
        return out;
    uint32_t centralOffset = (uint32_t)out.size();
    out.insert(out.end(), central.begin(), central.end());
    Bytes end = {'P', 'K', 5, 6};
    Put16(end, 0);
    Put16(end, 0);
    Put16(end, count);
    Put16(end, count);
    Put32(end, (uint32_t)central.size());
    Put32(end, centralOffset);
    Put16(end, 0);
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

inline void WriteFile(const fs::path &path, const Bytes &data)
{
    std::ofstream f(path, std::ios::binary);
    f.write((const char *)data.data(), (std::streamsize)data.size());
}

inline Bytes ReadFile(const fs::path &path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

using ::PrepareStubState;

/* Calls `work` with the run level armed; 0, or the code of the unwind. */
template <typename Work> int Guarded(Work work)
{
    int code = ARM_RUN_ABORT_POINT();
    if (code == 0)
        work();
    DisarmRunAbortPoint();
    return code;
}

class ExtractTest : public ::testing::Test
{
  protected:
    fs::path root;    /* host folder of drive C: */
    fs::path archive; /* host path of the archive the run reads */

    void SetUp() override
    {
        HostReset();
        PrepareStubState();
        char pattern[] = "/tmp/sfx-extract-XXXXXX";
        root = mkdtemp(pattern);
        HostSetDrive('C', root.string());
        lstrcpyA(ModulePath, "C:\\test.exe");
        lstrcpyA(DestFolder, "C:\\out");
        MemFill(&SfxHeader, 0, sizeof SfxHeader);
        OverwriteAll = 0;
        MeterShown = 0;
        MainDialog = nullptr;
        PasswordText = nullptr;
        Spanned = SpanExe = 0;
        ArchiveFile = 0;
        OutputFile = 0;
    }

    void TearDown() override
    {
        if (ArchiveFile > 0)
            _lclose(ArchiveFile);
        ArchiveFile = 0;
        PasswordText = nullptr;
        std::error_code ignored;
        fs::remove_all(root, ignored);
        HostReset();
    }

    /* Writes the archive into the drive and opens it as ArchiveFile. */
    void UseArchive(const Bytes &zip)
    {
        archive = root / "test.zip";
        WriteFile(archive, zip);
        if (ArchiveFile > 0)
            _lclose(ArchiveFile);
        ArchiveFile = _lopen("C:\\test.zip", OF_READ | OF_SHARE_DENY_WRITE);
        ASSERT_GT(ArchiveFile, 0);
    }

    int Run()
    {
        FilesUnzipped = 0;
        BytesDone = BytesAtLastUpdate = 0;
        return RunExtraction();
    }

    /* Host path of a file below the destination folder C:\out. */
    fs::path Out(const std::string &relative = "") const
    {
        return relative.empty() ? root / "out" : root / "out" / relative;
    }

    std::string LastBox() const
    {
        const auto &log = HostMessageBoxLog();
        return log.empty() ? std::string() : log.back().text;
    }

    std::string ReadErrorText(int code) const
    {
        char text[600];
        wsprintfA(text, CatalogueText(MSG_READ_ERROR), ModulePath);
        return std::string(text) + " <" + std::to_string(code) + ">";
    }
};

} // namespace extract_test

#endif
