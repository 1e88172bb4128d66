/*
 * span_disks.cpp -- spanned sets as disk folders: writing them for
 * `sfx build --span`, and reading them back with their labels and checking
 * the set's central directory for `sfx info --disks`.
 *
 * A disk's number is read from its label by the stub's own ReadDiskNumber,
 * through the host layer's drive A:, so that the tool takes a label exactly
 * as the self-extractor will.
 */
#include "span_disks.h"
#include "builder.h"
#include "stub_records.h"
#include "system.h"

#include "extract/span.h"
#include "host_control.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;

const char SPAN_LABEL_FILE[] = ".windows-label";

enum : uint32_t {
    SET_SIG_LOCAL = 0x04034b50,
    SET_SIG_CENTRAL = 0x02014b50,
    SET_SIG_END = 0x06054b50,
};

enum {
    SET_LOCAL_FIXED = 30,
    SET_CENTRAL_FIXED = 46,
    SET_END_FIXED = 22,
    SET_END_COMMENT_MAX = 0xFFFF,
};

/* ---------------------------------------------------------------------
 * Writing
 * --------------------------------------------------------------------- */

static std::string DiskFolderName(size_t number)
{
    return "disk" + std::to_string(number);
}

/* "disk" and digits: a folder of a set. */
static bool IsDiskFolderName(const std::string &name)
{
    return name.size() > 4 && name.compare(0, 4, "disk") == 0 &&
           std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void WriteSpanSet(const std::vector<SpanDisk> &disks, const std::string &folder)
{
    fs::path into = folder.empty() ? fs::path(".") : fs::path(folder);
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(into, error))
        if (IsDiskFolderName(entry.path().filename().string()))
            Fail(FAIL_OPTION, entry.path().string() +
                                  " is there: remove the disk folders of the earlier set first, "
                                  "so that the two sets cannot mix");
    if (error)
        Fail(FAIL_WRITE, "cannot read the folder " + into.string() + ": " + error.message());

    std::string made = MakeTemporaryFolder((into / "").string(), ".sfx-span-");
    if (made.empty())
        Fail(FAIL_WRITE,
             "cannot create a folder in " + into.string() + ": " + std::strerror(errno));
    fs::path staging = made;
    std::vector<fs::path> placed;
    try {
        for (size_t i = 0; i < disks.size(); i++) {
            fs::path disk = staging / DiskFolderName(i + 1);
            if (!fs::create_directory(disk, error))
                Fail(FAIL_WRITE, "cannot create " + disk.string() + ": " + error.message());
            for (const SpanFile &file : disks[i].files)
                WriteOutput((disk / file.name).string(), file.bytes);
            WriteOutput((disk / SPAN_LABEL_FILE).string(),
                        Bytes(disks[i].label.begin(), disks[i].label.end()));
        }
        for (size_t i = 0; i < disks.size(); i++) {
            fs::path target = into / DiskFolderName(i + 1);
            fs::rename(staging / DiskFolderName(i + 1), target, error);
            if (error)
                Fail(FAIL_WRITE, "cannot create " + target.string() + ": " + error.message());
            placed.push_back(target);
        }
        fs::remove(staging, error);
    } catch (const BuildError &) {
        for (const fs::path &disk : placed)
            fs::remove_all(disk, error);
        fs::remove_all(staging, error);
        throw;
    }
}

/* ---------------------------------------------------------------------
 * Reading the folders
 * --------------------------------------------------------------------- */

/* The number the self-extractor reads from the label. */
static int NumberInLabel(const DiskFolder &disk)
{
    HostSetDrive('A', disk.folder, disk.label, DRIVE_REMOVABLE);
    u16 number = ReadDiskNumber("A:");
    HostClearDrives();
    return number == NO_DISK ? -1 : int(number);
}

std::vector<DiskFolder> ReadDiskFolders(const std::vector<std::string> &folders)
{
    std::vector<DiskFolder> disks;
    for (const std::string &folder : folders) {
        DiskFolder disk;
        disk.folder = folder;
        std::ifstream label(fs::path(folder) / SPAN_LABEL_FILE, std::ios::binary);
        if (label) {
            std::getline(label, disk.label);
            while (!disk.label.empty() && (disk.label.back() == '\r' || disk.label.back() == ' '))
                disk.label.pop_back();
            disk.labelled = true;
            disk.number = NumberInLabel(disk);
        } else {
            disk.number = int(disks.size() + 1);
            disk.label = SpanDiskLabel(disk.number);
        }
        disks.push_back(disk);
    }
    return disks;
}

std::string SpanDiskFileName(const std::string &programName, uint32_t flags, int number)
{
    bool spanExe = flags & SFXF_SPAN_EXE;
    if (number == 1 && spanExe)
        return programName;
    size_t dot = programName.rfind('.');
    std::string base = dot == std::string::npos ? programName : programName.substr(0, dot);
    return base + (spanExe ? ".EXE" : ".ZIP");
}

/* ---------------------------------------------------------------------
 * Checking a set for sfx info
 * --------------------------------------------------------------------- */

struct SetFiles {
    std::vector<Bytes> files; /* the archive file of disk n at [n - 1] */
    std::vector<std::string> problems;
};

/* Lists the disks in `out` and reads each one's archive file. */
static SetFiles ReadSetFiles(const SfxInspection &report, const std::string &programName,
                             const std::vector<std::string> &folders, std::ostream &out)
{
    SetFiles set;
    std::vector<DiskFolder> disks = ReadDiskFolders(folders);
    std::map<int, size_t> byNumber;
    for (size_t i = 0; i < disks.size(); i++) {
        int number = disks[i].number;
        if (number <= 0)
            set.problems.push_back(disks[i].folder + ": label \"" + disks[i].label +
                                   "\" names no disk of a set");
        else if (!byNumber.emplace(number, i).second)
            set.problems.push_back(disks[i].folder + ": a second disk " + std::to_string(number));
    }
    for (int number = 1; number <= int(byNumber.size()); number++) {
        auto found = byNumber.find(number);
        if (found == byNumber.end()) {
            set.problems.push_back("disk " + std::to_string(number) + " is not among --disks");
            return set;
        }
        const DiskFolder &disk = disks[found->second];
        std::string name = SpanDiskFileName(programName, report.flags, number);
        out << "  disk " << number << "         " << disk.folder << "  \"" << disk.label << "\""
            << (disk.labelled ? "" : " (no label file)") << "  " << name;
        try {
            set.files.push_back(ReadWholeFile((fs::path(disk.folder) / name).string()));
            out << " " << set.files.back().size() << " bytes\n";
        } catch (const BuildError &) {
            out << " missing\n";
            set.problems.push_back(disk.folder + " holds no " + name);
            return set;
        }
    }
    return set;
}

/* The end record in the last disk's file, or fails. */
static uint64_t FindSetEndRecord(const Bytes &file)
{
    if (file.size() >= SET_END_FIXED) {
        uint64_t last = file.size() - SET_END_FIXED;
        uint64_t first = last > SET_END_COMMENT_MAX ? last - SET_END_COMMENT_MAX : 0;
        for (uint64_t at = last + 1; at-- > first;)
            if (GetU32(file, at, "end record") == SET_SIG_END &&
                at + SET_END_FIXED + GetU16(file, at + 20, "end record") == file.size())
                return at;
    }
    Fail("the last disk holds no end-of-central-directory record");
}

/* The central directory: `size` bytes from `offset` of disk `disk`'s file
   on, going on at the start of the next disks' files. */
static Bytes ReadSetDirectory(const SetFiles &set, size_t disk, uint64_t offset, uint64_t size)
{
    Bytes directory;
    for (; disk < set.files.size() && directory.size() < size; disk++, offset = 0) {
        const Bytes &file = set.files[disk];
        if (offset > file.size())
            break;
        uint64_t take = std::min<uint64_t>(size - directory.size(), file.size() - offset);
        directory.insert(directory.end(), file.begin() + offset, file.begin() + offset + take);
    }
    if (directory.size() != size)
        Fail("the central directory runs past the last disk");
    return directory;
}

/* Checks every central entry against the local header it names; returns
   the number of entries. */
static uint64_t CheckSetDirectory(const SetFiles &set, std::vector<std::string> &problems)
{
    const Bytes &last = set.files.back();
    uint64_t end = FindSetEndRecord(last);
    uint16_t thisDisk = GetU16(last, end + 4, "end record");
    uint16_t directoryDisk = GetU16(last, end + 6, "end record");
    uint16_t entries = GetU16(last, end + 10, "end record");
    if (thisDisk + 1u != set.files.size())
        problems.push_back("the end record counts " + std::to_string(thisDisk + 1) +
                           " disks, the set has " + std::to_string(set.files.size()));
    Bytes directory = ReadSetDirectory(set, directoryDisk, GetU32(last, end + 16, "end record"),
                                       GetU32(last, end + 12, "end record"));
    uint64_t at = 0;
    for (uint16_t i = 0; i < entries; i++) {
        if (GetU32(directory, at, "central directory") != SET_SIG_CENTRAL)
            Fail("the central directory is damaged");
        uint16_t nameLength = GetU16(directory, at + 28, "central directory");
        std::string name(directory.begin() + at + SET_CENTRAL_FIXED,
                         directory.begin() + at + SET_CENTRAL_FIXED + nameLength);
        uint16_t disk = GetU16(directory, at + 34, "central directory");
        uint32_t offset = GetU32(directory, at + 42, "central directory");
        bool found = false;
        if (disk < set.files.size()) {
            const Bytes &file = set.files[disk];
            found = offset + uint64_t(SET_LOCAL_FIXED) + nameLength <= file.size() &&
                    GetU32(file, offset, "local header") == SET_SIG_LOCAL &&
                    GetU16(file, offset + 26, "local header") == nameLength &&
                    std::equal(name.begin(), name.end(), file.begin() + offset + SET_LOCAL_FIXED);
        }
        if (!found)
            problems.push_back("entry \"" + name + "\": no such local header on disk " +
                               std::to_string(disk + 1) + " at " + std::to_string(offset));
        at += SET_CENTRAL_FIXED + nameLength + GetU16(directory, at + 30, "central directory") +
              GetU16(directory, at + 32, "central directory");
    }
    return entries;
}

bool PrintSpanSet(const SfxInspection &report, const std::string &programName,
                  const std::vector<std::string> &folders, std::ostream &out)
{
    if (folders.empty()) {
        out << "set              give the disk folders with --disks DIR1,DIR2,... to check "
               "the set\n";
        return true;
    }
    out << "set\n";
    SetFiles set = ReadSetFiles(report, programName, folders, out);
    if (set.problems.empty()) {
        try {
            uint64_t entries = CheckSetDirectory(set, set.problems);
            out << "  archive        " << entries << " entries listed on " << set.files.size()
                << " disks\n";
        } catch (const BuildError &error) {
            set.problems.push_back(error.what());
        }
    }
    out << "  set            " << (set.problems.empty() ? "passed" : "FAILED") << "\n";
    for (const std::string &problem : set.problems)
        out << "    " << problem << "\n";
    return set.problems.empty();
}
