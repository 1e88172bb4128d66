/*
 * span_run.cpp -- a spanned set's disk folders as the disks of drive A:
 * for a run of the stub's code on the host.
 */
#include "span/span_run.h"
#include "span/span_disks.h"

#include "host_control.h"
#include "startup/catalogue.h"
#include "startup/sfx_header.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace fs = std::filesystem;

namespace
{

/* How often the same disk may be asked for in a row before the tool gives
   up: once by the prompt that asks, once more when the disk it inserted is
   read; a third time means the self-extractor does not take it. */
const int SAME_DISK_ASKS_MAX = 2;

struct SetInUse {
    std::map<int, DiskFolder> disks; /* by number */
    int lastWanted = -1;
    int sameAsks = 0;
    bool gaveUp = false; /* a disk prompt answered to stop: a disk is missing */
};
SetInUse *Set = nullptr; /* null: no set in use */

/* The folder goes in by its full path: the program's own path is made
   from it (A:\SETUP.EXE). */
void Insert(const DiskFolder &disk)
{
    HostSetDrive('A', fs::absolute(disk.folder).string(), disk.label, DRIVE_REMOVABLE);
}

/* The disk number in a prompt formatted from catalogue entry `id` (the
   number follows the text before "%d"); -1 when the text is not from it. */
int WantedIn(const char *text, int id)
{
    const char *format = CatalogueText(id);
    const char *conversion = std::strstr(format, "%d");
    if (!conversion)
        return std::strncmp(text, format, std::strcspn(format, "%")) == 0 ? 0 : -1;
    size_t prefix = size_t(conversion - format);
    if (std::strncmp(text, format, prefix) != 0)
        return -1;
    return std::atoi(text + prefix);
}

} // namespace

std::string UseDiskSet(const std::vector<std::string> &folders, std::string *programPath)
{
    ForgetDiskSet();
    SetInUse set;
    for (const DiskFolder &disk : ReadDiskFolders(folders)) {
        if (!fs::is_directory(disk.folder))
            return "--disks: " + disk.folder + " is not a folder";
        if (!disk.labelProblem.empty())
            return "--disks: cannot read the label " + disk.labelProblem;
        if (disk.number <= 0)
            return "--disks: the label \"" + disk.label + "\" of " + disk.folder +
                   " names no disk of a set (\"PKBACK# 001\" is disk 1)";
        if (!set.disks.emplace(disk.number, disk).second)
            return "--disks: " + set.disks[disk.number].folder + " and " + disk.folder +
                   " are both disk " + std::to_string(disk.number);
    }
    auto first = set.disks.find(1);
    if (first == set.disks.end())
        return "--disks: none of the folders is disk 1 (label \"PKBACK# 001\")";
    fs::path home = first->second.folder;
    if (programPath->empty()) {
        std::vector<fs::path> programs;
        for (const fs::directory_entry &entry : fs::directory_iterator(home)) {
            std::string extension = entry.path().extension().string();
            std::transform(extension.begin(), extension.end(), extension.begin(), ::toupper);
            if (entry.is_regular_file() && extension == ".EXE")
                programs.push_back(entry.path());
        }
        if (programs.size() != 1)
            return "--disks: disk 1 (" + home.string() + ") holds " +
                   std::to_string(programs.size()) + " .EXE files: name the program";
        *programPath = programs[0].string();
    } else if (!fs::equivalent(fs::absolute(*programPath).parent_path(), home)) {
        return *programPath + " is not on disk 1 (" + home.string() + ")";
    }
    Set = new SetInUse(set);
    Insert(first->second);
    return "";
}

std::string CheckSpannedUse(const std::string &programPath, uint32_t flags)
{
    bool spanned = flags & SFXF_SPANNED;
    if (spanned && !Set)
        return programPath +
               " is disk 1 of a spanned set: give the folders of its disks with --disks "
               "DIR1,DIR2,...";
    if (!spanned && Set)
        return "--disks: " + programPath + " is not a spanned set";
    if (!spanned)
        return "";
    std::string program = fs::path(programPath).filename().string();
    for (const auto &numbered : Set->disks) {
        std::string name = SpanDiskFileName(program, flags, numbered.first);
        if (!fs::is_regular_file(fs::path(numbered.second.folder) / name))
            return "disk " + std::to_string(numbered.first) + " (" + numbered.second.folder +
                   ") holds no " + name + ", which the self-extractor opens there";
    }
    return "";
}

std::string CheckDestinationOffDisks(const fs::path &destination)
{
    std::error_code error;
    fs::path target = fs::weakly_canonical(destination, error);
    for (const auto &numbered : Set->disks) {
        fs::path disk = fs::weakly_canonical(numbered.second.folder, error);
        auto mismatch = std::mismatch(disk.begin(), disk.end(), target.begin(), target.end());
        if (mismatch.first == disk.end())
            return "the destination " + destination.string() + " lies on disk " +
                   std::to_string(numbered.first) + " of the set";
    }
    return "";
}

bool AnswerDiskPrompt(const char *text, unsigned type, int *answer_out)
{
    if (!Set)
        return false;
    int wanted = -1, go = 0, stop = 0;
    if ((type & MB_TYPEMASK) == MB_ABORTRETRYIGNORE) {
        wanted = WantedIn(text, MSG_WRONG_DISK);
        go = IDRETRY;
        stop = IDABORT;
    } else if ((type & MB_TYPEMASK) == MB_OKCANCEL) {
        wanted = WantedIn(text, MSG_INSERT_DISK);
        if (wanted < 0 && WantedIn(text, MSG_INSERT_LAST_DISK) == 0)
            wanted = Set->disks.rbegin()->first;
        go = IDOK;
        stop = IDCANCEL;
    }
    if (wanted < 0)
        return false;
    Set->sameAsks = wanted == Set->lastWanted ? Set->sameAsks + 1 : 1;
    Set->lastWanted = wanted;
    auto disk = Set->disks.find(wanted);
    if (disk == Set->disks.end()) {
        std::fprintf(stderr,
                     "sfx: the self-extractor asks for disk %d, and --disks gives disks 1 to "
                     "%d: the set ends without its central directory, or a disk is missing\n",
                     wanted, Set->disks.rbegin()->first);
        *answer_out = stop;
    } else if (Set->sameAsks > SAME_DISK_ASKS_MAX) {
        std::fprintf(stderr, "sfx: the self-extractor does not take %s as disk %d\n",
                     disk->second.folder.c_str(), wanted);
        *answer_out = stop;
    } else {
        Insert(disk->second);
        *answer_out = go;
    }
    Set->gaveUp = *answer_out == stop;
    return true;
}

bool DiskGivenUp()
{
    return Set && Set->gaveUp;
}

void ForgetDiskSet()
{
    delete Set;
    Set = nullptr;
}
