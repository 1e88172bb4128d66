/*
 * folder_input.cpp -- building an archive from files and folders: first a
 * plan (names, sizes and dates from the file system, nothing read), which
 * is checked whole before the files are read and compressed.
 *
 * Files are read in slices and compressed with zlib's raw deflate. Attributes
 * go into the central directory the Unix way (mode in the high 16 bits of
 * the external attributes, "made by" host 3) so that unzip restores them;
 * the stub ignores them.
 */
#include "folder_input.h"
#include "sfx_file.h"
#include "stub_records.h"
#include "system.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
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

/* A deflate stream released however its user leaves: the progress hook
   may end a build by throwing in the middle of a file. */
struct DeflateStream {
    z_stream z;
    DeflateStream()
    {
        StartDeflate(z);
    }
    ~DeflateStream()
    {
        deflateEnd(&z);
    }
    DeflateStream(const DeflateStream &) = delete;
    DeflateStream &operator=(const DeflateStream &) = delete;
};

static Bytes DeflateRaw(const Bytes &plain)
{
    DeflateStream deflater;
    z_stream &stream = deflater.z;
    Bytes out(deflateBound(&stream, uLong(plain.size())));
    stream.next_in = const_cast<Bytef *>(plain.data());
    stream.avail_in = uInt(plain.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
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
   plain bytes are read a second time). `sliceRead` hears of every slice. */
static void CompressFileEntry(ZipEntry &entry, const std::string &path, uint64_t room,
                              const SliceHook &sliceRead)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> in(OpenForReading(path), std::fclose);
    if (!in)
        Fail("cannot open " + path + ": " + std::strerror(errno));
    DeflateStream deflater;
    z_stream &stream = deflater.z;
    std::vector<uint8_t> slice(FILE_SLICE_SIZE);
    std::vector<uint8_t> out(FILE_SLICE_SIZE);
    uint64_t plainSize = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    int result = Z_OK;
    bool failed = false;
    entry.data.clear();
    while (result != Z_STREAM_END) {
        size_t got = std::fread(slice.data(), 1, slice.size(), in.get());
        if (std::ferror(in.get())) {
            failed = true;
            break;
        }
        plainSize += got;
        crc = crc32(crc, slice.data(), uInt(got));
        stream.next_in = slice.data();
        stream.avail_in = uInt(got);
        int flush = got < slice.size() ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = out.data();
            stream.avail_out = uInt(out.size());
            result = deflate(&stream, flush);
            entry.data.insert(entry.data.end(), out.data(),
                              out.data() + (out.size() - stream.avail_out));
        } while (stream.avail_out == 0 && result != Z_STREAM_END);
        if (plainSize > ENTRY_SIZE_MAX || entry.data.size() > room)
            break;
        if (sliceRead)
            sliceRead(got);
    }
    if (failed)
        Fail("cannot read " + path + ": " + std::strerror(errno));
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

static ZipEntry MakeEntry(const std::string &name, const PathFacts &facts)
{
    ZipEntry entry;
    entry.name = name;
    entry.versionMadeBy = MADE_BY_UNIX;
    entry.externalAttributes = (facts.unixMode & 0xFFFF) << 16;
    if (facts.isFolder)
        entry.externalAttributes |= DOS_DIRECTORY_ATTRIBUTE;
    DosDateTime(facts.modified, entry.modDate, entry.modTime);
    entry.utf8Name = name; /* the system layer's names are UTF-8; the code page comes later */
    return entry;
}

static std::vector<std::string> SortedChildren(const std::string &folder)
{
    std::vector<std::string> names = ListFolder(folder);
    std::sort(names.begin(), names.end());
    return names;
}

static PathFacts FactsOf(const std::string &path)
{
    PathFacts facts;
    std::string error;
    if (!GetPathFacts(path, &facts, &error))
        Fail("cannot read " + path + ": " + error);
    return facts;
}

static void AddPlannedEntry(InputPlan &plan, ZipEntry entry, const std::string &source)
{
    plan.archive.entries.push_back(std::move(entry));
    plan.sources.push_back(source);
    /* a count past the stub's limit is refused here, before any file is
       read, not after a tree of a million files was compressed */
    CheckEntryCount(plan.archive.entries.size());
}

/* A file or folder at `path` under the stored name `name` (no trailing
   "/"); a folder's contents follow it, sorted. */
static void PlanPath(InputPlan &plan, const std::string &path, const std::string &name,
                     const PathFacts &facts, const ExcludePatterns &excludes, bool given)
{
    if (facts.isFolder) {
        /* a link found inside could loop; one named by the user is theirs */
        if (facts.isLink && !given)
            Fail(path + " is a link to a folder: copy the folder in instead");
        if (!name.empty())
            AddPlannedEntry(plan, MakeEntry(name + "/", facts), "");
        std::string prefix = name.empty() ? "" : name + "/";
        for (const std::string &child : SortedChildren(path)) {
            std::string childPath = path + "/" + child;
            PathFacts childFacts = FactsOf(childPath);
            if (!IsExcluded(excludes, prefix + child + (childFacts.isFolder ? "/" : "")))
                PlanPath(plan, childPath, prefix + child, childFacts, excludes, false);
        }
        return;
    }
    if (!facts.isFile)
        Fail(path + " is neither a file nor a folder");
    /* sizes are checked from the folder entry, before reading */
    if (facts.size > ENTRY_SIZE_MAX)
        Fail(FAIL_UNSUPPORTED, path + " is larger than 4 GiB: the stub reads 32-bit sizes");
    plan.bytesToRead += facts.size;
    if (plan.bytesToRead > 0xFFFFFFFFu)
        Fail(FAIL_UNSUPPORTED, "the files hold more than 4 GiB: the stub's progress "
                               "meter counts in 32 bits");
    ZipEntry entry = MakeEntry(name, facts);
    entry.uncompressedSize = facts.size;
    AddPlannedEntry(plan, std::move(entry), path);
}

void PlanFolderContents(InputPlan &plan, const std::string &folder, const ExcludePatterns &excludes)
{
    PathFacts facts = FactsOf(folder);
    if (!facts.isFolder)
        Fail(folder + " is not a folder");
    PlanPath(plan, folder, "", facts, excludes, true);
}

void PlanFileOrFolder(InputPlan &plan, const std::string &path, const std::string &name,
                      const ExcludePatterns &excludes)
{
    PathFacts facts = FactsOf(path);
    if (!IsExcluded(excludes, name + (facts.isFolder ? "/" : "")))
        PlanPath(plan, path, name, facts, excludes, true);
}

void AddPlannedArchive(InputPlan &plan, ZipArchive archive, const ExcludePatterns &excludes)
{
    for (ZipEntry &entry : archive.entries) {
        std::string name = entry.utf8Name.empty() ? entry.name : entry.utf8Name;
        if (!IsExcluded(excludes, name))
            AddPlannedEntry(plan, std::move(entry), "");
    }
    plan.archive.comment = archive.comment;
}

void ReadPlannedFiles(InputPlan &plan, const SliceHook &sliceRead)
{
    uint64_t stored = 0; /* entry data so far, against SFX_FILE_SIZE_MAX */
    for (size_t i = 0; i < plan.archive.entries.size(); i++) {
        ZipEntry &entry = plan.archive.entries[i];
        if (!plan.sources[i].empty()) {
            plan.current = entry.utf8Name;
            CompressFileEntry(entry, plan.sources[i], SFX_FILE_SIZE_MAX - stored, sliceRead);
        }
        stored += entry.data.size();
        if (stored > SFX_FILE_SIZE_MAX)
            Fail(FAIL_UNSUPPORTED, SizeLimitText());
    }
    plan.current.clear();
}
