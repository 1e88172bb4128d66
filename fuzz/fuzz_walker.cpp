/*
 * fuzz_walker.cpp -- whole extraction runs of the stub's walker on
 * arbitrary archive bytes, through the host Win32 layer.
 *
 * The first input byte picks the run's settings (password given or not,
 * overwrite answers, meter shown, a data offset, a spanned set with .EXE or
 * .ZIP disks); the rest is the archive. In a spanned set the archive is
 * every disk: drive A: holds it with a new label each time the run asks
 * for a disk, up to MAX_DISK_CHANGES, and then the prompt is cancelled, so
 * a run that does not end between two prompts is a hang the fuzzer reports.
 * Everything a run could reach lives in one private folder: drive C: with
 * the destination C:\out (emptied before each run), drive D: with the
 * archive, the folder that rooted paths ("\name") start from, and the
 * working folder, which relative paths use: the fuzzer makes it the
 * process's current folder. Besides the sanitizers' findings, a run that
 * leaves anything in them other than C:\out and the archive is a finding:
 * no entry may escape the destination. Give libFuzzer absolute paths for
 * its corpora and artifacts: the current folder changes at start-up.
 *
 * A run must also give back every Global and Local block it took: the host
 * layer keeps a table of live blocks, which keeps a forgotten block
 * reachable and so out of the leak checker's sight.
 *
 * A run writes at most FUZZ_WRITE_BUDGET bytes; past that, writes fail as
 * on a full disk. A few kilobytes of input can inflate to megabytes, and
 * without the bound such bombs take most of the fuzzer's time decoding
 * data that reaches no new path (fuzz_inflate covers long streams).
 */
#include "extract/paths.h"
#include "extract/stream.h"
#include "extract/zip_records.h"
#include "host_control.h"
#include "inflate/inflate.h"
#include "startup/abort.h"
#include "startup/catalogue.h"
#include "startup/sfx_header.h"
#include "startup/state.h"
#include "ui/ui.h"
#include "../tests/unit/stub_state.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace
{

fs::path Base;          /* the private folder that holds all of the below */
fs::path DriveC;        /* C:, which may hold only out */
fs::path DriveD;        /* D:, which holds only the archive */
fs::path RootFolder;    /* where "\name" starts: stays empty */
fs::path WorkingFolder; /* the current folder: stays empty */
const char ArchiveWindowsPath[] = "D:\\archive.bin";
/* A spanned set's program, on drive A: (which is D:'s folder); the disks'
   files are links to archive.bin. */
const char SpanProgramPath[] = "A:\\ARCHIVE.BIN";
const char *const SpanFileNames[] = {"ARCHIVE.EXE", "ARCHIVE.ZIP"};
const int MAX_DISK_CHANGES = 4;
/* Two windows' worth: the window fills, slides and fills again, and the
   meter's whole range (totalSize is three bytes per input byte) fits. */
const long long FUZZ_WRITE_BUDGET = 64 * 1024;
/* SfxHeader.lzmaWindow of every run: LZMA entries up to this size decode
   whatever their dictionary, larger ones as long as their matches stay
   within it. */
const u32 FUZZ_LZMA_WINDOW = 64 * 1024;
int DiskChanges;
int LiveAtStart; /* blocks held between runs (the catalogue's) */
char Password[] = "fuzz";
int BoxAnswer = IDYES;

void CleanUp()
{
    std::error_code ignored;
    fs::remove_all(Base, ignored);
}

/* Aborts, naming it, when the folder holds anything but `allowed` (or
   anything at all, for null) and the disks' files. */
void ExpectOnly(const fs::path &folder, const char *allowed)
{
    for (const auto &entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (allowed && (name == allowed || name == SpanFileNames[0] || name == SpanFileNames[1]))
            continue;
        std::fprintf(stderr, "escaped the destination: %s\n", entry.path().c_str());
        std::abort();
    }
}

void InsertDisk(int number)
{
    char label[16];
    std::snprintf(label, sizeof label, "PKBACK# %03d", number);
    HostSetDrive('A', DriveD.string(), label, DRIVE_REMOVABLE);
}

/* The user at a prompt for another disk: puts it in while changes are
   left, else cancels. */
int AnswerDiskPrompt(const char *text)
{
    int wanted = 0;
    if (DiskChanges >= MAX_DISK_CHANGES || std::sscanf(text, "Please insert disk %d", &wanted) != 1)
        return IDCANCEL;
    DiskChanges++;
    InsertDisk(wanted);
    return IDOK;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    /* Memory-backed when the machine has it: every run writes files. */
    std::string pattern = fs::is_directory("/dev/shm") ? "/dev/shm/sfx-fuzz-walker-XXXXXX"
                                                       : "/tmp/sfx-fuzz-walker-XXXXXX";
    if (!mkdtemp(&pattern[0]))
        std::abort();
    Base = pattern.c_str();
    DriveC = Base / "c";
    DriveD = Base / "d";
    RootFolder = Base / "root";
    WorkingFolder = Base / "cwd";
    for (const fs::path &folder : {DriveC, DriveD, RootFolder, WorkingFolder})
        fs::create_directories(folder);
    fs::current_path(WorkingFolder);
    std::atexit(CleanUp);
    HostReset();
    HostSetDrive('C', DriveC.string());
    HostSetDrive('D', DriveD.string());
    HostSetRootFolder(RootFolder.string());
    for (const char *name : SpanFileNames)
        fs::create_symlink("archive.bin", DriveD / name);
    HostSetMessageBoxHandler([](HWND, const char *text, const char *, UINT type) {
        switch (type & MB_TYPEMASK) {
        case MB_YESNOCANCEL:
            return BoxAnswer;
        case MB_OKCANCEL:
            return AnswerDiskPrompt(text);
        case MB_ABORTRETRYIGNORE:
            return IDABORT;
        default:
            return IDOK;
        }
    });
    lstrcpyA(ModulePath, "C:\\fuzz.exe");
    PrepareStubState();
    if (!MessageCatalogue)
        std::abort(); /* the catalogue must decode */
    LiveAtStart = HostLiveAllocations();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    uint8_t options = data[0];
    {
        std::ofstream f(DriveD / "archive.bin", std::ios::binary | std::ios::trunc);
        f.write((const char *)data + 1, (std::streamsize)(size - 1));
    }
    std::error_code ignored;
    fs::remove_all(DriveC / "out", ignored);

    MemFill(&SfxHeader, 0, sizeof SfxHeader);
    SfxHeader.archiveStart = (options & 0x40) ? 1 : 0;
    SfxHeader.totalSize = (u32)size * 3;
    SfxHeader.lzmaWindow = FUZZ_LZMA_WINDOW;
    lstrcpyA(DestFolder, "C:\\out");
    PasswordText = (options & 1) ? Password : nullptr;
    OverwriteAll = (options >> 1) & 1;
    MeterShown = (options >> 2) & 1;
    static const int answers[] = {IDYES, IDNO, IDCANCEL, IDYES};
    BoxAnswer = answers[(options >> 3) & 3];
    MainDialog = nullptr;
    Spanned = (options >> 7) & 1;
    SpanExe = (options >> 5) & 1;
    lstrcpyA(ModulePath, Spanned ? SpanProgramPath : "C:\\fuzz.exe");
    DiskChanges = 0;
    InsertDisk(1);
    FilesUnzipped = 0;
    BytesDone = BytesAtLastUpdate = 0;
    OutputFile = 0;
    HostFailWriteAfter(FUZZ_WRITE_BUDGET);

    ArchiveFile = _lopen(ArchiveWindowsPath, OF_READ | OF_SHARE_DENY_WRITE);
    if (ArchiveFile == HFILE_ERROR)
        std::abort();
    RunExtraction();
    if (ArchiveFile != HFILE_ERROR) /* a disk request that ended the run left none open */
        _lclose(ArchiveFile);
    ArchiveFile = 0;
    AbortPoint.level = ABORT_LEVEL_NONE;
    PasswordText = nullptr;
    HostForgetLogs(); /* else every boxed run looks like a leak to libFuzzer */

    if (OutputFile != 0 || RunActive != 0)
        std::abort();
    ReleaseInflateTables(); /* the fixed codes' tables outlive a run by design */
    if (HostLiveAllocations() != LiveAtStart) {
        std::fprintf(stderr, "fuzz_walker: %d blocks held after the run, %d before\n",
                     HostLiveAllocations(), LiveAtStart);
        std::abort();
    }
    ExpectOnly(DriveC, "out");
    ExpectOnly(DriveD, "archive.bin");
    ExpectOnly(RootFolder, nullptr);
    ExpectOnly(WorkingFolder, nullptr);
    return 0;
}
