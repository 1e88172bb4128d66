/*
 * test_span.cpp -- spanned sets through the host layer's drive map: the
 * labels that name a disk, the prompts that ask for one (answered by a
 * scripted user who swaps the disk in drive A: first), the refill across a
 * disk change at a block boundary and inside a block, records on the next
 * disk, skips that run on over a disk's end, and the naming of each disk's
 * file.
 */
#include "extract_fixture.h"
#include "extract/span.h"

#include <functional>
#include <map>

namespace extract_test
{
namespace
{

/* ---------------------------------------------------------------- labels */

struct LabelCase {
    const char *label;
    u16 number;
};

const LabelCase LABEL_CASES[] = {
    {"PKBACK# 001", 1},
    {"PKBACK# 012", 12},
    {"PKBACK#.3", 3},
    {"PKBACK# 3RD", 3},
    {"PKBACK#1", NO_DISK},
    {"PKBACK#", NO_DISK},
    {"DATA", NO_DISK},
    {"", NO_DISK},
    {"pkback# 001", NO_DISK} /* letter case counts */,
    {"PKBACK# ", NO_DISK} /* a blank and no digit */,
    {"PKBACK#. x", NO_DISK},
};

class Labels : public ExtractTest
{
};

TEST_F(Labels, NumberFromTheLabel)
{
    for (const LabelCase &c : LABEL_CASES) {
        HostSetDrive('A', root.string(), c.label, DRIVE_REMOVABLE);
        EXPECT_EQ(ReadDiskNumber("A:"), c.number) << '"' << c.label << '"';
    }
}

TEST_F(Labels, NoDiskOrNoDriveIsNoDisk)
{
    HostSetDrive('A', "", "", DRIVE_REMOVABLE); /* the drive is empty */
    EXPECT_EQ(ReadDiskNumber("A:"), NO_DISK);
    EXPECT_EQ(ReadDiskNumber("Q:"), NO_DISK); /* no such drive */
}

/* ---------------------------------------------------------------- sets */

Bytes Pattern(size_t n, unsigned seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)((i * 13 + seed * 101 + i / 251) & 0xFF);
    return b;
}

Bytes Slice(const Bytes &b, size_t from, size_t to)
{
    return Bytes(b.begin() + (long)from, b.begin() + (long)to);
}

Bytes Joined(const Bytes &a, const Bytes &b)
{
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

const size_t LOCAL_FIXED = 30; /* signature and LocalEntryRecord */
const size_t EXE_PREFIX = 300; /* the program's own bytes in front of the archive */

/* What the user does at one prompt: swap the disk (or not), then press. */
struct Step {
    std::function<void()> swap;
    int answer;
};

class Span : public ExtractTest
{
  protected:
    ZipEntry first{"first.txt", BytesOf("on the first disk")};
    ZipEntry big{"big.bin", Pattern(7000, 1)};
    ZipEntry last{"dir/last.txt", BytesOf("after the big one")};
    std::map<int, fs::path> disks; /* disk number -> host folder */
    std::vector<Step> script;
    size_t nextStep = 0;

    void SetUp() override
    {
        ExtractTest::SetUp();
        lstrcpyA(ModulePath, "A:\\SETUP.EXE");
        MainDialog = HostNewWindow();
        Spanned = 1;
        InstallUser();
    }

    /* The user answers every question by the script, swapping the disk
       first, and presses OK on error reports. */
    void InstallUser()
    {
        HostSetMessageBoxHandler([this](HWND, const char *text, const char *, UINT type) {
            if ((type & MB_ICONMASK) == MB_ICONERROR)
                return IDOK; /* an error report: nothing to choose */
            if (nextStep >= script.size()) {
                ADD_FAILURE() << "unexpected box: " << text;
                /* the answer that ends the run, so that a fault fails, not hangs */
                return (type & MB_TYPEMASK) == MB_ABORTRETRYIGNORE ? IDABORT : IDCANCEL;
            }
            Step &step = script[nextStep++];
            if (step.swap)
                step.swap();
            return step.answer;
        });
    }

    /* A fresh host layer (empty box log) and destination, for the next case
       of a table. */
    void StartAgain(std::vector<Step> steps)
    {
        HostReset();
        HostSetDrive('C', root.string());
        MainDialog = HostNewWindow();
        InstallUser();
        fs::remove_all(Out());
        script = std::move(steps);
        nextStep = 0;
    }

    void TearDown() override
    {
        MainDialog = nullptr;
        ExtractTest::TearDown();
    }

    fs::path Folder(int disk)
    {
        fs::path folder = root / ("disk" + std::to_string(disk));
        fs::create_directories(folder);
        return folder;
    }

    /* Writes `file` of disk `disk`; the label is "PKBACK# 00n". */
    void PutDiskFile(int disk, const std::string &file, const Bytes &bytes)
    {
        disks[disk] = Folder(disk);
        fs::create_directories((disks[disk] / file).parent_path());
        WriteFile(disks[disk] / file, bytes);
    }

    static std::string LabelOf(int disk)
    {
        char label[16];
        wsprintfA(label, "PKBACK# %03d", disk);
        return label;
    }

    void Insert(int disk, const std::string &label)
    {
        HostSetDrive('A', disks[disk].string(), label, DRIVE_REMOVABLE);
    }
    void Insert(int disk)
    {
        Insert(disk, LabelOf(disk));
    }
    std::function<void()> Swap(int disk)
    {
        return [this, disk] { Insert(disk); };
    }

    /* Three disks. Without SpanExe: SETUP.ZIP pieces, disk 1 ending just
       after the big entry's first block (the next refill finds the file at
       its end and reads a whole block from disk 2), disk 2 inside a block
       (a short block first, the rest from disk 3). With SpanExe: SETUP.EXE
       pieces, disk 1 the program with the first entry and zero padding
       behind it, disk 2 ending inside the big entry's second block. */
    void WriteSet(int spanExe)
    {
        Bytes zip = BuildZip({first, big, last});
        size_t bigAt = LOCAL_FIXED + first.name.size() + first.data.size();
        size_t dataAt = bigAt + LOCAL_FIXED + big.name.size();
        SpanExe = spanExe;
        SfxHeader.archiveStart = spanExe ? EXE_PREFIX : 0;
        if (spanExe) {
            Bytes exe = Joined(Bytes(EXE_PREFIX, 'M'), Slice(zip, 0, bigAt));
            exe.resize(exe.size() + 37, 0);
            PutDiskFile(1, "SETUP.EXE", exe);
            PutDiskFile(2, "SETUP.EXE", Slice(zip, bigAt, dataAt + 3000));
            PutDiskFile(3, "SETUP.EXE", Slice(zip, dataAt + 3000, zip.size()));
        } else {
            PutDiskFile(1, "SETUP.EXE", Bytes(EXE_PREFIX, 'M'));
            PutDiskFile(1, "SETUP.ZIP", Slice(zip, 0, dataAt + INPUT_BLOCK_SIZE));
            PutDiskFile(2, "SETUP.ZIP", Slice(zip, dataAt + INPUT_BLOCK_SIZE, dataAt + 5000));
            PutDiskFile(3, "SETUP.ZIP", Slice(zip, dataAt + 5000, zip.size()));
        }
        Insert(1);
    }

    void ExpectAllExtracted()
    {
        EXPECT_EQ(FilesUnzipped, 3);
        EXPECT_EQ(ReadFile(Out("first.txt")), first.data);
        EXPECT_EQ(ReadFile(Out("big.bin")), big.data);
        EXPECT_EQ(ReadFile(Out("dir/last.txt")), last.data);
    }

    std::string InsertText(int disk) const
    {
        return "Please insert disk " + std::to_string(disk) + " in drive A:.";
    }
    std::string MissingText(int disk) const
    {
        return "The disk in the drive appears to be\nmissing or has an incorrect label.\n"
               "Insert disk number " +
               std::to_string(disk) + ".";
    }

    /* The texts of the boxes shown, in order. */
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const HostMessageBox &box : HostMessageBoxLog())
            texts.push_back(box.text);
        return texts;
    }
};

TEST_F(Span, ThreeDisksWithTwoPrompts)
{
    for (int spanExe : {0, 1}) {
        SCOPED_TRACE(spanExe ? "SpanExe" : "disk files .ZIP");
        StartAgain({{Swap(2), IDOK}, {Swap(3), IDOK}});
        WriteSet(spanExe);
        ASSERT_EQ(Run(), 0) << LastBox();
        ExpectAllExtracted();
        EXPECT_EQ(Texts(), (std::vector<std::string>{InsertText(2), InsertText(3)}));
        for (const HostMessageBox &box : HostMessageBoxLog()) {
            EXPECT_EQ(box.type, (UINT)MB_OKCANCEL);
            EXPECT_EQ(box.owner, MainDialog);
            EXPECT_EQ(box.caption, "Ombrex Self-Extractor");
        }
        EXPECT_EQ(CurrentDisk, 3);
    }
}

TEST_F(Span, LaterRunAsksForDiskOneAgain)
{
    WriteSet(0);
    script = {{Swap(2), IDOK}, {Swap(3), IDOK}, {Swap(1), IDOK}, {Swap(2), IDOK}, {Swap(3), IDOK}};
    ASSERT_EQ(Run(), 0) << LastBox();
    OverwriteAll = 1;
    ASSERT_EQ(Run(), 0) << LastBox();
    ExpectAllExtracted();
    EXPECT_EQ(Texts(), (std::vector<std::string>{InsertText(2), InsertText(3), InsertText(1),
                                                 InsertText(2), InsertText(3)}));
}

TEST_F(Span, WrongDiskThenRightDisk)
{
    WriteSet(0);
    script = {{Swap(3), IDOK}, {Swap(2), IDOK}, {Swap(3), IDOK}};
    ASSERT_EQ(Run(), 0) << LastBox();
    ExpectAllExtracted();
    EXPECT_EQ(Texts(), (std::vector<std::string>{InsertText(2), InsertText(2), InsertText(3)}));
}

TEST_F(Span, NoLabelOfTheSet)
{
    fs::path blank = Folder(9); /* a disk without the set's file */
    auto empty = [] { HostSetDrive('A', "", "", DRIVE_REMOVABLE); };
    auto unlabelled = [this] { Insert(2, "MY DISK"); };
    auto blankDisk = [&blank] { HostSetDrive('A', blank.string(), "", DRIVE_REMOVABLE); };
    struct Case {
        const char *what;
        std::vector<Step> steps;
        int code;
        std::vector<std::string> texts;
    } cases[] = {
        {"empty drive, then the disk and Retry",
         {{empty, IDOK}, {Swap(2), IDRETRY}, {Swap(3), IDOK}},
         0,
         {InsertText(2), MissingText(2), InsertText(3)}},
        {"a disk without the label taken with Ignore",
         {{unlabelled, IDOK}, {nullptr, IDIGNORE}, {Swap(3), IDRETRY}},
         0,
         {InsertText(2), MissingText(2), MissingText(3)}},
        {"Abort", {{empty, IDOK}, {nullptr, IDABORT}}, 2, {InsertText(2), MissingText(2)}},
        {"a box that could not be shown counts as Abort",
         {{empty, IDOK}, {nullptr, 0}},
         2,
         {InsertText(2), MissingText(2)}},
        {"Ignore with a disk that lacks the file",
         {{blankDisk, IDOK}, {nullptr, IDIGNORE}},
         2,
         {InsertText(2), MissingText(2), HeaderCorruptText}},
        {"Cancel", {{nullptr, IDCANCEL}}, 2, {InsertText(2)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StartAgain(c.steps);
        WriteSet(0);
        EXPECT_EQ(Run(), c.code) << LastBox();
        EXPECT_EQ(Texts(), c.texts);
        if (c.code == 0) {
            ExpectAllExtracted();
        }
        const auto &log = HostMessageBoxLog();
        if (log.size() >= 2) {
            EXPECT_EQ(log[1].type, (UINT)(MB_ICONQUESTION | MB_ABORTRETRYIGNORE));
        }
    }
}

TEST_F(Span, RightDiskInTheDriveOnlyReopensTheFile)
{
    PutDiskFile(1, "SETUP.EXE", BytesOf("program"));
    Insert(1);
    ArchiveFile = _lopen("A:\\SETUP.EXE", OF_READ);
    _llseek(ArchiveFile, 3, FILE_BEGIN);
    ASSERT_EQ(Guarded([] { RequestDisk(1, 1); }), 0);
    EXPECT_TRUE(HostMessageBoxLog().empty());
    EXPECT_NE(ArchiveFile, HFILE_ERROR);
    EXPECT_EQ(_llseek(ArchiveFile, 0, FILE_CURRENT), 0);
    EXPECT_EQ(CurrentDisk, 1);
}

TEST_F(Span, DiskFileNamedAfterTheProgramsLastComponent)
{
    struct Case {
        const char *modulePath;
        int useExe;
        const char *opened; /* below disk 1's folder */
    } cases[] = {
        {"A:\\SETUP.EXE", 0, "SETUP.ZIP"},
        {"A:\\SETUP.EXE", 1, "SETUP.EXE"},
        {"A:\\SETUP", 0, "SETUP.ZIP"},                      /* no extension: appended */
        {"A:\\MY.DIR\\SETUP", 0, "MY.DIR/SETUP.ZIP"},       /* the folder's dot is not it */
        {"A:\\MY.DIR\\SET.UP.EXE", 0, "MY.DIR/SET.UP.ZIP"}, /* the last dot is */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.modulePath);
        PutDiskFile(1, c.opened, BytesOf(c.opened));
        Insert(1);
        lstrcpyA(ModulePath, c.modulePath);
        ASSERT_EQ(Guarded([&c] { RequestDisk(1, c.useExe); }), 0) << LastBox();
        char read[64] = {};
        EXPECT_EQ(_lread(ArchiveFile, read, sizeof read - 1), strlen(c.opened));
        EXPECT_STREQ(read, c.opened);
    }
}

TEST_F(Span, KeptFileAcrossDisksIsPassedOverWhole)
{
    /* The kept file's data holds a local entry of its own (a stored zip, say)
       that begins at the start of disk 2: nothing of it may be extracted. */
    Bytes inner = BuildZip({{"phantom.txt", BytesOf("not a file of the set")}}, false);
    Bytes data = Joined(Joined(Pattern(1000, 2), inner), Pattern(500, 3));
    ZipEntry kept{"kept.bin", data};
    ZipEntry after{"after.txt", BytesOf("behind the kept file")};
    Bytes zip = BuildZip({kept, after});
    size_t cut = LOCAL_FIXED + kept.name.size() + 1000;
    PutDiskFile(1, "SETUP.ZIP", Slice(zip, 0, cut));
    PutDiskFile(1, "SETUP.EXE", Bytes(EXE_PREFIX, 'M'));
    PutDiskFile(2, "SETUP.ZIP", Slice(zip, cut, zip.size()));
    Insert(1);
    fs::create_directories(Out());
    WriteFile(Out("kept.bin"), BytesOf("mine"));
    /* the overwrite question is a dialog of its own under the main dialog */
    HostSetDialogHandler([](HWND dialog, LPCDLGTEMPLATEA, DLGPROC procedure, LPARAM parameter) {
        procedure(dialog, WM_INITDIALOG, 0, parameter);
        procedure(dialog, WM_COMMAND, IDNO, 0);
        return (INT_PTR)0;
    });
    script = {{Swap(2), IDOK}};
    ASSERT_EQ(Run(), 0) << LastBox();
    EXPECT_EQ(Text(ReadFile(Out("kept.bin"))), "mine");
    EXPECT_FALSE(fs::exists(Out("phantom.txt")));
    EXPECT_EQ(Text(ReadFile(Out("after.txt"))), "behind the kept file");
    EXPECT_EQ(FilesUnzipped, 1);
}

TEST_F(Span, RecordsCutShortAreReadAgainFromTheNextDisk)
{
    Bytes zip = BuildZip({first, last});
    size_t lastAt = LOCAL_FIXED + first.name.size() + first.data.size();
    Bytes head = Slice(zip, 0, lastAt), rest = Slice(zip, lastAt, zip.size());
    Bytes header = Slice(rest, 4, rest.size()); /* what follows the signature */
    struct Case {
        const char *what;
        Bytes disk1Tail, disk2;
        int code;
        std::string box;
    } cases[] = {
        {"a signature", Bytes{'P', 'K'}, rest, 0, ""},
        {"a signature, then an empty disk", Bytes{'P', 'K'}, Bytes(), 2, ReadErrorText(8)},
        {"a local header", Slice(rest, 0, 14), header, 0, ""},
        {"a local header, then a short disk", Slice(rest, 0, 14), Slice(header, 0, 20), 2,
         ReadErrorText(3)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StartAgain({{Swap(2), IDOK}});
        PutDiskFile(1, "SETUP.EXE", Bytes(EXE_PREFIX, 'M'));
        PutDiskFile(1, "SETUP.ZIP", Joined(head, c.disk1Tail));
        PutDiskFile(2, "SETUP.ZIP", c.disk2);
        Insert(1);
        EXPECT_EQ(Run(), c.code) << LastBox();
        EXPECT_EQ(c.code == 0 ? std::string() : LastBox(), c.box);
        if (c.code == 0) {
            EXPECT_EQ(ReadFile(Out("dir/last.txt")), last.data);
        }
    }
}

TEST_F(Span, CentralDirectoryEndsTheWalk)
{
    Bytes zip = BuildZip({first}, false);
    PutDiskFile(1, "SETUP.EXE", Bytes(EXE_PREFIX, 'M'));
    PutDiskFile(1, "SETUP.ZIP", Joined(zip, Bytes{'P', 'K', 1, 2, 'J', 'U', 'N', 'K'}));
    Insert(1);
    EXPECT_EQ(Run(), 0) << LastBox();
    EXPECT_TRUE(HostMessageBoxLog().empty());
}

TEST_F(Span, LastDiskWithoutCentralDirectoryAsksForOneMore)
{
    Bytes zip = BuildZip({first, big, last}, false);
    size_t dataAt = LOCAL_FIXED * 2 + first.name.size() + first.data.size() + big.name.size();
    PutDiskFile(1, "SETUP.EXE", Bytes(EXE_PREFIX, 'M'));
    PutDiskFile(1, "SETUP.ZIP", Slice(zip, 0, dataAt + 100));
    PutDiskFile(2, "SETUP.ZIP", Slice(zip, dataAt + 100, zip.size()));
    Insert(1);
    script = {{Swap(2), IDOK}, {nullptr, IDCANCEL}};
    EXPECT_EQ(Run(), 2);
    EXPECT_EQ(Texts(), (std::vector<std::string>{InsertText(2), InsertText(3)}));
    ExpectAllExtracted();
}

} // namespace
} // namespace extract_test
