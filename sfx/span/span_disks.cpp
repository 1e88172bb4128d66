/*
 * span_disks.cpp -- spanned sets as disk folders: writing them for
 * `sfx build --span`, and reading them back with their labels and checking
 * the set's central directory for `sfx info --disks`.
 *
 * A disk's number is read from its label by the stub's own ReadDiskNumber,
 * through the host layer's drive A:, so that the tool takes a label exactly
 * as the self-extractor will.
 */
#include "span/span_disks.h"
#include "builder/builder.h"
#include "zip/stub_records.h"
#include "walk/stub_walk.h"
#include "platform/system.h"

#include "extract/span.h"
#include "host_control.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

namespace fs = std::filesystem;

const char SPAN_LABEL_FILE[] = ".windows-label";

enum {
    COPY_SLICE_SIZE = 1 << 20
}; /* copied from the set's archive at a time, between two
      looks at Ctrl-C */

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

void RefuseEarlierSet(const std::string &folder)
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
}

std::string MakeSpanStaging(const std::string &folder)
{
    fs::path into = folder.empty() ? fs::path(".") : fs::path(folder);
    std::string made = MakeTemporaryFolder((into / "").string(), ".sfx-span-");
    if (made.empty())
        Fail(FAIL_WRITE,
             "cannot create a folder in " + into.string() + ": " + std::strerror(errno));
    return made;
}

/* Copies `length` bytes of `archive` from `at` into `output`, a slice at
   a time. */
static void CopyArchiveRange(PendingOutput &output, std::FILE *archive, uint64_t at,
                             uint64_t length, std::vector<uint8_t> &slice)
{
    if (std::fseek(archive, long(at), SEEK_SET) != 0)
        Fail(FAIL_WRITE,
             std::string("cannot read the set's archive back: ") + std::strerror(errno));
    for (uint64_t done = 0; done < length;) {
        StopWhenInterrupted();
        size_t want = size_t(std::min<uint64_t>(length - done, COPY_SLICE_SIZE));
        slice.resize(want);
        if (std::fread(slice.data(), 1, want, archive) != want)
            Fail(FAIL_WRITE, "cannot read the set's archive back: it ends early");
        WriteToOutput(output, slice.data(), want);
        done += want;
    }
}

/* One disk's file: its parts made for it as they are, the others copied
   from `archive`; written whole or not at all. */
static void WriteSpanFile(const std::string &path, const SpanFile &file, std::FILE *archive)
{
    PendingOutput output;
    output.executable = file.isProgram; /* a piece of the archive is no program */
    std::vector<uint8_t> slice;
    try {
        CreateOutput(output, path);
        for (const SpanPart &part : file.parts)
            if (part.made.empty())
                CopyArchiveRange(output, archive, part.at, part.length, slice);
            else
                WriteToOutput(output, part.made.data(), part.made.size());
        StopWhenInterrupted();
        CommitOutput(output);
    } catch (...) {
        DiscardOutput(output);
        throw;
    }
}

void WriteSpanDisks(const std::vector<SpanDisk> &disks, const std::string &staging,
                    const std::string &archivePath)
{
    std::string problem;
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> archive(
        OpenRegularFile(archivePath, REFUSE_LINKS, &problem), std::fclose);
    if (!archive)
        Fail(FAIL_WRITE, "cannot read the set's archive back from " + archivePath + ": " + problem);
    for (size_t i = 0; i < disks.size(); i++) {
        fs::path disk = fs::path(staging) / DiskFolderName(i + 1);
        std::error_code error;
        if (!fs::create_directory(disk, error))
            Fail(FAIL_WRITE, "cannot create " + disk.string() + ": " + error.message());
        for (const SpanFile &file : disks[i].files)
            WriteSpanFile((disk / file.name).string(), file, archive.get());
        WriteOutput((disk / SPAN_LABEL_FILE).string(),
                    Bytes(disks[i].label.begin(), disks[i].label.end()));
    }
}

void PlaceSpanDisks(size_t count, const std::string &staging, const std::string &folder)
{
    fs::path into = folder.empty() ? fs::path(".") : fs::path(folder);
    std::vector<fs::path> placed;
    std::error_code error;
    try {
        for (size_t i = 0; i < count; i++) {
            fs::path target = into / DiskFolderName(i + 1);
            fs::rename(fs::path(staging) / DiskFolderName(i + 1), target, error);
            if (error)
                Fail(FAIL_WRITE, "cannot create " + target.string() + ": " + error.message());
            placed.push_back(target);
        }
    } catch (const BuildError &) {
        for (const fs::path &disk : placed)
            fs::remove_all(disk, error);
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

/* The first line of the label file, at most SPAN_LABEL_READ_MAX bytes of
   it; false, with the reason, when it is not a regular file. */
static bool ReadLabelFile(const fs::path &file, std::string *label_out, std::string *problem_out)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> in(
        OpenRegularFile(file.string(), REFUSE_LINKS, problem_out), std::fclose);
    if (!in)
        return false;
    char text[SPAN_LABEL_READ_MAX];
    size_t length = std::fread(text, 1, sizeof text, in.get());
    std::string label(text, length);
    label = label.substr(0, label.find('\n'));
    while (!label.empty() && (label.back() == '\r' || label.back() == ' '))
        label.pop_back();
    *label_out = label;
    return true;
}

std::vector<DiskFolder> ReadDiskFolders(const std::vector<std::string> &folders)
{
    std::vector<DiskFolder> disks;
    for (const std::string &folder : folders) {
        DiskFolder disk;
        disk.folder = folder;
        fs::path labelFile = fs::path(folder) / SPAN_LABEL_FILE;
        std::error_code error;
        if (fs::symlink_status(labelFile, error).type() != fs::file_type::not_found) {
            disk.labelled = true;
            if (ReadLabelFile(labelFile, &disk.label, &disk.labelProblem))
                disk.number = NumberInLabel(disk);
            else
                disk.labelProblem = labelFile.string() + ": " + disk.labelProblem;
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
 * Checking a set for sfx info and sfx test
 * --------------------------------------------------------------------- */

/* Reads each disk's archive file into `set`, in the order of the disk
   numbers, and lists the disks in `check`; stops at the first disk that is
   missing or cannot be read, with the problem named. */
static void ReadSetFiles(const std::string &programName, uint32_t flags,
                         const std::vector<std::string> &folders, JoinedDisks &set,
                         SpanSetCheck &check)
{
    std::vector<DiskFolder> disks = ReadDiskFolders(folders);
    std::map<int, size_t> byNumber;
    for (size_t i = 0; i < disks.size(); i++) {
        int number = disks[i].number;
        if (!disks[i].labelProblem.empty())
            check.problems.push_back(disks[i].labelProblem);
        else if (number <= 0)
            check.problems.push_back(disks[i].folder + ": label \"" + disks[i].label +
                                     "\" names no disk of a set");
        else if (!byNumber.emplace(number, i).second)
            check.problems.push_back(disks[i].folder + ": a second disk " + std::to_string(number));
    }
    for (int number = 1; number <= int(byNumber.size()); number++) {
        auto found = byNumber.find(number);
        if (found == byNumber.end()) {
            check.problems.push_back("disk " + std::to_string(number) + " is not among --disks");
            return;
        }
        const DiskFolder &disk = disks[found->second];
        std::string name = SpanDiskFileName(programName, flags, number);
        std::string line = std::to_string(number) + "         " + disk.folder + "  \"" +
                           disk.label + "\"" + (disk.labelled ? "" : " (no label file)") + "  " +
                           name;
        try {
            Bytes file = ReadWholeFile((fs::path(disk.folder) / name).string());
            line += " " + std::to_string(file.size()) + " bytes";
            set.starts.push_back(set.bytes.size());
            set.bytes.insert(set.bytes.end(), file.begin(), file.end());
            check.disks.push_back(line);
        } catch (const BuildError &error) {
            check.disks.push_back(line + " missing");
            check.problems.push_back(disk.folder + " holds no readable " + name + ": " +
                                     error.what());
            return;
        }
    }
}

SpanSetCheck CheckSpanSet(const std::string &programName, uint32_t flags, uint32_t archiveStart,
                          const std::vector<std::string> &folders, unsigned codePage)
{
    SpanSetCheck check;
    JoinedDisks set;
    ReadSetFiles(programName, flags, folders, set, check);
    if (!check.problems.empty() || set.starts.empty())
        return check;
    check.walked = true;
    /* without SFXF_SPAN_EXE disk 1's archive file is the .ZIP, read from
       its first byte */
    uint64_t walkStart = flags & SFXF_SPAN_EXE ? archiveStart : 0;
    check.differences = CompareSetWalkWithDirectory(set, walkStart, codePage);
    try {
        check.entries = ReadSpannedZipDirectory(set).entries.size();
        check.directoryRead = true;
    } catch (const BuildError &) {
        /* named among the differences */
    }
    return check;
}

bool PrintSpanSet(const SpanSetCheck &check, bool disksGiven, std::ostream &out)
{
    if (!disksGiven) {
        out << "set              give the disk folders with --disks DIR1,DIR2,... to check "
               "the set\n";
        return true;
    }
    out << "set\n";
    for (const std::string &disk : check.disks)
        out << "  disk " << disk << "\n";
    if (check.directoryRead)
        out << "  archive        " << check.entries << " entries listed on " << check.disks.size()
            << " disks\n";
    bool passed = check.problems.empty() && check.differences.empty();
    out << "  set            " << (passed ? "passed" : "FAILED") << "\n";
    for (const std::string &problem : check.problems)
        out << "    " << problem << "\n";
    if (!check.differences.empty())
        out << "    the walk differs from the central directory (see walk above)\n";
    return passed;
}
