/*
 * test_startup.cpp -- the start-up spine on the host layer: the AUTO/NOAUTO
 * switch, the stub CRC, entry-point and settings-string checks on small
 * hand-made files (with their bounds), and SfxMain's early exits as the
 * scripted message boxes see them. The Wine tests run the real program.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "extract/stream.h"
#include "extract/zip_records.h"
#include "host_control.h"
#include "inflate/inflate.h"
#include "startup/abort.h"
#include "startup/catalogue.h"
#include "startup/sfx_header.h"
#include "startup/startup.h"
#include "startup/state.h"
#include "ui/ui.h"

namespace
{

namespace fs = std::filesystem;
typedef std::vector<uint8_t> Bytes;

void PutU32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + i] = (uint8_t)(v >> (8 * i));
}

const uint8_t Marker[8] = {'Q', 'Z', 'V', 1, 's', 'f', 'x', 2};
const uint32_t Lfanew = 0x80;
const uint32_t EntryPointValue = 0x1234;

/* A small file laid out like a stub: e_lfanew at 0x3C, the entry point at
   e_lfanew + 40, the marker at 0x200; cut to `size` bytes. */
Bytes FakeStub(size_t size = 0x400)
{
    Bytes b(0x400, 0);
    b[0] = 'M';
    b[1] = 'Z';
    PutU32(b, 0x3C, Lfanew);
    PutU32(b, Lfanew + 40, EntryPointValue);
    std::memcpy(b.data() + 0x200, Marker, 8);
    b.resize(size);
    return b;
}

/* A fake stub whose e_lfanew is `lfanew` and which holds the entry point
   right behind the DOS header too, where a reader stands whose seek to
   e_lfanew failed. */
Bytes EntryPointAfterDosHeader(uint32_t lfanew)
{
    Bytes b = FakeStub();
    PutU32(b, 0x3C, lfanew);
    PutU32(b, 64 + 40, EntryPointValue);
    return b;
}

/* CRC as the builder takes it: stubCrc field (after the first marker) zero. */
uint32_t BuilderCrc(Bytes b, size_t start)
{
    size_t at = std::string(b.begin(), b.end()).find(std::string((const char *)Marker, 8));
    for (size_t i = at + 8; i < at + 12 && i < b.size(); i++)
        b[i] = 0;
    return (uint32_t)crc32(0, b.data() + start, (uInt)(b.size() - start));
}

/* Every test gets a private drive C: holding "test.exe", a fresh header and
   its own buffers; what other tests of this program set up is put back. */
class StartupTest : public ::testing::Test
{
  protected:
    fs::path root;
    std::string savedCwd;
    u8 *savedCatalogue, *savedWindow, *savedBlock, *savedStaging;
    char *savedMessage;
    SfxHeaderRecord savedHeader;
    Bytes window = Bytes(SLIDE_WINDOW_ALLOC);
    std::string title = std::string(TITLE_BUFFER_SIZE, '\0');
    std::string info = std::string(INFO_BUFFER_SIZE, '\0');

    /* A fresh host (box log, scripts) with the drive and module kept. */
    void ResetHost()
    {
        HostReset();
        HostScriptMessageBoxes({});
        HostSetDrive('C', root.string());
        HostSetModuleFileName("C:\\test.exe");
    }

    void SetUp() override
    {
        HostReset();
        HostScriptMessageBoxes({});
        char *cwd = getcwd(nullptr, 0);
        savedCwd = cwd;
        free(cwd);
        char pattern[] = "/tmp/sfx-startup-XXXXXX";
        root = mkdtemp(pattern);
        HostSetDrive('C', root.string());
        HostSetModuleFileName("C:\\test.exe");
        savedCatalogue = MessageCatalogue;
        savedWindow = SlideWindow;
        savedBlock = InputCursor.block;
        savedStaging = OutputBuffer.staging;
        savedMessage = MessageBuffer;
        savedHeader = SfxHeader;
        MemFill(&SfxHeader, 0, sizeof SfxHeader);
        MemCopy(SfxHeader.marker, Marker, 8);
        BuildCrcTable();
        SlideWindow = window.data();
        MessageCatalogue = nullptr;
        ASSERT_EQ(Guarded([] { DecodeCatalogue(); }), 0);
        lstrcpyA(ModulePath, "C:\\test.exe");
        lstrcpyA(DestFolder, "C:\\default");
        SfxTitle = title.data();
        SfxInfo = info.data();
        StartupMessage = nullptr;
        MessageBuffer = nullptr;
        AutoMode = Spanned = SpanExe = 0;
        ArchiveFile = HFILE_ERROR;
    }

    void TearDown() override
    {
        if (ArchiveFile != HFILE_ERROR && ArchiveFile != 0)
            _lclose(ArchiveFile);
        ArchiveFile = HFILE_ERROR;
        if (StartupMessage)
            LocalFree(StartupMessage);
        StartupMessage = nullptr;
        if (MessageCatalogue)
            GlobalFree(MessageCatalogue);
        MessageCatalogue = savedCatalogue;
        SlideWindow = savedWindow;
        InputCursor.block = savedBlock;
        OutputBuffer.staging = savedStaging;
        MessageBuffer = savedMessage;
        SfxTitle = SfxInfo = nullptr;
        SfxHeader = savedHeader;
        AbortPoint.level = ABORT_LEVEL_NONE;
        EXPECT_EQ(chdir(savedCwd.c_str()), 0);
        fs::remove_all(root);
    }

    template <typename Work> int Guarded(Work work)
    {
        int code = ARM_STARTUP_ABORT_POINT();
        if (code == 0)
            work();
        AbortPoint.level = ABORT_LEVEL_NONE;
        return code;
    }

    void WriteExe(const Bytes &b)
    {
        std::ofstream f(root / "test.exe", std::ios::binary);
        f.write((const char *)b.data(), (std::streamsize)b.size());
    }

    void OpenExe()
    {
        ArchiveFile = _lopen(ModulePath, OF_READ | OF_SHARE_DENY_WRITE);
        ASSERT_NE(ArchiveFile, HFILE_ERROR);
    }

    bool LastBoxIsHeaderCorrupt()
    {
        const auto &log = HostMessageBoxLog();
        return !log.empty() && log.back().text == HeaderCorruptText &&
               log.back().type == (UINT)MB_ICONERROR;
    }
};

/* ------------------------------------------------------------ switches */

TEST_F(StartupTest, ParseAutoSwitch)
{
    const std::string longFolder(300, 'a');
    struct {
        const char *name;
        std::string tail;
        int autoBefore;
        int autoAfter;
        std::string folder;
    } cases[] = {
        {"quoted folder", " -auto \"C:\\My Files\" more", 0, 1, "C:\\My Files"},
        {"bare folder takes the rest", " -auto C:\\My Files more ", 0, 1, "C:\\My Files more "},
        {"alone", "-auto", 0, 1, "C:\\default"},
        {"trailing blanks", "-auto   ", 0, 1, "C:\\default"},
        {"slash, upper case", "/AUTO", 0, 1, "C:\\default"},
        {"prefix AUTO, rest is the folder", "-automatic", 0, 1, "MATIC"},
        {"noauto", "-noauto", 1, 0, "C:\\default"},
        {"prefix NOAUTO", "-NoAutos", 1, 0, "C:\\default"},
        {"only the first switch counts", "-x -auto", 0, 0, "C:\\default"},
        {"too short", "-aut", 0, 0, "C:\\default"},
        {"no switch", "auto", 1, 1, "C:\\default"},
        {"empty", "", 0, 0, "C:\\default"},
        {"unclosed quote", "-auto \"C:\\x y", 0, 1, "C:\\x y"},
        {"empty quotes", "-auto \"\"", 0, 1, ""},
        {"over-long folder is cut", "-auto " + longFolder, 0, 1, longFolder.substr(0, 260)},
        {"over-long quoted folder is cut", "-auto \"" + longFolder + "\"", 0, 1,
         longFolder.substr(0, 260)},
    };
    for (const auto &c : cases) {
        std::vector<char> tail(c.tail.begin(), c.tail.end());
        tail.push_back('\0');
        lstrcpyA(DestFolder, "C:\\default");
        AutoMode = c.autoBefore;
        ParseAutoSwitch(tail.data());
        EXPECT_EQ(AutoMode, c.autoAfter) << c.name;
        EXPECT_EQ(std::string(DestFolder), c.folder) << c.name;
    }
}

/* ------------------------------------------------------------ stub CRC */

TEST_F(StartupTest, CheckStubCrc)
{
    struct {
        const char *name;
        bool fromSections;
        size_t changeAt; /* 0: no change */
        bool passes;
    } cases[] = {
        {"whole stub", false, 0, true},
        {"sections", true, 0, true},
        {"DOS stub byte, whole stub", false, 0x50, false},
        {"DOS stub byte, sections", true, 0x50, true},
        {"section byte, sections", true, 0x300, false},
    };
    for (const auto &c : cases) {
        ResetHost();
        Bytes b = FakeStub();
        uint32_t crc = BuilderCrc(b, c.fromSections ? Lfanew + 248 : 0);
        PutU32(b, 0x208, 0xAAAAAAAA); /* the builder's stored value, ignored */
        if (c.changeAt)
            b[c.changeAt] ^= 1;
        WriteExe(b);
        OpenExe();
        SfxHeader.flags = c.fromSections ? (u32)SFXF_CRC_FROM_SECTIONS : 0u;
        int code = Guarded([&] { CheckStubCrc((u32)b.size(), crc, Marker); });
        EXPECT_EQ(code == 0, c.passes) << c.name;
        EXPECT_EQ(LastBoxIsHeaderCorrupt(), !c.passes) << c.name;
        _lclose(ArchiveFile);
        ArchiveFile = HFILE_ERROR;
    }
}

TEST_F(StartupTest, CheckStubCrcRefusesBrokenLayouts)
{
    struct {
        const char *name;
        Bytes file;
        u32 count;
        u32 flags;
    } cases[] = {
        {"no marker", Bytes(0x400, 0), 0x400, 0},
        {"count beyond the file", FakeStub(), 0x500, 0},
        {"count 0", FakeStub(), 0, 0},
        {"section table beyond the count", FakeStub(0x210), 0x210, SFXF_CRC_FROM_SECTIONS},
        {"e_lfanew wraps",
         [] {
             Bytes b = FakeStub();
             PutU32(b, 0x3C, 0xFFFFFFF0);
             return b;
         }(),
         0x400, SFXF_CRC_FROM_SECTIONS},
        {"too short for e_lfanew", Bytes(Marker, Marker + 8), 8, SFXF_CRC_FROM_SECTIONS},
        /* Refused before anything is allocated: no seek reaches so far. */
        {"count from 2 GiB on", FakeStub(), 0x80000000u, 0},
        {"count 0xFFFFFFFF", FakeStub(), 0xFFFFFFFFu, 0},
    };
    for (const auto &c : cases) {
        ResetHost();
        WriteExe(c.file);
        OpenExe();
        SfxHeader.flags = c.flags;
        EXPECT_EQ(Guarded([&] { CheckStubCrc(c.count, 0x12345678, Marker); }), ABORT_FAILED)
            << c.name;
        EXPECT_TRUE(LastBoxIsHeaderCorrupt()) << c.name;
        _lclose(ArchiveFile);
        ArchiveFile = HFILE_ERROR;
    }
}

/* The marker's first occurrence decides, and one in the last bytes of the
   block has its stubCrc field cut off by the block's end. */
TEST_F(StartupTest, CheckStubCrcMarkerPlacement)
{
    for (size_t tail : {12, 10, 8}) {
        Bytes b(0x100, 0x11);
        std::memcpy(b.data() + b.size() - tail, Marker, 8);
        WriteExe(b);
        OpenExe();
        SfxHeader.flags = 0;
        EXPECT_EQ(Guarded([&] { CheckStubCrc((u32)b.size(), BuilderCrc(b, 0), Marker); }), 0)
            << tail;
        _lclose(ArchiveFile);
        ArchiveFile = HFILE_ERROR;
    }
    Bytes b = FakeStub();
    std::memcpy(b.data() + 0x300, Marker, 8);
    PutU32(b, 0x308, 0x55555555); /* a second record: its field counts */
    WriteExe(b);
    OpenExe();
    EXPECT_EQ(Guarded([&] { CheckStubCrc((u32)b.size(), BuilderCrc(b, 0), Marker); }), 0);
}

/* --------------------------------------------------------- entry point */

TEST_F(StartupTest, CheckEntryPoint)
{
    struct {
        const char *name;
        Bytes file;
        u32 expected;
        int result;
    } cases[] = {
        {"equal", FakeStub(), EntryPointValue, 1},
        {"changed", FakeStub(), EntryPointValue + 1, 0},
        {"no MZ or PE signature",
         [] {
             Bytes b = FakeStub();
             b[0] = b[1] = 0;
             return b;
         }(),
         EntryPointValue, 1},
        {"headers cut short", FakeStub(Lfanew + 100), EntryPointValue, 0},
        {"shorter than the DOS header", Bytes(10, 0), 0, 0},
        {"e_lfanew past the end",
         [] {
             Bytes b = FakeStub();
             PutU32(b, 0x3C, 0x7FFFFFF0);
             return b;
         }(),
         0, 0},
        /* Offsets a signed 32-bit seek cannot reach: the seek fails (-1,
           which as an offset reads 0xFFFFFFFF) and leaves the file at the
           end of the DOS header, where these files hold the entry point. */
        {"e_lfanew 0xFFFFFFFF", EntryPointAfterDosHeader(0xFFFFFFFF), EntryPointValue, 0},
        {"e_lfanew 0x80000000", EntryPointAfterDosHeader(0x80000000), EntryPointValue, 0},
    };
    for (const auto &c : cases) {
        WriteExe(c.file);
        SfxHeader.entryPoint = c.expected;
        EXPECT_EQ(CheckEntryPoint(), c.result) << c.name;
    }
    fs::remove(root / "test.exe");
    EXPECT_EQ(CheckEntryPoint(), 0) << "missing file";
    EXPECT_EQ(HostMessageBoxLog().size(), 0u);
}

/* ---------------------------------------------------- settings strings */

struct StringsCase {
    const char *name;
    std::string block;
    u32 flags;
    bool corrupt;
    std::string folder = "", startup = "", title = "", info = "";
};

std::string Strings(const std::string &a, const std::string &b, const std::string &c,
                    const std::string &d, const std::string &e)
{
    return a + '\0' + b + '\0' + c + '\0' + d + '\0' + e + '\0';
}

TEST_F(StartupTest, ReadSfxStrings)
{
    const std::string s(600, 's');
    StringsCase cases[] = {
        {"all five", Strings(".", "skipped", "Hello", "Title", "Info"), SFXF_HAS_TITLE, false, ".",
         "Hello", "Title", "Info"},
        {"title without its flag", Strings("C:\\x", "", "", "Title", "i"), 0, false, "C:\\x", "",
         "", "i"},
        {"no start-up text", Strings("", "", "", "", ""), 0, false, "", "", "", ""},
        {"longest of each",
         Strings(s.substr(0, 260), "", s.substr(0, 513), s.substr(0, 64), s.substr(0, 311)),
         SFXF_HAS_TITLE, false, s.substr(0, 260), s.substr(0, 513), s.substr(0, 64),
         s.substr(0, 311)},
        {"folder too long", Strings(s.substr(0, 261), "", "", "", ""), 0, true},
        {"start-up text too long", Strings("", "", s.substr(0, 514), "", ""), 0, true},
        {"title too long", Strings("", "", "", s.substr(0, 65), ""), SFXF_HAS_TITLE, true},
        {"long title unused", Strings("", "", "", s.substr(0, 65), ""), 0, false, "", "", "", ""},
        {"info too long", Strings("", "", "", "", s.substr(0, 512)), 0, true},
        {"four terminators", std::string("a\0b\0c\0d\0e", 9), 0, true},
        {"block too long", Strings("", s + s + s, "", "", ""), 0, true},
    };
    for (const auto &c : cases) {
        ResetHost();
        Bytes b = FakeStub();
        b.insert(b.end(), c.block.begin(), c.block.end());
        WriteExe(b);
        OpenExe();
        SfxHeader.flags = c.flags;
        SfxHeader.stringsStart = 0x400;
        SfxHeader.archiveStart = (u32)b.size();
        lstrcpyA(DestFolder, "unchanged");
        std::fill(title.begin(), title.end(), '\0');
        std::fill(info.begin(), info.end(), '\0');
        int code = Guarded([] { ReadSfxStrings(); });
        EXPECT_EQ(code != 0, c.corrupt) << c.name;
        EXPECT_EQ(LastBoxIsHeaderCorrupt(), c.corrupt) << c.name;
        if (!c.corrupt) {
            EXPECT_EQ(std::string(DestFolder), c.folder) << c.name;
            EXPECT_EQ(StartupMessage ? std::string(StartupMessage) : "", c.startup) << c.name;
            EXPECT_EQ(c.startup.empty(), StartupMessage == nullptr) << c.name;
            EXPECT_EQ(std::string(SfxTitle), c.title) << c.name;
            EXPECT_EQ(std::string(SfxInfo), c.info) << c.name;
        } else {
            EXPECT_EQ(std::string(DestFolder), "unchanged") << c.name;
        }
        if (StartupMessage)
            LocalFree(StartupMessage);
        StartupMessage = nullptr;
        _lclose(ArchiveFile);
        ArchiveFile = HFILE_ERROR;
    }
}

TEST_F(StartupTest, ReadSfxStringsBounds)
{
    struct {
        const char *name;
        u32 stringsStart, archiveStart;
        bool corrupt;
    } cases[] = {
        {"none", 0, 0x500, false},
        {"start after the archive", 0x500, 0x400, true},
        {"beyond the file", 0x400, 0x410, true},
        {"empty block", 0x400, 0x400, true},
    };
    for (const auto &c : cases) {
        ResetHost();
        WriteExe(FakeStub());
        OpenExe();
        SfxHeader.stringsStart = c.stringsStart;
        SfxHeader.archiveStart = c.archiveStart;
        lstrcpyA(DestFolder, "unchanged");
        EXPECT_EQ(Guarded([] { ReadSfxStrings(); }) != 0, c.corrupt) << c.name;
        EXPECT_EQ(std::string(DestFolder), "unchanged") << c.name;
        EXPECT_EQ(StartupMessage, nullptr) << c.name;
        _lclose(ArchiveFile);
        ArchiveFile = HFILE_ERROR;
    }
}

/* ------------------------------------------------------------- SfxMain */

/* A whole start-up on a fake stub whose header the test shapes. The file's
   own bytes need no marker: the checks that read it are set up per case. */
class SfxMainTest : public StartupTest
{
  protected:
    int dialogs = 0;
    UINT templateStyle = 0;
    WORD templateItems = 0;

    void SetUp() override
    {
        StartupTest::SetUp();
        /* SfxMain makes all of these itself, and its clean-up frees them. */
        GlobalFree(MessageCatalogue);
        MessageCatalogue = nullptr;
        SlideWindow = InputCursor.block = OutputBuffer.staging = nullptr;
        SfxTitle = SfxInfo = MessageBuffer = nullptr;
        HostSetDialogHandler([this](HWND, LPCDLGTEMPLATEA t, DLGPROC procedure, LPARAM) -> INT_PTR {
            dialogs++;
            EXPECT_EQ(procedure, &MainDlgProc);
            EXPECT_EQ((uintptr_t)t % 4, 0u);
            templateStyle = ((const DLGTEMPLATE *)t)->style;
            templateItems = ((const DLGTEMPLATE *)t)->cdit;
            return 0;
        });
        SfxHeader.entryPoint = EntryPointValue;
        SfxHeader.completeMark = 0xFFFF;
    }

    void TearDown() override
    {
        SfxCleanUp(); /* an early exit leaves the state to the process end */
        StartupTest::TearDown();
    }

    /* Runs SfxMain with the tail and a strings block, if any, behind the
       stub; returns the boxes it showed. */
    std::vector<HostMessageBox> Run(std::string tail, const std::string &strings = "",
                                    const Bytes &archive = {})
    {
        Bytes b = FakeStub();
        if (!strings.empty()) {
            SfxHeader.stringsStart = (u32)b.size();
            b.insert(b.end(), strings.begin(), strings.end());
        }
        SfxHeader.archiveStart = (u32)b.size();
        b.insert(b.end(), archive.begin(), archive.end());
        WriteExe(b);
        std::vector<char> text(tail.begin(), tail.end());
        text.push_back('\0');
        EXPECT_EQ(SfxMain(nullptr, text.data()), 0);
        AbortPoint.level = ABORT_LEVEL_NONE;
        return HostMessageBoxLog();
    }
};

const std::string Caption = "Ombrex Self-Extractor";

TEST_F(SfxMainTest, InfoIsAnsweredBeforeTheCompleteMark)
{
    SfxHeader.completeMark = 0;
    auto boxes = Run(" x-infoy", Strings("", "", "", "", "Options"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Options");
    EXPECT_EQ(boxes[0].caption, Caption);
    EXPECT_EQ(boxes[0].type, 0u);
    EXPECT_EQ(boxes[0].owner, nullptr);
    EXPECT_EQ(dialogs, 0);
}

TEST_F(SfxMainTest, InfoIsCaseSensitive)
{
    SfxHeader.completeMark = 0;
    auto boxes = Run(" -INFO /info");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, CatalogueText(MSG_INCOMPLETE));
    EXPECT_EQ(boxes[0].type, (UINT)MB_ICONERROR);
}

TEST_F(SfxMainTest, EntryPointMismatchShowsDamaged)
{
    SfxHeader.entryPoint = EntryPointValue + 1;
    auto boxes = Run(" -info");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, CatalogueText(MSG_DAMAGED));
    EXPECT_EQ(boxes[0].type, (UINT)MB_ICONERROR);
}

TEST_F(SfxMainTest, DamagedStubIsHeaderCorruptEvenForInfo)
{
    SfxHeader.stubCrc = 0x12345678; /* the fake stub has no marker: the check fails */
    auto boxes = Run(" -info");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, HeaderCorruptText);
    EXPECT_EQ(dialogs, 0);
}

TEST_F(SfxMainTest, MissingEndRecordShowsDamaged)
{
    SfxHeader.endRecordOffset = 0x100; /* zeros there, not the end signature */
    auto boxes = Run("");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, CatalogueText(MSG_DAMAGED));
    EXPECT_EQ(dialogs, 0);
}

/* An end record the reader stands on after the settings strings does not
   count when the stored offset cannot be reached by a seek. */
TEST_F(SfxMainTest, UnreachableEndRecordOffsetShowsDamaged)
{
    Bytes endRecord = {'P', 'K', 5, 6};
    endRecord.resize(22, 0);
    for (u32 offset : {0xFFFFFFFFu, 0x80000000u}) {
        ResetHost();
        SfxHeader.endRecordOffset = offset;
        auto boxes = Run("", Strings("", "", "", "", ""), endRecord);
        ASSERT_EQ(boxes.size(), 1u) << offset;
        EXPECT_EQ(boxes[0].text, CatalogueText(MSG_DAMAGED)) << offset;
        EXPECT_EQ(dialogs, 0) << offset;
        SfxCleanUp();
    }
}

TEST_F(SfxMainTest, OldWindowsFamilyIsRefused)
{
    HostSetVersion(0x80000003); /* 95 family, major version 3 */
    auto boxes = Run("");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, CatalogueText(MSG_NEEDS_WIN32));
    EXPECT_EQ(boxes[0].type, 0u);
    EXPECT_EQ(dialogs, 0);
}

TEST_F(SfxMainTest, StartupMessageAnswers)
{
    struct {
        const char *name;
        u32 flags;
        int answer;
        UINT type;
        int dialogs;
    } cases[] = {
        {"OK only", 0, IDOK, MB_TASKMODAL | MB_OK, 1},
        {"OK and Cancel: Cancel", SFXF_PROMPT_ASK | SFXF_PROMPT_OKCANCEL, IDCANCEL,
         MB_TASKMODAL | MB_OKCANCEL, 0},
        {"OK and Cancel: OK", SFXF_PROMPT_ASK | SFXF_PROMPT_OKCANCEL, IDOK,
         MB_TASKMODAL | MB_OKCANCEL, 1},
        {"Yes and No: No", SFXF_PROMPT_ASK, IDNO, MB_TASKMODAL | MB_YESNO, 0},
        {"Yes and No: Yes", SFXF_PROMPT_ASK, IDYES, MB_TASKMODAL | MB_YESNO, 1},
    };
    for (const auto &c : cases) {
        ResetHost();
        HostScriptMessageBoxes({c.answer});
        SfxHeader.flags = c.flags | SFXF_HAS_TITLE;
        dialogs = 0;
        HostSetDialogHandler([this](HWND, LPCDLGTEMPLATEA, DLGPROC, LPARAM) -> INT_PTR {
            dialogs++;
            return 0;
        });
        auto boxes = Run("", Strings("", "", "Welcome", "My Title", ""));
        ASSERT_EQ(boxes.size(), 1u) << c.name;
        EXPECT_EQ(boxes[0].text, "Welcome") << c.name;
        EXPECT_EQ(boxes[0].caption, "My Title") << c.name;
        EXPECT_EQ(boxes[0].type, c.type) << c.name;
        EXPECT_EQ(dialogs, c.dialogs) << c.name;
        SfxCleanUp();
    }
}

TEST_F(SfxMainTest, RunsTheMainDialogFromAnAlignedCopy)
{
    SfxHeader.flags = SFXF_AUTO | SFXF_OVERWRITE;
    int live = HostLiveAllocations();
    auto boxes = Run(" -noauto", Strings("C:\\dest", "", "", "", ""));
    EXPECT_EQ(boxes.size(), 0u);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(templateStyle, 0x90C800C4u);
    EXPECT_EQ(templateItems, 14);
    EXPECT_EQ(HostRegisteredClasses(), std::vector<std::string>{"Meter"});
    EXPECT_EQ(AutoMode, 0);
    EXPECT_EQ(OverwriteAll, 1);
    EXPECT_EQ(std::string(DestFolder), "C:\\dest");
    /* The clean-up ran: everything SfxMain made is gone, the engine's
       tables too. */
    EXPECT_EQ(HostLiveAllocations(), live);
    EXPECT_EQ(SlideWindow, nullptr);
    EXPECT_EQ(MessageCatalogue, nullptr);
    EXPECT_EQ(ArchiveFile, HFILE_ERROR);
    /* The executable's folder became the current one. */
    EXPECT_EQ(fs::canonical(fs::current_path()), fs::canonical(root));
}

TEST_F(SfxMainTest, AssemblesTheSignatures)
{
    Run(" -info");
    EXPECT_EQ(std::string((const char *)SigLocal), "PK\3\4");
    EXPECT_EQ(std::string((const char *)SigCentral), "PK\1\2");
    EXPECT_EQ(std::string((const char *)SigEnd), "PK\5\6");
    EXPECT_EQ(std::string((const char *)SigSpan), "PK00");
    EXPECT_EQ(std::string((const char *)SigDescriptor), "PK\7\10");
    /* the numbers the tool and the tests write are the same signatures */
    const struct {
        const u8 *assembled;
        u32 number;
    } signatures[] = {{SigLocal, ZIP_SIG_LOCAL},
                      {SigCentral, ZIP_SIG_CENTRAL},
                      {SigEnd, ZIP_SIG_END},
                      {SigSpan, ZIP_SIG_SPAN},
                      {SigDescriptor, ZIP_SIG_DESCRIPTOR}};
    for (const auto &signature : signatures) {
        u32 read = 0;
        for (int i = SIGNATURE_SIZE - 1; i >= 0; i--)
            read = read << 8 | signature.assembled[i];
        EXPECT_EQ(read, signature.number);
    }
}

} // namespace
