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
#include <atomic>
#include <exception>
#include <functional>
#include <thread>
#include <cctype>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <zlib.h>

/* A file of the tree, planned but not read yet. */
struct FileToRead {
    size_t entryIndex; /* its entry in the archive */
    std::string path;
    uint64_t size; /* as stat gave it when the tree was walked */
};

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

/* What the entries planned so far hold, against the stub's limits, how
   their dates are made, and which files are still to be read. */
struct FolderTotals {
    SourceDate sourceDate;
    uint64_t uncompressed = 0;     /* the progress meter's scale: 32 bits */
    std::vector<FileToRead> files; /* in entry order */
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
            archive.entries.push_back(MakeEntry(name + "/", info, totals.sourceDate));
            AddFolderContents(archive, path, name + "/", totals);
        } else if (S_ISREG(info.st_mode)) {
            /* sizes are checked from the folder entry, before reading */
            if (uint64_t(info.st_size) > ENTRY_SIZE_MAX)
                Fail(FAIL_UNSUPPORTED, path + " is larger than 4 GiB: the stub reads 32-bit sizes");
            totals.uncompressed += uint64_t(info.st_size);
            if (totals.uncompressed > 0xFFFFFFFFu)
                Fail(FAIL_UNSUPPORTED, "the files hold more than 4 GiB: the stub's progress "
                                       "meter counts in 32 bits");
            totals.files.push_back({archive.entries.size(), path, uint64_t(info.st_size)});
            archive.entries.push_back(MakeEntry(name, info, totals.sourceDate));
        } else {
            Fail(path + " is neither a file nor a folder");
        }
    }
}

/* The workers of CompressFiles: each takes the next file not yet taken,
   so files are spread over the workers in whatever order they finish;
   each entry's bytes depend on its file alone, so the archive does not
   depend on that order nor on the number of workers. The first failure
   stops the taking; the failure reported is that of the earliest file,
   as a build on one core would report it. */
struct CompressionWork {
    ZipArchive *archive;
    const std::vector<FileToRead> *files;
    int level;
    std::atomic<size_t> next{0};
    std::atomic<uint64_t> stored{0}; /* entry data so far, against SFX_FILE_SIZE_MAX */
    std::atomic<bool> failed{false};
    std::vector<std::exception_ptr> failures; /* per file */
};

static void RunCompressionWorker(CompressionWork &work)
{
    for (;;) {
        size_t index = work.next.fetch_add(1);
        if (index >= work.files->size() || work.failed)
            return;
        const FileToRead &file = (*work.files)[index];
        try {
            ZipEntry &entry = work.archive->entries[file.entryIndex];
            uint64_t stored = work.stored.load();
            CompressFileEntry(entry, file.path, file.size,
                              SFX_FILE_SIZE_MAX - std::min(stored, SFX_FILE_SIZE_MAX), work.level);
            if (work.stored.fetch_add(entry.data.size()) + entry.data.size() > SFX_FILE_SIZE_MAX)
                Fail(FAIL_UNSUPPORTED, SizeLimitText());
        } catch (...) {
            work.failures[index] = std::current_exception();
            work.failed = true;
        }
    }
}

static void CompressFiles(ZipArchive &archive, const std::vector<FileToRead> &files, int level,
                          unsigned jobs)
{
    CompressionWork work;
    work.archive = &archive;
    work.files = &files;
    work.level = level;
    work.failures.resize(files.size());
    jobs = std::max(1u, std::min<unsigned>(jobs, unsigned(std::max<size_t>(files.size(), 1))));
    std::vector<std::thread> workers;
    for (unsigned i = 1; i < jobs; i++)
        workers.emplace_back(RunCompressionWorker, std::ref(work));
    RunCompressionWorker(work); /* this thread is a worker too */
    for (std::thread &worker : workers)
        worker.join();
    for (const std::exception_ptr &failure : work.failures)
        if (failure)
            std::rethrow_exception(failure);
}

unsigned DefaultJobCount()
{
    unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : std::min(cores, unsigned(JOBS_MAX));
}

ZipArchive ReadFolderArchive(const std::string &root, int level, unsigned jobs)
{
    ZipArchive archive;
    FolderTotals totals;
    totals.sourceDate = ReadSourceDateEpoch();
    AddFolderContents(archive, root, "", totals);
    if (archive.entries.empty())
        Fail("folder " + root + " is empty: nothing to extract");
    CompressFiles(archive, totals.files, level, jobs);
    return archive;
}
