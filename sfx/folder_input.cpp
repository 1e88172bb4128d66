/*
 * folder_input.cpp -- building an archive from a folder tree.
 *
 * Files are read whole and compressed with zlib's raw deflate. Attributes
 * go into the central directory the Unix way (mode in the high 16 bits of
 * the external attributes, "made by" host 3) so that unzip restores them;
 * the stub ignores them.
 */
#include "folder_input.h"
#include "sfx_file.h"
#include "stub_records.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <zlib.h>

enum {
    MADE_BY_UNIX = 3 << 8 | 20, /* host Unix, version 2.0 */
    DOS_DIRECTORY_ATTRIBUTE = 0x10,
    DOS_YEAR_BASE = 1980,
    DOS_YEAR_LAST = 2107,      /* 7 bits of years */
    DEFLATE_WINDOW_BITS = -15, /* negative: raw deflate, no zlib wrapper */
    DEFLATE_MEMORY_LEVEL = 9,
    FILE_SLICE_SIZE = 1 << 20, /* read and deflated at a time */
};

static const uint64_t ENTRY_SIZE_MAX = 0xFFFFFFFEu; /* 0xFFFFFFFF means Zip64 to ZIP tools */

void DosDateTime(time_t when, uint16_t &date_out, uint16_t &time_out)
{
    struct tm local;
    if (!localtime_r(&when, &local) || local.tm_year + 1900 < DOS_YEAR_BASE) {
        date_out = 1 << 5 | 1; /* 1980-01-01 00:00:00 */
        time_out = 0;
        return;
    }
    if (local.tm_year + 1900 > DOS_YEAR_LAST) {
        date_out = uint16_t((DOS_YEAR_LAST - DOS_YEAR_BASE) << 9 | 12 << 5 | 31);
        time_out = uint16_t(23 << 11 | 59 << 5 | 29);
        return;
    }
    int second = local.tm_sec > 59 ? 59 : local.tm_sec; /* a leap second */
    date_out = uint16_t((local.tm_year + 1900 - DOS_YEAR_BASE) << 9 | (local.tm_mon + 1) << 5 |
                        local.tm_mday);
    time_out = uint16_t(local.tm_hour << 11 | local.tm_min << 5 | second / 2);
}

static void StartDeflate(z_stream &stream)
{
    std::memset(&stream, 0, sizeof stream);
    if (deflateInit2(&stream, FOLDER_DEFLATE_LEVEL, Z_DEFLATED, DEFLATE_WINDOW_BITS,
                     DEFLATE_MEMORY_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK)
        Fail("zlib could not start a deflate stream");
}

static Bytes DeflateRaw(const Bytes &plain)
{
    z_stream stream;
    StartDeflate(stream);
    Bytes out(deflateBound(&stream, uLong(plain.size())));
    stream.next_in = const_cast<Bytef *>(plain.data());
    stream.avail_in = uInt(plain.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        Fail("zlib could not deflate a file");
    return out;
}

void CompressEntryData(ZipEntry &entry, const Bytes &plain)
{
    if (plain.size() > ENTRY_SIZE_MAX)
        Fail(FAIL_UNSUPPORTED,
             EntryLabel(entry) + " is larger than 4 GiB: the stub reads 32-bit sizes");
    entry.crc32 = Crc32(plain.data(), plain.size());
    entry.uncompressedSize = plain.size();
    entry.method = ZIP_METHOD_STORED;
    entry.data = plain;
    if (plain.empty())
        return;
    Bytes packed = DeflateRaw(plain);
    if (packed.size() < plain.size()) {
        entry.method = ZIP_METHOD_DEFLATED;
        entry.data = std::move(packed);
    }
}

/* Deflates the file at `path` in slices, so that a large file never sits
   in memory whole, and fails as soon as its compressed bytes pass `room`.
   Stored when deflate does not come out smaller (then at most `room`
   plain bytes are read a second time). */
static void CompressFileEntry(ZipEntry &entry, const std::string &path, uint64_t room)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        Fail("cannot open " + path + ": " + std::strerror(errno));
    z_stream stream;
    StartDeflate(stream);
    std::vector<char> slice(FILE_SLICE_SIZE);
    std::vector<uint8_t> out(FILE_SLICE_SIZE);
    uint64_t plainSize = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    int result = Z_OK;
    entry.data.clear();
    while (result != Z_STREAM_END) {
        in.read(slice.data(), std::streamsize(slice.size()));
        size_t got = size_t(in.gcount());
        if (in.bad())
            break;
        plainSize += got;
        crc = crc32(crc, reinterpret_cast<const Bytef *>(slice.data()), uInt(got));
        stream.next_in = reinterpret_cast<Bytef *>(slice.data());
        stream.avail_in = uInt(got);
        int flush = in.eof() ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = out.data();
            stream.avail_out = uInt(out.size());
            result = deflate(&stream, flush);
            entry.data.insert(entry.data.end(), out.data(),
                              out.data() + (out.size() - stream.avail_out));
        } while (stream.avail_out == 0 && result != Z_STREAM_END);
        if (plainSize > ENTRY_SIZE_MAX || entry.data.size() > room)
            break;
    }
    deflateEnd(&stream);
    if (in.bad())
        Fail("cannot read " + path);
    if (plainSize > ENTRY_SIZE_MAX)
        Fail(FAIL_UNSUPPORTED, path + " is larger than 4 GiB: the stub reads 32-bit sizes");
    if (entry.data.size() > room)
        Fail(FAIL_UNSUPPORTED, SizeLimitText());
    entry.crc32 = uint32_t(crc);
    entry.uncompressedSize = plainSize;
    entry.method = ZIP_METHOD_DEFLATED;
    if (entry.data.size() >= plainSize) {
        entry.method = ZIP_METHOD_STORED;
        entry.data = ReadWholeFile(path);
        if (entry.data.size() != plainSize ||
            Crc32(entry.data.data(), entry.data.size()) != entry.crc32)
            Fail(path + " changed while it was being read");
    }
}

static ZipEntry MakeEntry(const std::string &name, const struct stat &info)
{
    ZipEntry entry;
    entry.name = name;
    entry.versionMadeBy = MADE_BY_UNIX;
    entry.externalAttributes = uint32_t(info.st_mode & 0xFFFF) << 16;
    if (S_ISDIR(info.st_mode))
        entry.externalAttributes |= DOS_DIRECTORY_ATTRIBUTE;
    DosDateTime(info.st_mtime, entry.modDate, entry.modTime);
    entry.utf8Name = name; /* Linux names are UTF-8; the code page comes later */
    return entry;
}

static std::vector<std::string> SortedChildren(const std::string &folder)
{
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        Fail("cannot read folder " + folder + ": " + std::strerror(errno));
    std::vector<std::string> names;
    while (struct dirent *item = readdir(dir)) {
        std::string name = item->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

/* What the entries made so far hold, against the stub's limits. */
struct FolderTotals {
    uint64_t uncompressed = 0; /* the progress meter's scale: 32 bits */
    uint64_t stored = 0;       /* entry data, against SFX_FILE_SIZE_MAX */
};

static void AddFolderContents(ZipArchive &archive, const std::string &folder,
                              const std::string &prefix, FolderTotals &totals)
{
    for (const std::string &child : SortedChildren(folder)) {
        std::string path = folder + "/" + child;
        std::string name = prefix + child;
        struct stat link, info;
        if (lstat(path.c_str(), &link) != 0 || stat(path.c_str(), &info) != 0)
            Fail("cannot read " + path + ": " + std::strerror(errno));
        if (S_ISDIR(info.st_mode)) {
            if (S_ISLNK(link.st_mode))
                Fail(path + " is a link to a folder: copy the folder in instead");
            archive.entries.push_back(MakeEntry(name + "/", info));
            AddFolderContents(archive, path, name + "/", totals);
        } else if (S_ISREG(info.st_mode)) {
            /* sizes are checked from the folder entry, before reading */
            if (uint64_t(info.st_size) > ENTRY_SIZE_MAX)
                Fail(FAIL_UNSUPPORTED, path + " is larger than 4 GiB: the stub reads 32-bit sizes");
            totals.uncompressed += uint64_t(info.st_size);
            if (totals.uncompressed > 0xFFFFFFFFu)
                Fail(FAIL_UNSUPPORTED, "the files hold more than 4 GiB: the stub's progress "
                                       "meter counts in 32 bits");
            ZipEntry entry = MakeEntry(name, info);
            CompressFileEntry(entry, path, SFX_FILE_SIZE_MAX - totals.stored);
            totals.stored += entry.data.size();
            archive.entries.push_back(std::move(entry));
        } else {
            Fail(path + " is neither a file nor a folder");
        }
    }
}

ZipArchive ReadFolderArchive(const std::string &root)
{
    ZipArchive archive;
    FolderTotals totals;
    AddFolderContents(archive, root, "", totals);
    if (archive.entries.empty())
        Fail("folder " + root + " is empty: nothing to extract");
    return archive;
}
