/*
 * fuzz_walker.cpp -- whole extraction runs of the stub's walker on
 * arbitrary archive bytes, through the host Win32 layer.
 *
 * The first input byte picks the run's settings (password given or not,
 * overwrite answers, meter shown, a data offset); the rest is the archive.
 * Drive C: is a private temporary folder; each run empties C:\out first.
 * Besides the sanitizers' findings, a run that leaves anything in C:\
 * other than C:\out is a finding: no entry may escape the destination.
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

fs::path Root;        /* host folder of drive C: */
fs::path ArchivePath; /* outside drive C:, so that C:\ must hold only out */
char ArchiveWindowsPath[PATH_BUFFER_SIZE];
char Password[] = "fuzz";
int BoxAnswer = IDYES;

void CleanUp()
{
    std::error_code ignored;
    fs::remove_all(Root.parent_path(), ignored);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    /* Memory-backed when the machine has it: every run writes files. */
    std::string pattern = fs::is_directory("/dev/shm") ? "/dev/shm/sfx-fuzz-walker-XXXXXX"
                                                       : "/tmp/sfx-fuzz-walker-XXXXXX";
    if (!mkdtemp(&pattern[0]))
        std::abort();
    Root = fs::path(pattern.c_str()) / "c";
    ArchivePath = fs::path(pattern.c_str()) / "archive.bin";
    fs::create_directories(Root);
    std::atexit(CleanUp);
    HostReset();
    HostSetDrive('C', Root.string());
    HostSetMessageBoxHandler([](HWND, const char *, const char *, UINT type) {
        return (type & MB_TYPEMASK) == MB_YESNOCANCEL ? BoxAnswer : IDOK;
    });
    std::string windows = WindowsPathOf(ArchivePath.string());
    if (windows.size() >= sizeof ArchiveWindowsPath)
        std::abort();
    std::strcpy(ArchiveWindowsPath, windows.c_str());
    lstrcpyA(ModulePath, "C:\\fuzz.exe");
    PrepareStubState();
    if (!MessageCatalogue)
        std::abort(); /* the catalogue must decode */
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    uint8_t options = data[0];
    {
        std::ofstream f(ArchivePath, std::ios::binary | std::ios::trunc);
        f.write((const char *)data + 1, (std::streamsize)(size - 1));
    }
    std::error_code ignored;
    fs::remove_all(Root / "out", ignored);

    MemFill(&SfxHeader, 0, sizeof SfxHeader);
    SfxHeader.archiveStart = (options & 0x40) ? 1 : 0;
    SfxHeader.totalSize = (u32)size * 3;
    lstrcpyA(DestFolder, "C:\\out");
    PasswordText = (options & 1) ? Password : nullptr;
    OverwriteAll = (options >> 1) & 1;
    MeterShown = (options >> 2) & 1;
    static const int answers[] = {IDYES, IDNO, IDCANCEL, IDYES};
    BoxAnswer = answers[(options >> 3) & 3];
    MainDialog = nullptr;
    Spanned = SpanExe = 0;
    FilesUnzipped = 0;
    BytesDone = BytesAtLastUpdate = 0;
    OutputFile = 0;

    ArchiveFile = _lopen(ArchiveWindowsPath, OF_READ | OF_SHARE_DENY_WRITE);
    if (ArchiveFile == HFILE_ERROR)
        std::abort();
    RunExtraction();
    _lclose(ArchiveFile);
    ArchiveFile = 0;
    AbortPoint.level = ABORT_LEVEL_NONE;
    PasswordText = nullptr;

    if (OutputFile != 0 || RunActive != 0)
        std::abort();
    for (const auto &entry : fs::directory_iterator(Root))
        if (entry.path().filename() != "out") {
            std::fprintf(stderr, "escaped the destination: %s\n", entry.path().c_str());
            std::abort();
        }
    return 0;
}
