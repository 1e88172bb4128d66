/*
 * folder_input.cpp -- building an archive from files and folders: first a
 * plan (names, sizes and dates from the file system, nothing read), which
 * is checked whole before the files are read and compressed.
 *
 * A file is read whole and deflated by libdeflate, or, when large, in
 * slices by zlib (deflate_encoder.h); streamed_build.cpp runs these on its
 * threads and writes what they make. Attributes
 * go into the central directory the Unix way (mode in the high 16 bits of
 * the external attributes, "made by" host 3) so that unzip restores them;
 * the stub ignores them.
 */
#include "builder/folder_input.h"
#include "builder/deflate_encoder.h"
#include "builder/lzma_encoder.h"
#include "zip/stub_records.h"
#include "platform/system.h"
#include "builder/zip_crypt.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <cctype>
#include <cstdlib>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <zlib.h>

enum {
    MADE_BY_UNIX = 3 << 8 | 20, /* host Unix, version 2.0 */
    DOS_DIRECTORY_ATTRIBUTE = 0x10,
    DOS_YEAR_BASE = 1980,
    DOS_YEAR_LAST = 2107, /* 7 bits of years */
};

static const uint64_t ENTRY_SIZE_MAX = 0xFFFFFFFEu;    /* 0xFFFFFFFF means Zip64 to ZIP tools */
static const size_t FILE_SLICE_SIZE = size_t(1) << 20; /* read at a time from a large file */

using OpenFile = std::unique_ptr<std::FILE, int (*)(std::FILE *)>;

/* A planned file opened as it is now, with its size now: the plan is only
   what the folder said before reading, and the file may have been swapped
   since for a pipe or a device, which would never end. */
static OpenFile OpenPlannedFile(const std::string &path, uint64_t *size_out)
{
    std::string error;
    OpenFile in(OpenRegularFile(path, FOLLOW_LINKS, &error, size_out), std::fclose);
    if (!in)
        Fail("cannot read " + path + ": " + error);
    return in;
}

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
    entry.lzmaWindow = 0;
    entry.data = plain;
    Bytes packed;
    if (level != DEFLATE_LEVEL_STORE && DeflateWhole(plain.data(), plain.size(), level, packed)) {
        entry.method = ZIP_METHOD_DEFLATED;
        entry.data = std::move(packed);
    }
    /* LZMA only where it beats what deflate (or storing) gave */
    if (level != DEFLATE_LEVEL_STORE && LzmaEntriesChosen() &&
        LzmaWhole(plain.data(), plain.size(), level, entry.data.size(), packed)) {
        entry.method = ZIP_METHOD_LZMA;
        entry.lzmaWindow = LzmaWindowOf(packed.data(), packed.size(), plain.size());
        entry.data = std::move(packed);
    }
}

/* Reads the file at `path` in slices, handing each to `take`; returns its
   size and CRC-32. Stops at Ctrl-C. */
static uint64_t ReadFileSlices(const std::string &path, uint32_t *crc_out,
                               const std::function<void(uint8_t *, size_t)> &take)
{
    uint64_t sizeNow = 0;
    OpenFile in = OpenPlannedFile(path, &sizeNow);
    std::vector<uint8_t> slice(FILE_SLICE_SIZE);
    uint64_t size = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    for (;;) {
        if (Interrupted())
            Fail(FAIL_INTERRUPTED, "interrupted: nothing written");
        size_t got = std::fread(slice.data(), 1, slice.size(), in.get());
        if (std::ferror(in.get()))
            Fail("cannot read " + path + ": " + std::strerror(errno));
        if (got == 0)
            break;
        size += got;
        if (size > ENTRY_SIZE_MAX)
            Fail(FAIL_UNSUPPORTED, path + " is larger than 4 GiB: the stub reads 32-bit sizes");
        crc = crc32(crc, slice.data(), uInt(got));
        take(slice.data(), got);
    }
    *crc_out = uint32_t(crc);
    return size;
}

uint64_t StreamFileEntry(ZipEntry &entry, const std::string &path, int level,
                         const std::string &password, EncryptionScheme scheme,
                         const SliceHook &sliceRead, const EntrySink &sink)
{
    bool encrypt = (entry.flags & ZIP_FLAG_ENCRYPTED_BIT) != 0;
    /* the traditional header, written first, holds a byte of the CRC-32 */
    bool crcFirstNeeded = encrypt && scheme == ENCRYPTION_ZIPCRYPTO;
    uint32_t crcFirst = 0;
    uint64_t sizeFirst = 0;
    if (crcFirstNeeded)
        sizeFirst = ReadFileSlices(path, &crcFirst, [](uint8_t *, size_t) {});
    std::vector<uint8_t> encrypted;
    EntryCipher cipher;
    /* One pass over the file into the sink; returns the entry data's size. */
    auto pass = [&](bool deflate, const SliceHook &hook) -> uint64_t {
        sink.restart();
        uint64_t made = 0;
        auto put = [&](const uint8_t *piece, size_t size) {
            made += size;
            if (!encrypt)
                return sink.put(piece, size);
            encrypted.assign(piece, piece + size);
            EncryptSlice(cipher, encrypted.data(), size);
            sink.put(encrypted.data(), size);
        };
        if (encrypt) {
            entry.crc32 = crcFirst;
            Bytes header = StartEntryCipher(cipher, scheme, password, entry);
            sink.put(header.data(), header.size());
            made += header.size();
        }
        uint32_t crc = 0;
        uint64_t plainSize = 0;
        if (deflate) {
            bool lzma = LzmaEntriesChosen();
            /* zlib pulls the slices: feed it from a reader of its own */
            uint64_t sizeNow = 0;
            OpenFile in = OpenPlannedFile(path, &sizeNow);
            uLong running = crc32(0L, Z_NULL, 0);
            auto read = [&](uint8_t *slice, size_t space) -> size_t {
                if (Interrupted())
                    Fail(FAIL_INTERRUPTED, "interrupted: nothing written");
                size_t got = std::fread(slice, 1, space, in.get());
                if (std::ferror(in.get()))
                    Fail("cannot read " + path + ": " + std::strerror(errno));
                plainSize += got;
                if (plainSize > ENTRY_SIZE_MAX)
                    Fail(FAIL_UNSUPPORTED,
                         path + " is larger than 4 GiB: the stub reads 32-bit sizes");
                running = crc32(running, slice, uInt(got));
                if (hook && got != 0)
                    hook(got);
                return got;
            };
            if (lzma)
                LzmaStream(level, sizeNow, read, put);
            else
                DeflateStream(level, read, put);
            crc = uint32_t(running);
        } else {
            plainSize = ReadFileSlices(path, &crc, [&](uint8_t *slice, size_t size) {
                put(slice, size);
                if (hook)
                    hook(size);
            });
        }
        if (crcFirstNeeded && (crc != crcFirst || plainSize != sizeFirst))
            Fail(path + " changed while it was being read");
        if (encrypt) {
            Bytes trailer = FinishEntryCipher(cipher);
            sink.put(trailer.data(), trailer.size());
            made += trailer.size();
        }
        entry.crc32 = crc;
        entry.uncompressedSize = plainSize;
        return made;
    };
    bool deflate = level != DEFLATE_LEVEL_STORE;
    entry.method = !deflate              ? ZIP_METHOD_STORED
                   : LzmaEntriesChosen() ? ZIP_METHOD_LZMA
                                         : ZIP_METHOD_DEFLATED;
    entry.lzmaWindow = 0;
    uint64_t made = pass(deflate, sliceRead);
    if (entry.method == ZIP_METHOD_LZMA)
        entry.lzmaWindow = LzmaWindowOf(
            nullptr, 0,
            std::min<uint64_t>(entry.uncompressedSize, LzmaDictionaryFor(entry.uncompressedSize)));
    uint64_t overhead = encrypt ? EncryptionOverhead(scheme) : 0;
    if (deflate && made - overhead >= entry.uncompressedSize) {
        /* deflate did not pay: stored, read a second time (and unheard:
           the bar has counted these bytes) */
        uint32_t crc = entry.crc32;
        uint64_t size = entry.uncompressedSize;
        entry.method = ZIP_METHOD_STORED;
        entry.lzmaWindow = 0;
        made = pass(false, SliceHook());
        if (entry.crc32 != crc || entry.uncompressedSize != size)
            Fail(path + " changed while it was being read");
    }
    if (encrypt)
        SealEncryptedEntry(entry, scheme);
    return made;
}

bool PackFileWhole(ZipEntry &entry, const std::string &path, uint64_t plannedSize, int level,
                   const SliceHook &sliceRead)
{
    uint64_t size = 0;
    OpenFile in = OpenPlannedFile(path, &size);
    if (size > plannedSize || size > DEFLATE_WHOLE_MAX)
        return false;
    Bytes plain(static_cast<size_t>(size));
    size_t got = std::fread(plain.data(), 1, plain.size(), in.get());
    if (std::ferror(in.get()))
        Fail("cannot read " + path + ": " + std::strerror(errno));
    /* grown while it was read: more than the memory it was given */
    if (got == plain.size() && std::fgetc(in.get()) != EOF)
        return false;
    plain.resize(got); /* cut short since: read as it is now */
    CompressEntryData(entry, plain, level);
    if (sliceRead)
        sliceRead(plain.size());
    return true;
}

static ZipEntry MakeEntry(const std::string &name, const PathFacts &facts,
                          const SourceDate &sourceDate)
{
    ZipEntry entry;
    entry.name = name;
    entry.versionMadeBy = MADE_BY_UNIX;
    entry.externalAttributes = (facts.unixMode & 0xFFFF) << 16;
    if (facts.isFolder)
        entry.externalAttributes |= DOS_DIRECTORY_ATTRIBUTE;
    if (sourceDate.set)
        DosDateTime(std::min(facts.modified, sourceDate.epoch), entry.modDate, entry.modTime, true);
    else
        DosDateTime(facts.modified, entry.modDate, entry.modTime, false);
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

/* True when `path` (resolved) lies inside the folder `root` (resolved). */
static bool LiesInside(const std::string &path, const std::string &root)
{
    if (root.empty() || path.compare(0, root.size(), root) != 0)
        return false;
    bool rootEndsInSeparator = root.back() == '/' || root.back() == '\\';
    return rootEndsInSeparator ||
           (path.size() > root.size() && (path[root.size()] == '/' || path[root.size()] == '\\'));
}

static void NoteLinkLeavingTheFolder(InputPlan &plan, const std::string &path,
                                     const std::string &name)
{
    std::string target = ResolvedPath(path);
    if (!LiesInside(target, plan.folderRoot))
        plan.outsideLinks.push_back(name + " -> " + (target.empty() ? path : target));
}

/* What the link at `path` points to, as it is written in the link. */
static std::string LinkText(const std::string &path)
{
    std::error_code error;
    std::filesystem::path target = std::filesystem::read_symlink(path, error);
    return error ? std::string("?") : target.string();
}

/* True when a link found inside a folder input is to be packed; else it is
   left out, or listed in plan.linkProblems to refuse the build once every
   link of the input is known. A link named on the command line is not
   found inside. */
static bool TakeLink(InputPlan &plan, const std::string &path, const std::string &name,
                     const PathFacts &facts)
{
    if (plan.links == LINKS_SKIP) {
        plan.linksSkipped.push_back(name);
        return false;
    }
    if (facts.isFolder && plan.links == LINKS_REPORT) {
        plan.linkProblems.push_back(name + " -> " + LinkText(path) +
                                    ": a link to a folder (--follow-links packs what it leads "
                                    "to, --skip-links leaves it out)");
        return false;
    }
    if (plan.links != LINKS_FOLLOW)
        return true;
    std::string target = ResolvedPath(path);
    if (!LiesInside(target, plan.folderRoot) && target != plan.folderRoot) {
        plan.linkProblems.push_back(name + " -> " + LinkText(path) + ": leads out of the input");
        return false;
    }
    for (const std::string &on : plan.followedFolders)
        if (facts.isFolder && (on == target || LiesInside(on, target))) {
            plan.linkProblems.push_back(name + " -> " + LinkText(path) +
                                        ": a loop (it leads back to a folder it is in)");
            return false;
        }
    return true;
}

/* A file or folder at `path` under the stored name `name` (no trailing
   "/"); a folder's contents follow it, sorted. */
static void PlanPath(InputPlan &plan, const std::string &path, const std::string &name,
                     const PathFacts &facts, const ExcludePatterns &excludes, bool given)
{
    if (facts.isLink && !given && !TakeLink(plan, path, name, facts))
        return;
    if (facts.isFolder) {
        if (!name.empty())
            AddPlannedEntry(plan, MakeEntry(name + "/", facts, plan.sourceDate), "");
        plan.followedFolders.push_back(ResolvedPath(path));
        std::string prefix = name.empty() ? "" : name + "/";
        for (const std::string &child : SortedChildren(path)) {
            std::string childPath = path + "/" + child;
            PathFacts childFacts;
            std::string error;
            if (!GetPathFacts(childPath, &childFacts, &error)) {
                std::error_code notLink;
                if (!std::filesystem::is_symlink(childPath, notLink))
                    Fail("cannot read " + childPath + ": " + error);
                if (IsExcluded(excludes, prefix + child))
                    continue;
                if (plan.links == LINKS_SKIP)
                    plan.linksSkipped.push_back(prefix + child);
                else
                    plan.linkProblems.push_back(prefix + child + " -> " + LinkText(childPath) +
                                                ": a broken link (" + error + ")");
                continue;
            }
            if (!IsExcluded(excludes, prefix + child + (childFacts.isFolder ? "/" : "")))
                PlanPath(plan, childPath, prefix + child, childFacts, excludes, false);
        }
        plan.followedFolders.pop_back();
        return;
    }
    if (!facts.isFile)
        Fail(path + " is neither a file nor a folder");
    if (facts.isLink && !given)
        NoteLinkLeavingTheFolder(plan, path, name);
    /* sizes are checked from the folder entry, before reading */
    if (facts.size > ENTRY_SIZE_MAX)
        Fail(FAIL_UNSUPPORTED, path + " is larger than 4 GiB: the stub reads 32-bit sizes");
    plan.bytesToRead += facts.size;
    if (plan.bytesToRead > 0xFFFFFFFFu)
        Fail(FAIL_UNSUPPORTED, "the files hold more than 4 GiB: the stub's progress "
                               "meter counts in 32 bits");
    ZipEntry entry = MakeEntry(name, facts, plan.sourceDate);
    entry.uncompressedSize = facts.size;
    AddPlannedEntry(plan, std::move(entry), path);
}

void PlanFolderContents(InputPlan &plan, const std::string &folder, const ExcludePatterns &excludes)
{
    PathFacts facts = FactsOf(folder);
    if (!facts.isFolder)
        Fail(folder + " is not a folder");
    plan.folderRoot = ResolvedPath(folder);
    PlanPath(plan, folder, "", facts, excludes, true);
}

void PlanFileOrFolder(InputPlan &plan, const std::string &path, const std::string &name,
                      const ExcludePatterns &excludes)
{
    PathFacts facts = FactsOf(path);
    plan.folderRoot = facts.isFolder ? ResolvedPath(path) : "";
    if (!IsExcluded(excludes, name + (facts.isFolder ? "/" : "")))
        PlanPath(plan, path, name, facts, excludes, true);
}

void AddPlannedArchive(InputPlan &plan, const std::string &zipPath, ZipArchive archive,
                       const std::vector<ZipDataRange> &ranges, const ExcludePatterns &excludes)
{
    plan.zipInput = zipPath;
    plan.zipData.resize(plan.archive.entries.size(), ZipDataRange{0, 0});
    for (size_t i = 0; i < archive.entries.size(); i++) {
        ZipEntry &entry = archive.entries[i];
        std::string name = entry.utf8Name.empty() ? entry.name : entry.utf8Name;
        if (IsExcluded(excludes, name))
            continue;
        AddPlannedEntry(plan, std::move(entry), "");
        plan.zipData.push_back(ranges[i]);
    }
    plan.archive.comment = archive.comment;
}

std::FILE *OpenPlannedZip(const InputPlan &plan)
{
    uint64_t size = 0;
    OpenFile in = OpenPlannedFile(plan.zipInput, &size);
    if (size != plan.zipInputSize)
        Fail(plan.zipInput + " changed while it was being read");
    return in.release();
}

unsigned DefaultJobCount()
{
    return std::min(ProcessorCount(), unsigned(JOBS_MAX));
}
