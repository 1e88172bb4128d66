/*
 * test_walker.cpp -- whole extraction runs through the host layer on small
 * archives written by the test: what is created, what the user is shown,
 * and the code each run returns.
 */
#include "extract_fixture.h"
#include "inflate_harness.h"

#include <sys/stat.h>

namespace extract_test
{
namespace
{

class Walker : public ExtractTest
{
};

Bytes Pattern(size_t n, unsigned seed = 1)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)((i * 31 + seed * 7 + i / 97) & 0xFF);
    return b;
}

TEST_F(Walker, StoredAndDeflatedFilesAndFolders)
{
    ZipEntry stored{"a.txt", BytesOf("stored bytes")};
    ZipEntry deflated{"sub/dir/b.bin", Pattern(70000)};
    deflated.method = 8;
    ZipEntry folder{"empty/dir/", {}};
    ZipEntry exact{"exact.bin", Pattern(2048, 3)};
    UseArchive(BuildZip({stored, deflated, folder, exact}));
    ASSERT_EQ(Run(), 0) << LastBox();
    EXPECT_EQ(FilesUnzipped, 3);
    EXPECT_EQ(Text(ReadFile(Out("a.txt"))), "stored bytes");
    EXPECT_EQ(ReadFile(Out("sub/dir/b.bin")), deflated.data);
    EXPECT_EQ(ReadFile(Out("exact.bin")), exact.data);
    EXPECT_TRUE(fs::is_directory(Out("empty/dir")));
    EXPECT_TRUE(HostMessageBoxLog().empty());
    EXPECT_EQ(RunActive, 0);
    EXPECT_EQ(OutputFile, 0);
}

uint16_t DosDate(int year, int month, int day)
{
    return (uint16_t)((year - 1980) << 9 | month << 5 | day);
}

/* Each file gets the entry's DOS time as local time, its fields clamped
   into range; a day the month does not have becomes the month's last. */
TEST_F(Walker, FilesAreDatedFromTheEntry)
{
    struct Case {
        const char *name;
        uint16_t date, time;
        int year, month, day, hour, minute, second; /* what the file must show */
    } cases[] = {
        /* hour 31, minute 63, seconds 62; day 0, month 0 */
        {"fields out of range", 0x5A00, 0xFFFF, 2025, 1, 1, 23, 59, 58},
        {"31 April", DosDate(2025, 4, 31), 0x6000, 2025, 4, 30, 12, 0, 0},
        {"31 June", DosDate(2025, 6, 31), 0x6000, 2025, 6, 30, 12, 0, 0},
        {"29 February of a common year", DosDate(2023, 2, 29), 0x6000, 2023, 2, 28, 12, 0, 0},
        {"30 February of a common year", DosDate(2023, 2, 30), 0x6000, 2023, 2, 28, 12, 0, 0},
        {"29 February of a leap year", DosDate(2024, 2, 29), 0x6000, 2024, 2, 29, 12, 0, 0},
        {"31 February of a leap year", DosDate(2024, 2, 31), 0x6000, 2024, 2, 29, 12, 0, 0},
        {"month 15, day 31", DosDate(2000, 15, 31), 0x6000, 2000, 12, 31, 12, 0, 0},
    };
    for (const Case &c : cases) {
        HostReset();
        HostSetDrive('C', root.string());
        fs::remove_all(Out());
        ZipEntry empty{"empty.txt", {}};
        empty.modDate = c.date;
        empty.modTime = c.time;
        UseArchive(BuildZip({empty}));
        ASSERT_EQ(Run(), 0) << c.name << ": " << LastBox();
        EXPECT_EQ(FilesUnzipped, 1) << c.name;
        ASSERT_TRUE(fs::exists(Out("empty.txt"))) << c.name;
        EXPECT_EQ(fs::file_size(Out("empty.txt")), 0u) << c.name;
        struct stat st;
        ASSERT_EQ(stat(Out("empty.txt").c_str(), &st), 0) << c.name;
        struct tm local;
        localtime_r(&st.st_mtime, &local);
        EXPECT_EQ(local.tm_year + 1900, c.year) << c.name;
        EXPECT_EQ(local.tm_mon + 1, c.month) << c.name;
        EXPECT_EQ(local.tm_mday, c.day) << c.name;
        EXPECT_EQ(local.tm_hour, c.hour) << c.name;
        EXPECT_EQ(local.tm_min, c.minute) << c.name;
        EXPECT_EQ(local.tm_sec, c.second) << c.name;
    }
}

TEST_F(Walker, StoredCopiesExactlyItsCompressedSize)
{
    ZipEntry e{"s.bin", Pattern(5000)};
    e.uncompressedOverride = 7000; /* a larger stated size is not consulted */
    UseArchive(BuildZip({e}));
    ASSERT_EQ(Run(), 0) << LastBox();
    EXPECT_EQ(ReadFile(Out("s.bin")), e.data);
}

/* Without a descriptor the local header states the size: an entry that
   writes more is damaged, and nothing beyond the stated size reaches the
   file. With a descriptor the size is not known in advance. */
TEST_F(Walker, OutputBeyondTheStatedSizeIsDamage)
{
    struct Case {
        const char *name;
        size_t size;      /* of the data */
        uint16_t method;  /* 0 stored, 8 deflated */
        long long stated; /* uncompressed size in the local header */
        bool descriptor;  /* sizes also after the data */
        bool damaged;
    } cases[] = {
        {"deflated zeros, 1 KiB stated", 4 << 20, 8, 1024, false, true},
        {"deflated, one byte less stated", 5000, 8, 4999, false, true},
        {"deflated, a block less stated", 6144, 8, 4096, false, true},
        {"deflated, size stated", 5000, 8, 5000, false, false},
        {"deflated, more stated", 5000, 8, 9000, false, false},
        {"stored, one byte less stated", 5000, 0, 4999, false, true},
        {"stored, 0 stated", 10, 0, 0, false, true},
        {"deflated, descriptor, less stated", 5000, 8, 10, true, false},
    };
    for (const Case &c : cases) {
        HostReset();
        HostSetDrive('C', root.string());
        fs::remove_all(Out());
        ZipEntry e{"big.bin",
                   c.method == 8 && c.size > 100000 ? Bytes(c.size, 0) : Pattern(c.size)};
        e.method = c.method;
        e.uncompressedOverride = c.stated;
        e.descriptor = c.descriptor;
        e.zeroLocalSizes = false;
        ZipEntry after{"after.txt", BytesOf("x")};
        UseArchive(BuildZip({e, after}));
        int code = Run();
        if (!c.damaged) {
            EXPECT_EQ(code, 0) << c.name << ": " << LastBox();
            EXPECT_EQ(ReadFile(Out("big.bin")), e.data) << c.name;
            continue;
        }
        EXPECT_EQ(code, 2) << c.name;
        EXPECT_EQ(LastBox(), "ZIP damaged: file C:\\out\\big.bin is larger than its stated size.")
            << c.name;
        EXPECT_FALSE(fs::exists(Out("big.bin"))) << c.name;
        EXPECT_FALSE(fs::exists(Out("after.txt"))) << c.name;
        EXPECT_EQ(OutputFile, 0) << c.name;
    }
}

TEST_F(Walker, DescriptorWithZeroSizes)
{
    ZipEntry empty{"d.txt", {}};
    empty.descriptor = true;
    ZipEntry after{"after.txt", BytesOf("x")};
    UseArchive(BuildZip({empty, after}));
    ASSERT_EQ(Run(), 0) << LastBox();
    EXPECT_EQ(FilesUnzipped, 2);
    EXPECT_EQ(fs::file_size(Out("d.txt")), 0u);

    /* With data behind it, the data is read as the next signature. */
    ZipEntry withData{"w.txt", BytesOf("data that is not a signature")};
    withData.descriptor = true;
    UseArchive(BuildZip({withData}));
    EXPECT_EQ(Run(), 2);
    EXPECT_EQ(LastBox(), CatalogueText(MSG_BAD_HEADER));
    EXPECT_TRUE(fs::exists(Out("w.txt")));
}

/* After an entry the walk goes on at the end of its compressed data,
   whatever the decoder left unread: bytes behind a deflate stream are
   passed over, and so is an entry hidden in them at the point where the
   decoder's reading stopped (its first block ends there). */
TEST_F(Walker, NextRecordFollowsTheCompressedData)
{
    Bytes hidden = BuildZip({{"hidden.txt", BytesOf("not listed")}}, false);
    struct Case {
        const char *name;
        uint16_t method;
        const char *password;
        Bytes trailing;
    } cases[] = {
        {"deflated, padding", 8, "", Bytes(5000, 0)},
        {"deflated, hidden entry", 8, "", {}},
        {"encrypted deflated, padding", 8, "pw", Bytes(5000, 0)},
        {"encrypted deflated, hidden entry", 8, "pw", {}},
    };
    for (Case &c : cases) {
        HostReset();
        HostSetDrive('C', root.string());
        fs::remove_all(Out());
        ZipEntry e{"data.bin", Pattern(300)};
        e.method = c.method;
        e.password = c.password;
        e.trailing = c.trailing;
        if (c.trailing.empty()) {
            /* The hidden entry starts where the decoder's first block ends. */
            size_t used = RawDeflate(e.data).size() + (*c.password ? 12 : 0);
            e.trailing = Bytes(INPUT_BLOCK_SIZE - used, 0);
            e.trailing.insert(e.trailing.end(), hidden.begin(), hidden.end());
            e.trailing.resize(e.trailing.size() + 100, 0);
        }
        UseArchive(BuildZip({e, {"after.txt", BytesOf("next")}}));
        PasswordText = const_cast<char *>(c.password);
        EXPECT_EQ(Run(), 0) << c.name << ": " << LastBox();
        EXPECT_EQ(ReadFile(Out("data.bin")), e.data) << c.name;
        EXPECT_EQ(Text(ReadFile(Out("after.txt"))), "next") << c.name;
        EXPECT_FALSE(fs::exists(Out("hidden.txt"))) << c.name;
        EXPECT_EQ(FilesUnzipped, 2) << c.name;
    }

    /* A folder entry's data is passed over too, whatever size it declares. */
    ZipEntry folder{"dir/", BytesOf("PK\x03\x04 folder data")};
    UseArchive(BuildZip({folder, {"after.txt", BytesOf("next")}}));
    PasswordText = nullptr;
    EXPECT_EQ(Run(), 0) << LastBox();
    EXPECT_TRUE(fs::is_directory(Out("dir")));
    EXPECT_EQ(FilesUnzipped, 1);
}

TEST_F(Walker, NameLengthLimit)
{
    std::string name200(200, 'n'), name201(201, 'n');
    UseArchive(BuildZip({{name200, BytesOf("ok")}}));
    EXPECT_EQ(Run(), 0) << LastBox();
    EXPECT_TRUE(fs::exists(Out(name200)));
    UseArchive(BuildZip({{name201, BytesOf("no")}}));
    EXPECT_EQ(Run(), 2);
    EXPECT_EQ(LastBox(), CatalogueText(MSG_NAME_TOO_LONG));
}

struct OverwriteCase {
    const char *name;
    int answer;
    int expectedCode;
    const char *expectedFirst; /* content of first.txt after the run */
    bool secondExtracted;
};

TEST_F(Walker, OverwriteQuestion)
{
    const OverwriteCase cases[] = {
        {"yes", IDYES, 0, "new", true},
        {"no", IDNO, 0, "old", true},
        {"cancel", IDCANCEL, 1, "old", false},
    };
    for (const OverwriteCase &c : cases) {
        fs::remove_all(Out());
        fs::create_directories(Out());
        WriteFile(Out("first.txt"), BytesOf("old"));
        UseArchive(BuildZip({{"first.txt", BytesOf("new")}, {"second.txt", BytesOf("2")}}));
        HostReset();
        HostSetDrive('C', root.string());
        HostScriptMessageBoxes({c.answer});
        EXPECT_EQ(Run(), c.expectedCode) << c.name;
        ASSERT_EQ(HostMessageBoxLog().size(), 1u) << c.name;
        EXPECT_EQ(HostMessageBoxLog()[0].type, (UINT)MB_YESNOCANCEL) << c.name;
        EXPECT_EQ(HostMessageBoxLog()[0].text,
                  "File C:\\out\\first.txt already exists.  Overwrite file?")
            << c.name;
        EXPECT_EQ(Text(ReadFile(Out("first.txt"))), c.expectedFirst) << c.name;
        EXPECT_EQ(fs::exists(Out("second.txt")), c.secondExtracted) << c.name;
    }
    /* OverwriteAll never asks. */
    HostReset();
    HostSetDrive('C', root.string());
    OverwriteAll = 1;
    UseArchive(BuildZip({{"first.txt", BytesOf("all")}}));
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(HostMessageBoxLog().empty());
    EXPECT_EQ(Text(ReadFile(Out("first.txt"))), "all");
}

/* With the main dialog up the question is a dialog of our own: each of its
   five answers, pressed at the first of three existing files, and the
   run-time policies (-overwrite, -keep) that never ask. */
TEST_F(Walker, OverwriteDialogAnswersAndPolicies)
{
    struct {
        const char *name;
        int overwriteAll, keepAll; /* before the run */
        WPARAM answer;             /* pressed every time the question shows */
        int code;
        size_t asked;
        const char *files; /* what each of the three files holds afterwards */
        int kept;
    } cases[] = {
        {"Yes", 0, 0, IDYES, 0, 3, "nnn", 0},
        {"Yes to All", 0, 0, IDC_YES_TO_ALL, 0, 1, "nnn", 0},
        {"No", 0, 0, IDNO, 0, 3, "ooo", 3},
        {"No to All", 0, 0, IDC_NO_TO_ALL, 0, 1, "ooo", 3},
        {"Cancel", 0, 0, IDCANCEL, ABORT_CANCELLED, 1, "ooo", 0},
        {"-overwrite", 1, 0, IDCANCEL, 0, 0, "nnn", 0},
        {"-keep", 0, 1, IDCANCEL, 0, 0, "ooo", 3},
    };
    const char *names[] = {"a.txt", "b.txt", "c.txt"};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HostReset();
        HostSetDrive('C', root.string());
        fs::remove_all(Out());
        fs::create_directories(Out());
        std::vector<ZipEntry> entries;
        for (const char *name : names) {
            WriteFile(Out(name), BytesOf("o"));
            entries.push_back(ZipEntry{name, BytesOf("n")});
        }
        UseArchive(BuildZip(entries));
        MainDialog = HostNewWindow();
        OverwriteAll = c.overwriteAll;
        KeepAll = c.keepAll;
        FilesKept = 0;
        size_t asked = 0;
        std::string question;
        HostSetDialogHandler(
            [&](HWND dialog, LPCDLGTEMPLATEA t, DLGPROC procedure, LPARAM parameter) -> INT_PTR {
                asked++;
                EXPECT_EQ(t->cdit, 6);
                EXPECT_EQ(procedure(dialog, WM_INITDIALOG, 0, parameter), TRUE);
                char text[600];
                GetDlgItemTextA(dialog, IDC_QUESTION_TEXT, text, sizeof text);
                if (question.empty()) /* the first question: a.txt */
                    question = text;
                procedure(dialog, WM_COMMAND, MAKEWPARAM(IDC_QUESTION_TEXT, 1), 0); /* no answer */
                procedure(dialog, WM_COMMAND, c.answer, 0);
                return 0;
            });
        EXPECT_EQ(Run(), c.code);
        EXPECT_EQ(asked, c.asked);
        if (asked) {
            EXPECT_EQ(question, "File C:\\out\\a.txt already exists.  Overwrite file?");
        }
        EXPECT_TRUE(HostMessageBoxLog().empty());
        std::string files;
        for (const char *name : names)
            files += Text(ReadFile(Out(name)));
        EXPECT_EQ(files, c.files);
        EXPECT_EQ(FilesKept, c.kept);
        MainDialog = nullptr;
        OverwriteAll = KeepAll = 0;
    }
}

TEST_F(Walker, CrcMismatchNamesBothValuesAndLeavesNoFile)
{
    ZipEntry good{"good.txt", BytesOf("fine")};
    ZipEntry bad{"bad.bin", Pattern(3000)};
    bad.method = 8;
    bad.crcOverride = 0x12345678;
    UseArchive(BuildZip({good, bad}));
    EXPECT_EQ(Run(), 2);
    char expected[600];
    wsprintfA(expected, CatalogueText(MSG_BAD_CRC), "C:\\out\\bad.bin", Crc(bad.data), 0x12345678u);
    EXPECT_EQ(LastBox(), expected);
    EXPECT_NE(LastBox().find("C:\\out\\bad.bin"), std::string::npos);
    EXPECT_FALSE(fs::exists(Out("bad.bin")));
    EXPECT_TRUE(fs::exists(Out("good.txt")));
    EXPECT_EQ(OutputFile, 0);
}

TEST_F(Walker, UnsupportedMethodIsRefusedBeforeTheFileIsMade)
{
    ZipEntry imploded{"imp.bin", BytesOf("whatever")};
    imploded.method = 6;
    UseArchive(BuildZip({imploded}));
    EXPECT_EQ(Run(), 2);
    EXPECT_EQ(LastBox(), CatalogueText(MSG_BAD_METHOD));
    EXPECT_FALSE(fs::exists(Out("imp.bin")));
    EXPECT_EQ(HostCallCount("_lcreat"), 0);
}

/* Archives cut short at each kind of read, and the code each reports. */
TEST_F(Walker, ReadErrorCodes)
{
    Bytes one = BuildZip({{"f.txt", BytesOf("0123456789")}});
    /* Offsets in `one`: local header 0..29, name 30..34, data 35..44,
       central entry 45.., end record at the last 22 bytes. */
    size_t centralAt = 45, endAt = one.size() - 22;
    struct Cut {
        const char *name;
        Bytes zip;
        int code;
    } cuts[] = {
        {"signature", Bytes(one.begin(), one.begin() + 2), 9},
        {"local header", Bytes(one.begin(), one.begin() + 20), 4},
        {"name", Bytes(one.begin(), one.begin() + 32), 1},
        {"data", Bytes(one.begin(), one.begin() + 40), 2},
        {"central entry", Bytes(one.begin(), one.begin() + centralAt + 10), 6},
        {"end record", Bytes(one.begin(), one.begin() + endAt + 10), 7},
        {"no end record", Bytes(one.begin(), one.begin() + endAt), 9},
    };
    for (const Cut &c : cuts) {
        HostReset();
        HostSetDrive('C', root.string());
        OverwriteAll = 1;
        UseArchive(c.zip);
        EXPECT_EQ(Run(), 2) << c.name;
        EXPECT_EQ(LastBox(), ReadErrorText(c.code)) << c.name;
    }

    ZipEntry sealed{"e.txt", BytesOf("secret")};
    sealed.password = "pw";
    Bytes enc = BuildZip({sealed});
    HostReset();
    HostSetDrive('C', root.string());
    UseArchive(Bytes(enc.begin(), enc.begin() + 30 + 5 + 6));
    PasswordText = const_cast<char *>("pw");
    EXPECT_EQ(Run(), 2);
    EXPECT_EQ(LastBox(), ReadErrorText(14));
    EXPECT_FALSE(fs::exists(Out("e.txt")));
}

TEST_F(Walker, WriteFailureMidFile)
{
    ZipEntry first{"first.txt", BytesOf("kept")};
    ZipEntry big{"big.bin", Pattern(10000)};
    UseArchive(BuildZip({first, big}));
    HostFailWriteAfter(4 + 4096);
    EXPECT_EQ(Run(), 2);
    char expected[600];
    wsprintfA(expected, CatalogueText(MSG_WRITE_ERROR), "C:\\out\\big.bin");
    EXPECT_EQ(LastBox(), expected);
    EXPECT_EQ(Text(ReadFile(Out("first.txt"))), "kept");
    EXPECT_FALSE(fs::exists(Out("big.bin"))) << "a partly written file is deleted";
    EXPECT_EQ(OutputFile, 0);
}

/* An entry whose deflate stream copies from before its own first byte,
   where the window still holds the entry before it, is damaged, even when
   its CRC is that of the copied bytes. */
TEST_F(Walker, MatchIntoThePreviousEntryIsDamage)
{
    ZipEntry first{"first.bin", Pattern(40000)};
    first.method = 8;
    inflate_test::BitWriter w;
    w.Bits(1, 1).Bits(1, 2); /* BFINAL, BTYPE 01 */
    inflate_test::FixedMatch(w, 50, 100);
    inflate_test::FixedSymbol(w, 256);
    /* The window position 100 before the stream's start is 32,668, last
       written by the first entry's byte 32,668. */
    Bytes copied(first.data.begin() + 32668, first.data.begin() + 32718);
    ZipEntry second{"second.bin", copied};
    second.method = 8;
    second.useRawPayload = true;
    second.rawPayload = w.Finish();
    UseArchive(BuildZip({first, second}));
    EXPECT_EQ(Run(), 2);
    EXPECT_EQ(LastBox().find("ZIP damaged: file C:\\out\\second.bin:"), 0u) << LastBox();
    EXPECT_FALSE(fs::exists(Out("second.bin")));
}

/* Every way out of a deflated entry releases the Huffman tables: a write
   failure in the middle of a block (the user's abort unwinds the same way,
   out of CheckWrite), and each allocation that can fail on the way, the
   distance table's after the literal/length table's among them. */
TEST_F(Walker, AbortsInsideDeflatedEntriesReleaseTheirTables)
{
    ZipEntry small{"small.txt", BytesOf("fixed codes")};
    small.method = 8;
    ZipEntry big{"big.bin", Pattern(70000)};
    big.method = 8;
    UseArchive(BuildZip({small, big}));
    OverwriteAll = 1;
    int live = HostLiveAllocations();

    HostFailWriteAfter(11 + 4096);
    EXPECT_EQ(Run(), 2);
    char expected[600];
    wsprintfA(expected, CatalogueText(MSG_WRITE_ERROR), "C:\\out\\big.bin");
    EXPECT_EQ(LastBox(), expected);
    EXPECT_EQ(HostLiveAllocations(), live) << "write failure";
    HostFailWriteAfter(-1);

    int failures = 0;
    for (int n = 1; n < 1000; n++) {
        HostFailAllocation(n);
        int code = Run();
        HostFailAllocation(0);
        if (code == 0)
            break;
        failures++;
        EXPECT_EQ(code, 2) << n;
        EXPECT_EQ(LastBox(), "not enough memory") << n;
        EXPECT_EQ(HostLiveAllocations(), live) << "allocation " << n;
    }
    EXPECT_GT(failures, 110) << "the fixed tables and more than one dynamic block";
    ReleaseInflateTables();
    EXPECT_EQ(HostLiveAllocations(), live);
}

struct PasswordCase {
    const char *name;
    const char *password; /* null: none given */
    bool descriptor;
    int code;
    int message; /* catalogue entry of the last box, or -1 for none */
};

TEST_F(Walker, EncryptedEntries)
{
    const PasswordCase cases[] = {
        {"right", "secret", false, 0, -1},
        {"right, bit 3", "secret", true, 0, -1},
        {"wrong", "public", false, 2, MSG_BAD_PASSWORD},
        {"none", nullptr, false, 2, MSG_NO_PASSWORD},
    };
    Bytes content = Pattern(6000, 5);
    for (const PasswordCase &c : cases) {
        HostReset();
        HostSetDrive('C', root.string());
        fs::remove_all(Out());
        ZipEntry plain{"plain.txt", BytesOf("open")};
        ZipEntry stored{"s.bin", content};
        stored.password = "secret";
        stored.descriptor = c.descriptor;
        stored.zeroLocalSizes = false; /* as the builder leaves bit-3 entries */
        ZipEntry deflated{"d.bin", content};
        deflated.method = 8;
        deflated.password = "secret";
        UseArchive(BuildZip({plain, stored, deflated}));
        PasswordText = const_cast<char *>(c.password);
        EXPECT_EQ(Run(), c.code) << c.name;
        EXPECT_TRUE(fs::exists(Out("plain.txt"))) << c.name;
        if (c.message < 0) {
            EXPECT_EQ(ReadFile(Out("s.bin")), content) << c.name;
            EXPECT_EQ(ReadFile(Out("d.bin")), content) << c.name;
        } else {
            EXPECT_EQ(LastBox(), CatalogueText(c.message)) << c.name;
            EXPECT_FALSE(fs::exists(Out("s.bin"))) << c.name;
        }
        EXPECT_EQ(ZipCryptKeys.key0 | ZipCryptKeys.key1 | ZipCryptKeys.key2, 0u) << c.name;
    }
}

/* A password that fails the check byte is said to be wrong and asked for
   again, the same entry checked against each new one: three passwords in
   all, then the run fails. Without the main dialog (-silent) nobody is
   asked. Cancel is the user's. */
TEST_F(Walker, WrongPasswordIsAskedForAgain)
{
    struct {
        const char *name;
        bool mainDialog;
        std::vector<const char *> typed; /* one per dialog; null: Cancel */
        int code;
        size_t dialogs;
        size_t boxes; /* each "Incorrect password specified" */
    } cases[] = {
        {"right at the second try", true, {"secret"}, 0, 1, 1},
        {"right at the third try", true, {"nope", "secret"}, 0, 2, 2},
        {"three wrong ones", true, {"nope", "nada"}, ABORT_FAILED, 2, 3},
        {"cancelled", true, {nullptr}, ABORT_CANCELLED, 1, 1},
        {"silent: never asked", false, {}, ABORT_FAILED, 0, 1},
    };
    Bytes content = Pattern(3000, 9);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HostReset();
        HostSetDrive('C', root.string());
        fs::remove_all(Out());
        ZipEntry stored{"s.bin", content};
        stored.password = "secret";
        ZipEntry deflated{"d.bin", content};
        deflated.method = 8;
        deflated.password = "secret";
        UseArchive(BuildZip({stored, deflated}));
        MainDialog = c.mainDialog ? HostNewWindow() : nullptr;
        PasswordText = (char *)GlobalAlloc(GPTR, 8);
        lstrcpyA(PasswordText, "wrong");
        size_t shown = 0;
        HostSetDialogHandler(
            [&](HWND dialog, LPCDLGTEMPLATEA, DLGPROC procedure, LPARAM) -> INT_PTR {
                const char *typed = shown < c.typed.size() ? c.typed[shown] : nullptr;
                shown++;
                procedure(dialog, WM_INITDIALOG, 0, 0);
                if (typed)
                    SetDlgItemTextA(dialog, IDC_PASSWORD_FIELD, typed);
                procedure(dialog, WM_COMMAND, typed ? IDOK : IDCANCEL, 0);
                return 0;
            });
        EXPECT_EQ(Run(), c.code);
        EXPECT_EQ(shown, c.dialogs);
        ASSERT_EQ(HostMessageBoxLog().size(), c.boxes);
        for (const auto &box : HostMessageBoxLog())
            EXPECT_EQ(box.text, CatalogueText(MSG_BAD_PASSWORD));
        EXPECT_EQ(fs::exists(Out("d.bin")), c.code == 0);
        if (c.code == 0) {
            EXPECT_EQ(ReadFile(Out("s.bin")), content);
        }
        EXPECT_FALSE(fs::exists(Out("s.bin")) && c.code != 0);
        ForgetPassword();
        MainDialog = nullptr;
    }
}

TEST_F(Walker, EncryptedHeaderOnlyEntryIsEmpty)
{
    ZipEntry e{"h.bin", {}};
    e.method = 6; /* not looked at: nothing follows the header */
    e.password = "pw";
    UseArchive(BuildZip({e}));
    PasswordText = const_cast<char *>("pw");
    EXPECT_EQ(Run(), 0) << LastBox();
    EXPECT_EQ(fs::file_size(Out("h.bin")), 0u);
}

TEST_F(Walker, EncryptedEntryTooShortForItsHeader)
{
    for (uint32_t size : {0u, 5u, 11u}) {
        HostReset();
        HostSetDrive('C', root.string());
        ZipEntry e{"short.bin", {}};
        e.flags = 1;
        e.useRawPayload = true;
        e.rawPayload = Bytes(size, 0xAA);
        UseArchive(BuildZip({e}));
        PasswordText = const_cast<char *>("pw");
        EXPECT_EQ(Run(), 2) << size;
        EXPECT_EQ(LastBox(), ReadErrorText(14)) << size;
        EXPECT_FALSE(fs::exists(Out("short.bin"))) << size;
        EXPECT_EQ((uint32_t)LocalEntryHeader.compressedSize, size) << "the count must not wrap";
    }
}

/* One table of hostile names for every kind of entry: each is refused with
   the name as its string reads, before anything of it is made, here, in the
   current folder (which relative names would use) or anywhere else. */
TEST_F(Walker, UnsafeNamesAreRefusedBeforeAnythingIsMade)
{
    using namespace std::string_literals;
    /* The drive's folder as a Windows path from the host root: an absolute
       name that a NUL cuts off from its folder separator. */
    std::string absolute;
    for (char c : root.string())
        absolute += c == '/' ? '\\' : c;
    const std::string names[] = {
        "../evil.txt",
        "a/../../evil.txt",
        "C:evil.txt",
        "C:\\evil.txt",
        "\\\\srv\\share\\x",
        "//?/C:/x",
        "\\\\?\\C:\\x",
        "a.txt:ads",
        "dir/CON",
        "nul.txt",
        "x/com1.log",
        "LPT9",
        "trail./x",
        "blank /x",
        "ctl\x01.txt",
        "x./y",
        "d/../",
        "CON/",
        "a/../b.txt",
        /* A NUL inside the raw name, for folder and file entries: the folder
           test sees the last raw byte, the string ends earlier. */
        "x/y\0/"s,
        absolute + "\\esc\0/"s,
        "f.txt\0/../../evil"s,
        "a\0"s,
        "\0/"s,
        /* Characters Windows cannot create, and empty levels. */
        "what?.txt",
        "st*r.txt",
        "a<b>.txt",
        "p|q.txt",
        "say\"hi\".txt",
        "a//b.txt",
        "a\\\\b.txt",
        "dir//",
    };
    fs::create_directories(root / "cwd");
    std::string savedCwd = fs::current_path().string();
    fs::current_path(root / "cwd");
    for (const std::string &name : names) {
        std::string shown = name.c_str(); /* up to a NUL */
        HostReset();
        HostSetDrive('C', root.string());
        fs::remove_all(Out());
        UseArchive(BuildZip({{"before.txt", BytesOf("b")}, {name, BytesOf("x")}}));
        EXPECT_EQ(Run(), 2) << shown;
        EXPECT_EQ(LastBox(), "Unsafe file name in archive: " + shown) << shown;
        /* Only the earlier file is there. */
        std::vector<std::string> made;
        for (auto &e : fs::recursive_directory_iterator(root))
            if (e.path() != archive)
                made.push_back(fs::relative(e.path(), root).string());
        std::sort(made.begin(), made.end());
        EXPECT_EQ(made, (std::vector<std::string>{"cwd", "out", "out/before.txt"})) << shown;
    }
    fs::current_path(savedCwd);
}

TEST_F(Walker, EmptyNameIsAnInvalidHeader)
{
    UseArchive(BuildZip({{"", BytesOf("x")}}));
    EXPECT_EQ(Run(), 2);
    EXPECT_EQ(LastBox(), CatalogueText(MSG_BAD_HEADER));
}

TEST_F(Walker, JoinedPathTooLongIsRefused)
{
    std::string folder = "C:\\" + std::string(150, 'f');
    lstrcpyA(DestFolder, folder.c_str());
    std::string fits(259 - 154, 'n'), over(260 - 154, 'n');
    UseArchive(BuildZip({{fits, BytesOf("ok")}, {over, BytesOf("no")}}));
    EXPECT_EQ(Run(), 2);
    EXPECT_EQ(LastBox(), "File name too long for the destination folder: " + over);
    EXPECT_TRUE(fs::exists(root / std::string(150, 'f') / fits));
    EXPECT_FALSE(fs::exists(root / std::string(150, 'f') / over));

    UseArchive(BuildZip({{over + "/", {}}}));
    EXPECT_EQ(Run(), 2);
    EXPECT_EQ(LastBox(), "File name too long for the destination folder: " + over + "/");
}

TEST_F(Walker, UnknownSignatureAndSpanMarker)
{
    Bytes zip = {'P', 'K', '0', '0'};
    Bytes rest = BuildZip({{"f.txt", BytesOf("x")}});
    zip.insert(zip.end(), rest.begin(), rest.end());
    UseArchive(zip);
    EXPECT_EQ(Run(), 0) << LastBox();
    UseArchive(BytesOf("JUNK"));
    EXPECT_EQ(Run(), 2);
    EXPECT_EQ(LastBox(), CatalogueText(MSG_BAD_HEADER));
    UseArchive(Bytes{'P', 'K', 7, 8});
    EXPECT_EQ(Run(), 2);
    EXPECT_EQ(LastBox(), CatalogueText(MSG_BAD_HEADER));
}

TEST_F(Walker, ArchiveStartOffset)
{
    Bytes zip(100, 0xEE);
    Bytes rest = BuildZip({{"f.txt", BytesOf("x")}});
    zip.insert(zip.end(), rest.begin(), rest.end());
    UseArchive(zip);
    SfxHeader.archiveStart = 100;
    EXPECT_EQ(Run(), 0) << LastBox();
    EXPECT_TRUE(fs::exists(Out("f.txt")));
}

/* A start offset that no signed 32-bit seek reaches fails the run even
   though the file stands at an archive. */
TEST_F(Walker, UnreachableArchiveStartIsAnIoError)
{
    for (u32 start : {0xFFFFFFFFu, 0x80000000u}) {
        fs::remove_all(Out());
        UseArchive(BuildZip({{"f.txt", BytesOf("x")}}));
        SfxHeader.archiveStart = start;
        EXPECT_EQ(Run(), 2) << start;
        EXPECT_EQ(LastBox(), CatalogueText(MSG_IO_ERROR)) << start;
        EXPECT_FALSE(fs::exists(Out("f.txt"))) << start;
    }
}

TEST_F(Walker, ProgressTextNamesTheFilePart)
{
    ZipEntry e{"dir/name.txt", BytesOf("x")};
    UseArchive(BuildZip({e}));
    ASSERT_EQ(Run(), 0);
    char text[300];
    FormatProgressText(text);
    EXPECT_STREQ(text, "Unzipping name.txt");
}

} // namespace
} // namespace extract_test
