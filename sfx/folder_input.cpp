/*
 * folder_input.cpp -- building an archive from a folder tree.
 *
 * Files are read whole and deflated by libdeflate, or, when large, in
 * slices by zlib (deflate_encoder.h). Attributes
 * go into the central directory the Unix way (mode in the high 16 bits of
 * the external attributes, "made by" host 3) so that unzip restores them;
 * the stub ignores them.
 */
#include "folder_input.h"
#include "deflate_encoder.h"
#include "sfx_file.h"
#include "stub_records.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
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
    DOS_YEAR_LAST = 2107, /* 7 bits of years */
};

static const uint64_t ENTRY_SIZE_MAX = 0xFFFFFFFEu; /* 0xFFFFFFFF means Zip64 to ZIP tools */

void DosDateTime(time_t when, uint16_t &date_out, uint16_t &time_out, bool utc)
{
    struct tm local;
    bool known = utc ? gmtime_r(&when, &local) != nullptr : localtime_r(&when, &local) != nullptr;
    if (!known || local.tm_year + 1900 < DOS_YEAR_BASE) {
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

SourceDate ReadSourceDateEpoch()
{
    SourceDate date;
    const char *text = std::getenv("SOURCE_DATE_EPOCH");
    if (!text || !*text)
        return date;
    errno = 0;
    char *end = nullptr;
    long long value = std::strtoll(text, &end, 10);
    if (*end != '\0' || errno != 0 || value < 0 || !std::isdigit((unsigned char)text[0]))
        Fail(FAIL_OPTION, std::string("SOURCE_DATE_EPOCH is \"") + text +
                              "\": it must be a count of seconds since 1970");
    date.set = true;
    date.epoch = time_t(value);
    return date;
}

void CompressEntryData(ZipEntry &entry, const Bytes &plain, int level)
{
    if (plain.size() > ENTRY_SIZE_MAX)
        Fail(FAIL_UNSUPPORTED,
             EntryLabel(entry) + " is larger than 4 GiB: the stub reads 32-bit sizes");
    entry.crc32 = Crc32(plain.data(), plain.size());
    entry.uncompressedSize = plain.size();
    entry.method = ZIP_METHOD_STORED;
    entry.data = plain;
    Bytes packed;
    if (level != DEFLATE_LEVEL_STORE && DeflateWhole(plain.data(), plain.size(), level, packed)) {
        entry.method = ZIP_METHOD_DEFLATED;
        entry.data = std::move(packed);
    }
}

/* Deflates a file too large to hold whole in slices through zlib, and
   fails as soon as its compressed bytes pass `room`. Stored when deflate
   does not come out smaller (then at most `room` plain bytes are read a
   second time). */
static void CompressLargeFileEntry(ZipEntry &entry, const std::string &path, uint64_t room,
                                   int level)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        Fail("cannot open " + path + ": " + std::strerror(errno));
    uint64_t plainSize = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    entry.data.clear();
    auto read = [&](uint8_t *slice, size_t room) -> size_t {
        in.read(reinterpret_cast<char *>(slice), std::streamsize(room));
        size_t got = size_t(in.gcount());
        if (in.bad())
            Fail("cannot read " + path);
        plainSize += got;
        if (plainSize > ENTRY_SIZE_MAX)
            Fail(FAIL_UNSUPPORTED, path + " is larger than 4 GiB: the stub reads 32-bit sizes");
        crc = crc32(crc, slice, uInt(got));
        return got;
    };
    auto write = [&](const uint8_t *piece, size_t size) {
        entry.data.insert(entry.data.end(), piece, piece + size);
        if (entry.data.size() > room)
            Fail(FAIL_UNSUPPORTED, SizeLimitText());
    };
    DeflateStream(level, read, write);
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

/* One file's entry data: whole through libdeflate when it is small
   enough, else in slices. `size` is what stat said; a file that has
   changed since is read as it is now. */
static void CompressFileEntry(ZipEntry &entry, const std::string &path, uint64_t size,
                              uint64_t room, int level)
{
    if (size > DEFLATE_WHOLE_MAX && level != DEFLATE_LEVEL_STORE) {
        CompressLargeFileEntry(entry, path, room, level);
        return;
    }
    Bytes plain = ReadWholeFile(path);
    CompressEntryData(entry, plain, level);
    if (entry.data.size() > room)
        Fail(FAIL_UNSUPPORTED, SizeLimitText());
}

static ZipEntry MakeEntry(const std::string &name, const struct stat &info,
                          const SourceDate &sourceDate)
{
    ZipEntry entry;
    entry.name = name;
    entry.versionMadeBy = MADE_BY_UNIX;
    entry.externalAttributes = uint32_t(info.st_mode & 0xFFFF) << 16;
    if (S_ISDIR(info.st_mode))
        entry.externalAttributes |= DOS_DIRECTORY_ATTRIBUTE;
    if (sourceDate.set)
        DosDateTime(std::min(info.st_mtime, sourceDate.epoch), entry.modDate, entry.modTime, true);
    else
        DosDateTime(info.st_mtime, entry.modDate, entry.modTime, false);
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

/* What the entries made so far hold, against the stub's limits, and
   how their dates are made. */
struct FolderTotals {
    SourceDate sourceDate;
    uint64_t uncompressed = 0; /* the progress meter's scale: 32 bits */
    uint64_t stored = 0;       /* entry data, against SFX_FILE_SIZE_MAX */
};

static void AddFolderContents(ZipArchive &archive, const std::string &folder,
                              const std::string &prefix, int level, FolderTotals &totals)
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
            archive.entries.push_back(MakeEntry(name + "/", info, totals.sourceDate));
            AddFolderContents(archive, path, name + "/", level, totals);
        } else if (S_ISREG(info.st_mode)) {
            /* sizes are checked from the folder entry, before reading */
            if (uint64_t(info.st_size) > ENTRY_SIZE_MAX)
                Fail(FAIL_UNSUPPORTED, path + " is larger than 4 GiB: the stub reads 32-bit sizes");
            totals.uncompressed += uint64_t(info.st_size);
            if (totals.uncompressed > 0xFFFFFFFFu)
                Fail(FAIL_UNSUPPORTED, "the files hold more than 4 GiB: the stub's progress "
                                       "meter counts in 32 bits");
            ZipEntry entry = MakeEntry(name, info, totals.sourceDate);
            CompressFileEntry(entry, path, uint64_t(info.st_size),
                              SFX_FILE_SIZE_MAX - totals.stored, level);
            totals.stored += entry.data.size();
            archive.entries.push_back(std::move(entry));
        } else {
            Fail(path + " is neither a file nor a folder");
        }
    }
}

ZipArchive ReadFolderArchive(const std::string &root, int level)
{
    ZipArchive archive;
    FolderTotals totals;
    totals.sourceDate = ReadSourceDateEpoch();
    AddFolderContents(archive, root, "", level, totals);
    if (archive.entries.empty())
        Fail("folder " + root + " is empty: nothing to extract");
    return archive;
}
