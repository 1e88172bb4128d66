/*
 * stub_walk.cpp -- the walker's record rules over a file in memory, and
 * the comparison with the central directory.
 *
 * This is a model of the walk, not the walker: it reads no entry data and
 * asks for no password, so it can run on any file, also one it must not
 * extract. Its rules follow the stub's walker (walker.cpp): after an entry
 * the walk goes on at the end of its compressed data. The entry names are
 * judged by the walker's own check (StubNameProblem), not by a copy of it.
 *
 * It stays apart from the tool's ZIP reader (zip_read.cpp) on purpose. That
 * reader goes by the central directory, as ZIP tools do; this walk goes
 * front to back by the stub's rules, and `sfx info` and `sfx test` exist to
 * set the two side by side. Built on one reader, a difference between them
 * could no longer be seen.
 */
#include "walk/stub_walk.h"
#include "zip/zip_layout.h"
#include "platform/codepage.h"
#include "zip/stub_names.h"
#include "zip/zip_archive.h"

#include <cstdio>
#include <map>

/* ZIP tools that read the end record from the file's tail look no further
   back than the record and its longest comment. */
enum { WALK_END_SEARCH_SIZE = END_FIXED_SIZE + END_COMMENT_MAX };

static std::string HexOffset(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", (unsigned long long)value);
    return text;
}

/* A stored name as the user reads it, in double quotes: from the code
   page, or with the bytes that mean nothing there escaped. Control bytes
   are escaped either way: a NUL would end the line printed with it (and
   the reason after the name), a line feed or escape would garble it. */
static std::string ShownName(const std::string &stored, unsigned codePage)
{
    std::string decoded;
    bool readable = DecodeText(codePage, stored, &decoded);
    std::string text = "\"";
    for (unsigned char c : readable ? decoded : stored) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
        text += c < 0x20 || c == 0x7f || (!readable && c >= 0x80) ? std::string(escaped)
                                                                  : std::string(1, char(c));
    }
    return text + "\"";
}

/* ---------------------------------------------------------------------
 * The walk
 * --------------------------------------------------------------------- */

/* The bytes walked: one file, or a spanned set's disks joined end to end.
   In a set the walker reads each record (signature, local header) whole
   from one disk: a record that does not fit in what is left of a disk is
   read again from the start of the next one. Names are read on the current
   disk only; skips and entry data run on across disks. */
struct WalkBytes {
    const Bytes &file;
    const std::vector<uint64_t> *diskStarts; /* null: one file, not spanned */
};

static bool Fits(const Bytes &file, uint64_t at, uint64_t length)
{
    return at <= file.size() && file.size() - at >= length;
}

/* Where the disk holding `at` ends; `at` on a boundary belongs to the disk
   that starts there. */
static uint64_t DiskEnd(const WalkBytes &bytes, uint64_t at)
{
    if (bytes.diskStarts)
        for (uint64_t start : *bytes.diskStarts)
            if (start > at)
                return start;
    return bytes.file.size();
}

/* Where a record of `length` bytes met at `at` is read from: `at`, or in
   a set the start of the next disk; false when neither holds it whole. */
static bool PlaceRecord(const WalkBytes &bytes, uint64_t at, uint64_t length, uint64_t *at_out)
{
    uint64_t end = DiskEnd(bytes, at);
    if (at <= end && end - at >= length) {
        *at_out = at;
        return true;
    }
    if (!bytes.diskStarts || end >= bytes.file.size())
        return false;
    *at_out = end;
    return DiskEnd(bytes, end) - end >= length;
}

/* Reads one local entry whose signature ended at `at`; returns where the
   walk goes on, or sets `walk.stop`. */
static uint64_t WalkLocalEntry(const WalkBytes &bytes, uint64_t at, unsigned codePage,
                               StubWalk &walk)
{
    const Bytes &file = bytes.file;
    WalkedEntry entry;
    entry.offset = at - SIGNATURE_SIZE;
    walk.stopAt = entry.offset;
    if (!PlaceRecord(bytes, at, LOCAL_HEADER_SIZE, &at)) {
        walk.stop = "the file ends inside a local header";
        return at;
    }
    entry.flags = GetU16(file, at + 2, "local header");
    entry.method = GetU16(file, at + 4, "local header");
    entry.crc32 = GetU32(file, at + 10, "local header");
    entry.compressedSize = GetU32(file, at + 14, "local header");
    entry.uncompressedSize = GetU32(file, at + 18, "local header");
    uint16_t nameLength = GetU16(file, at + 22, "local header");
    uint16_t extraLength = GetU16(file, at + 24, "local header");
    at += LOCAL_HEADER_SIZE;
    if (nameLength == 0) {
        walk.stop = "a local header without a name (\"Invalid ZIP header\")";
        return at;
    }
    if (nameLength > MAX_ENTRY_NAME || DiskEnd(bytes, at) - at < nameLength) {
        walk.stop = nameLength > MAX_ENTRY_NAME ? "a name longer than 200 bytes"
                                                : "the file ends inside an entry name";
        return at;
    }
    entry.name.assign(file.begin() + at, file.begin() + at + nameLength);
    std::string problem = StubNameProblem(entry.name, codePage);
    if (!problem.empty()) {
        walk.stop = "the name " + ShownName(entry.name, codePage) + " is refused: " + problem;
        return at;
    }
    at += nameLength + uint64_t(extraLength);
    char last = entry.name.back();
    bool folder = last == '/' || last == '\\';
    if (!folder) {
        if (!Fits(file, at, entry.compressedSize)) {
            walk.stop =
                "the data of " + ShownName(entry.name, codePage) + " runs past the end of the file";
            return at;
        }
        at += entry.compressedSize;
    } else if (entry.uncompressedSize == 0) {
        at += entry.compressedSize; /* else the walk reads on in the folder's data */
    }
    if (entry.flags & ZIP_FLAG_DESCRIPTOR_BIT)
        at += DESCRIPTOR_SKIP;
    walk.entries.push_back(entry);
    return at;
}

/* Passes over one central entry whose signature ended at `at`. */
static uint64_t WalkCentralEntry(const Bytes &file, uint64_t at, StubWalk &walk)
{
    walk.stopAt = at - SIGNATURE_SIZE;
    if (!Fits(file, at, CENTRAL_HEADER_SIZE)) {
        walk.stop = "the file ends inside a central directory entry";
        return at;
    }
    uint16_t nameLength = GetU16(file, at + 24, "central directory");
    uint64_t skipped = uint64_t(GetU16(file, at + 26, "central directory")) +
                       GetU16(file, at + 28, "central directory");
    at += CENTRAL_HEADER_SIZE;
    if (nameLength > MAX_ENTRY_NAME || !Fits(file, at, nameLength)) {
        walk.stop = nameLength > MAX_ENTRY_NAME ? "a central entry's name is longer than 200 bytes"
                                                : "the file ends inside a central entry's name";
        return at;
    }
    return at + nameLength + skipped;
}

/* The walk of one file, or of a set: there the first central entry ends
   it, and a signature it does not know is passed over 4 bytes at a time. */
static StubWalk Walk(const WalkBytes &bytes, uint64_t archiveStart, unsigned codePage)
{
    const Bytes &file = bytes.file;
    bool spanned = bytes.diskStarts != nullptr;
    StubWalk walk;
    uint64_t at = archiveStart;
    while (walk.stop.empty()) {
        walk.stopAt = at;
        if (!PlaceRecord(bytes, at, SIGNATURE_SIZE, &at)) {
            walk.stop = spanned ? "the last disk ends where a record should begin"
                                : "the file ends where a record should begin";
            break;
        }
        uint32_t signature = GetU32(file, at, "signature");
        at += SIGNATURE_SIZE;
        if (signature == SIG_LOCAL) {
            at = WalkLocalEntry(bytes, at, codePage, walk);
        } else if (signature == SIG_CENTRAL && spanned) {
            walk.directoryAt = at - SIGNATURE_SIZE;
            walk.endsAtDirectory = true;
            break;
        } else if (signature == SIG_CENTRAL) {
            at = WalkCentralEntry(file, at, walk);
        } else if (signature == SIG_END) {
            if (!Fits(file, at, END_RECORD_SIZE)) {
                walk.stop = "the file ends inside the end record";
                break;
            }
            walk.endRecordAt = at - SIGNATURE_SIZE;
            break;
        } else if (signature != ZIP_SIG_SPAN && !spanned) {
            walk.stop = "no ZIP record begins here (\"Invalid ZIP header\")";
        }
    }
    return walk;
}

StubWalk WalkLikeTheStub(const Bytes &file, uint64_t archiveStart, unsigned codePage)
{
    return Walk({file, nullptr}, archiveStart, codePage);
}

/* ---------------------------------------------------------------------
 * The comparison
 * --------------------------------------------------------------------- */

/* The fields of one entry that the walker and ZIP tools read from
   different headers; one line per field that differs. */
static void CompareEntry(const WalkedEntry &walked, const DirectoryEntry &listed,
                         const std::string &shown, std::vector<std::string> &differences)
{
    const ZipEntry &entry = listed.entry;
    auto differ = [&](const char *what, uint64_t local, uint64_t central) {
        if (local != central)
            differences.push_back(shown + ": the self-extractor reads " + what + " " +
                                  std::to_string(local) + " from its local header, ZIP tools " +
                                  std::to_string(central) + " from the central directory");
    };
    differ("the compression method", walked.method, entry.method);
    differ("the encryption flag", walked.flags & ZIP_FLAG_ENCRYPTED_BIT,
           entry.flags & ZIP_FLAG_ENCRYPTED_BIT);
    differ("the CRC-32", walked.crc32, entry.crc32);
    differ("the compressed size", walked.compressedSize, listed.compressedSize);
    differ("the size", walked.uncompressedSize, entry.uncompressedSize);
}

/* An offset for messages: in a set, on which disk and where in its file. */
static std::string PlaceText(const WalkBytes &bytes, uint64_t at)
{
    if (!bytes.diskStarts)
        return HexOffset(at);
    const std::vector<uint64_t> &starts = *bytes.diskStarts;
    size_t disk = 0;
    while (disk + 1 < starts.size() && starts[disk + 1] <= at)
        disk++;
    return HexOffset(at - starts[disk]) + " on disk " + std::to_string(disk + 1);
}

/* The walk's entries set beside the directory's, one line per difference. */
static void CompareEntries(const WalkBytes &bytes, const StubWalk &walk,
                           const ZipDirectory &directory, unsigned codePage,
                           std::vector<std::string> &differences)
{
    std::map<uint64_t, size_t> walkedAt; /* local header offset -> walk entry */
    for (size_t i = 0; i < walk.entries.size(); i++)
        walkedAt[walk.entries[i].offset] = i;
    std::map<uint64_t, const DirectoryEntry *> listedAt;
    for (const DirectoryEntry &listed : directory.entries) {
        std::string shown = ShownName(listed.entry.name, codePage);
        auto twin = listedAt.find(listed.localOffset);
        if (twin != listedAt.end()) {
            differences.push_back(shown + " shares its local header at " +
                                  PlaceText(bytes, listed.localOffset) + " with " +
                                  ShownName(twin->second->entry.name, codePage) +
                                  ": ZIP tools list both, the self-extractor extracts one");
            continue;
        }
        listedAt[listed.localOffset] = &listed;
        auto found = walkedAt.find(listed.localOffset);
        if (found == walkedAt.end()) {
            differences.push_back(shown +
                                  " is listed by ZIP tools, but the self-extractor "
                                  "never meets its local header at " +
                                  PlaceText(bytes, listed.localOffset));
            continue;
        }
        const WalkedEntry &walked = walk.entries[found->second];
        if (walked.name != listed.entry.name)
            differences.push_back(shown + ": its local header names it " +
                                  ShownName(walked.name, codePage) +
                                  ", which is the name the self-extractor uses");
        CompareEntry(walked, listed, shown, differences);
    }
    for (const WalkedEntry &walked : walk.entries)
        if (!listedAt.count(walked.offset))
            differences.push_back("the self-extractor also extracts " +
                                  ShownName(walked.name, codePage) + " (local header at " +
                                  PlaceText(bytes, walked.offset) +
                                  "), which ZIP tools do not list");
}

static void NoteStop(const WalkBytes &bytes, const StubWalk &walk,
                     std::vector<std::string> &differences)
{
    if (!walk.stop.empty())
        differences.push_back("the self-extractor stops at " + PlaceText(bytes, walk.stopAt) +
                              ": " + walk.stop);
}

std::vector<std::string> CompareWalkWithDirectory(const Bytes &file, uint64_t archiveStart,
                                                  uint64_t endRecordOffset, unsigned codePage)
{
    const WalkBytes bytes = {file, nullptr};
    std::vector<std::string> differences;
    StubWalk walk = Walk(bytes, archiveStart, codePage);
    NoteStop(bytes, walk, differences);
    ZipDirectory directory;
    try {
        directory = ReadZipDirectory(file, endRecordOffset);
    } catch (const BuildError &error) {
        differences.push_back(std::string("ZIP tools cannot read the central directory: ") +
                              error.what());
        return differences;
    }
    if (file.size() - directory.endRecordAt > WALK_END_SEARCH_SIZE)
        differences.push_back(
            "ZIP tools cannot find the end record at " + HexOffset(directory.endRecordAt) + ": " +
            std::to_string(directory.trailingSize) + " bytes of trailing data follow it and its " +
            std::to_string(directory.comment.size()) +
            "-byte comment, so it lies more than 64 KiB before the end of the file, where "
            "ZIP tools look for it (unzip finds it only when its reads happen to reach that far)");
    CompareEntries(bytes, walk, directory, codePage, differences);
    if (walk.stop.empty() && walk.endRecordAt != directory.endRecordAt)
        differences.push_back("the self-extractor ends at the end record at " +
                              HexOffset(walk.endRecordAt) + ", ZIP tools read the one at " +
                              HexOffset(directory.endRecordAt));
    if (endRecordOffset != 0 && endRecordOffset != directory.endRecordAt)
        differences.push_back("the header's end-record offset " + HexOffset(endRecordOffset) +
                              " is not the end record ZIP tools read (" +
                              HexOffset(directory.endRecordAt) + ")");
    return differences;
}

std::vector<std::string> CompareSetWalkWithDirectory(const JoinedDisks &set, uint64_t archiveStart,
                                                     unsigned codePage)
{
    const WalkBytes bytes = {set.bytes, &set.starts};
    std::vector<std::string> differences;
    StubWalk walk = Walk(bytes, archiveStart, codePage);
    NoteStop(bytes, walk, differences);
    ZipDirectory directory;
    try {
        directory = ReadSpannedZipDirectory(set);
    } catch (const BuildError &error) {
        differences.push_back(std::string("ZIP tools cannot read the set's central directory: ") +
                              error.what());
        return differences;
    }
    CompareEntries(bytes, walk, directory, codePage, differences);
    if (walk.stop.empty() && !walk.endsAtDirectory)
        differences.push_back("the self-extractor ends at the end record at " +
                              PlaceText(bytes, walk.endRecordAt) +
                              ", before the central directory ZIP tools read at " +
                              PlaceText(bytes, directory.directoryAt));
    else if (walk.stop.empty() && walk.directoryAt != directory.directoryAt)
        differences.push_back(
            "the self-extractor ends at a central entry at " + PlaceText(bytes, walk.directoryAt) +
            ", ZIP tools read the central directory at " + PlaceText(bytes, directory.directoryAt));
    return differences;
}
