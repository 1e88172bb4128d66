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
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "extract/names.h"
#include "extract/paths.h"
#include "extract/stream.h"
#include "extract/zip_records.h"
#include "host_control.h"
#include "inflate/inflate.h"
#include "startup/abort.h"
#include "startup/catalogue.h"
#include "startup/exit_codes.h"
#include "startup/launch.h"
#include "startup/sfx_header.h"
#include "startup/startup.h"
#include "startup/state.h"
#include "ui/ui.h"

#include "extract_fixture.h"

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

/* Parses `tail` as the text after the program's name. The parse points
   into the buffer returned, so the caller keeps it while it reads
   CommandLine. */
std::vector<char> ParseTail(const std::string &tail)
{
    std::vector<char> text(tail.begin(), tail.end());
    text.push_back('\0');
    ParseAutoSwitch(text.data());
    return text;
}

/* The word the parse named as no switch, or "". */
std::string UnknownWord()
{
    return CommandLine.unknown ? std::string(CommandLine.unknown, CommandLine.unknownLength)
                               : std::string();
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
        FolderIsUtf8 = NameIsUtf8 = 0; /* a --temp run before may have made a UTF-8 folder */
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
    const std::string none; /* no folder argument */
    struct {
        const char *name;
        std::string tail;
        int info;
        int mode;
        std::string folder;
        int refused;
    } cases[] = {
        {"quoted folder", " -auto \"C:\\My Files\" more", 0, SWITCH_AUTO, "C:\\My Files", 0},
        {"bare folder takes the rest", " -auto C:\\My Files more", 0, SWITCH_AUTO,
         "C:\\My Files more", 0},
        {"alone", "-auto", 0, SWITCH_AUTO, none, 0},
        {"trailing blanks", "-auto   ", 0, SWITCH_AUTO, none, 0},
        {"slash, upper case", "/AUTO", 0, SWITCH_AUTO, none, 0},
        {"quote ends the switch word", "-auto\"C:\\q\"", 0, SWITCH_AUTO, "C:\\q", 0},
        {"noauto", "-noauto", 0, SWITCH_NOAUTO, none, 0},
        {"only the first mode counts", "-silent -auto", 0, SWITCH_SILENT, none, 0},
        {"no switch: a folder", "auto", 0, SWITCH_NONE, "auto", 0},
        {"empty", "", 0, SWITCH_NONE, none, 0},
        {"silent with a folder", " -SILENT \"C:\\out\"", 0, SWITCH_SILENT, "C:\\out", 0},
        {"silent alone", "/silent", 0, SWITCH_SILENT, none, 0},
        {"info alone", " -info", 1, SWITCH_NONE, none, 0},
        {"info after a word", "hello -info", 1, SWITCH_NONE, "hello", 0},
        {"info after auto", "-auto -info", 1, SWITCH_AUTO, none, 0},
        {"info inside a word is none", " x-infoy", 0, SWITCH_NONE, "x-infoy", 0},
        {"info inside a folder is none", "-auto C:\\Builds\\b-infozip-9", 0, SWITCH_AUTO,
         "C:\\Builds\\b-infozip-9", 0},
        {"info inside a quoted folder is none", "\"a -info\" -noauto", 0, SWITCH_NOAUTO, "a -info",
         0},
        {"info in any case and with a slash", "-INFO /Info", 1, SWITCH_NONE, none, 0},
        {"unclosed quote", "-auto \"C:\\x y", 0, SWITCH_AUTO, none, 1},
        {"quote inside a bare folder", "-auto C:\\a\"b\"", 0, SWITCH_AUTO, none, 1},
        {"quote right behind the closing one", "-auto \"C:\\a\"\"b\"", 0, SWITCH_AUTO, none, 1},
        {"text right behind the closing quote", "-auto \"C:\\a\"b", 0, SWITCH_AUTO, none, 1},
        {"empty quotes", "-auto \"\"", 0, SWITCH_AUTO, none, 1},
        {"260 characters fit", "-auto " + longFolder.substr(0, 260), 0, SWITCH_AUTO,
         longFolder.substr(0, 260), 0},
        {"over-long folder", "-auto " + longFolder, 0, SWITCH_AUTO, none, 1},
        {"over-long quoted folder", "-auto \"" + longFolder + "\"", 0, SWITCH_AUTO, none, 1},
        /* Blanks and tabs separate words and never end up in the folder. */
        {"trailing blank after the folder", "-silent C:\\out ", 0, SWITCH_SILENT, "C:\\out", 0},
        {"tab after the switch", "-silent\t\"C:\\out\"", 0, SWITCH_SILENT, "C:\\out", 0},
        {"tabs around a bare folder", "\t-silent\tC:\\out\t \t", 0, SWITCH_SILENT, "C:\\out", 0},
        {"tab inside a bare folder stays", "-auto C:\\a\tb", 0, SWITCH_AUTO, "C:\\a\tb", 0},
        {"folder before the switch", "C:\\out -silent", 0, SWITCH_SILENT, "C:\\out", 0},
        {"a switch ends a bare folder", "-silent C:\\My Files -info", 1, SWITCH_SILENT,
         "C:\\My Files", 0},
        {"a dash word that is no switch stays in it", "-auto C:\\a -b", 0, SWITCH_AUTO, "C:\\a -b",
         0},
        {"one folder only", "-auto \"C:\\a\" C:\\b", 0, SWITCH_AUTO, "C:\\a", 0},
        {"double dash", "--auto C:\\x", 0, SWITCH_AUTO, "C:\\x", 0},
    };
    for (const auto &c : cases) {
        std::vector<char> text = ParseTail(c.tail);
        EXPECT_EQ(CommandLine.info, c.info) << c.name;
        EXPECT_EQ(CommandLine.mode, c.mode) << c.name;
        EXPECT_EQ(CommandLine.folderRefused, c.refused) << c.name;
        EXPECT_EQ(CommandLine.folder ? std::string(CommandLine.folder) : none, c.folder) << c.name;
        EXPECT_EQ(CommandLine.unknown, nullptr) << c.name;
    }
}

/* Every switch with '-' and '/', in lower, upper and mixed case; what it
   sets. */
TEST_F(StartupTest, ParseAutoSwitchNamesEverySwitch)
{
    struct {
        const char *word;
        int CommandLineRecord::*field;
        int value;
    } switches[] = {
        {"auto", &CommandLineRecord::mode, SWITCH_AUTO},
        {"noauto", &CommandLineRecord::mode, SWITCH_NOAUTO},
        {"silent", &CommandLineRecord::mode, SWITCH_SILENT},
        {"info", &CommandLineRecord::info, 1},
        {"overwrite", &CommandLineRecord::policy, SWITCH_OVERWRITE},
        {"keep", &CommandLineRecord::policy, SWITCH_KEEP},
        {"?", &CommandLineRecord::help, 1},
        {"h", &CommandLineRecord::help, 1},
        {"-help", &CommandLineRecord::help, 1},
        {"help", &CommandLineRecord::help, 1},
    };
    for (const auto &s : switches) {
        std::string lower = s.word, upper = s.word, mixed = s.word;
        for (size_t i = 0; i < lower.size(); i++) {
            upper[i] = (char)toupper(upper[i]);
            if (i % 2 == 0)
                mixed[i] = (char)toupper(mixed[i]);
        }
        for (const std::string &name : {lower, upper, mixed})
            for (const char *lead : {"-", "/"}) {
                std::string tail = " " + std::string(lead) + name + " ";
                std::vector<char> text = ParseTail(tail);
                EXPECT_EQ(CommandLine.*s.field, s.value) << tail;
                EXPECT_EQ(CommandLine.unknown, nullptr) << tail;
                EXPECT_EQ(CommandLine.folder, nullptr) << tail;
            }
    }
}

/* Words that start like a switch and are none are kept aside, the first
   one named. */
TEST_F(StartupTest, ParseAutoSwitchUnknownWords)
{
    const std::string none;
    struct {
        const char *name;
        std::string tail;
        std::string unknown;
        int mode;
        std::string folder;
    } cases[] = {
        {"a longer word", "-AUTOMATIC C:\\x", "-AUTOMATIC", SWITCH_NONE, "C:\\x"},
        {"too short", "-aut", "-aut", SWITCH_NONE, none},
        {"mistyped overwrite", "-silent -overwirte C:\\out", "-overwirte", SWITCH_SILENT,
         "C:\\out"},
        {"the first is named", "/x /y -silent", "/x", SWITCH_SILENT, none},
        {"a value for a switch that takes none", "/auto=C:\\x", "/auto=C:\\x", SWITCH_NONE, none},
        {"a quoted part stays with the word", "-x\"a b\" -auto", "-x\"a b\"", SWITCH_AUTO, none},
        {"tab ends the word", "-x\t-auto", "-x", SWITCH_AUTO, none},
        {"a dash word before any switch is no folder", "-b", "-b", SWITCH_NONE, none},
    };
    for (const auto &c : cases) {
        std::vector<char> text = ParseTail(c.tail);
        std::string unknown = UnknownWord();
        EXPECT_EQ(unknown, c.unknown) << c.name;
        EXPECT_EQ(CommandLine.mode, c.mode) << c.name;
        EXPECT_EQ(CommandLine.folder ? std::string(CommandLine.folder) : none, c.folder) << c.name;
    }
}

/* -log takes its file behind '=' or the blanks after it, quoted or as one
   word, in any case and with either lead; without a file it is refused
   and named as a switch that needs one. */
TEST_F(StartupTest, ParseAutoSwitchLogFile)
{
    const std::string none;
    struct {
        const char *name;
        std::string tail;
        std::string log;
        std::string folder;
        int mode;
        std::string unknown; /* the word named; needsValue when it is -log */
    } cases[] = {
        {"blank", "-silent -log C:\\x.log", "C:\\x.log", none, SWITCH_SILENT, none},
        {"equals", "/log=C:\\x.log -auto", "C:\\x.log", none, SWITCH_AUTO, none},
        {"any case, either lead", "/LOG C:\\x.log -Log=y", "y", none, SWITCH_NONE, none},
        {"tab", "-log\tx.log", "x.log", none, SWITCH_NONE, none},
        {"quoted", "-log \"C:\\My Logs\\x.log\" C:\\out", "C:\\My Logs\\x.log", "C:\\out",
         SWITCH_NONE, none},
        {"quoted behind equals", "-log=\"a b.log\"", "a b.log", none, SWITCH_NONE, none},
        {"one word, then the folder", "-log x.log C:\\My Files", "x.log", "C:\\My Files",
         SWITCH_NONE, none},
        {"ends a bare folder", "-silent C:\\out -log x.log", "x.log", "C:\\out", SWITCH_SILENT,
         none},
        {"missing at the end", "-silent -log", none, none, SWITCH_SILENT, "-log"},
        {"missing before a switch", "-log -silent C:\\out", none, "C:\\out", SWITCH_SILENT, "-log"},
        {"empty behind equals", "/log= -auto", none, none, SWITCH_AUTO, "/log"},
        {"empty quotes", "-log \"\"", none, none, SWITCH_NONE, "-log"},
        {"unclosed quote", "-log \"x.log", none, none, SWITCH_NONE, "-log"},
        {"longer word is no switch", "-logfile x", none, "x", SWITCH_NONE, "-logfile"},
    };
    for (const auto &c : cases) {
        std::vector<char> text = ParseTail(c.tail);
        std::string unknown = UnknownWord();
        EXPECT_EQ(CommandLine.log ? std::string(CommandLine.log) : none, c.log) << c.name;
        EXPECT_EQ(CommandLine.folder ? std::string(CommandLine.folder) : none, c.folder) << c.name;
        EXPECT_EQ(CommandLine.mode, c.mode) << c.name;
        EXPECT_EQ(unknown, c.unknown) << c.name;
        EXPECT_EQ(CommandLine.needsValue, c.unknown.size() > 1 && c.unknown.substr(1) == "log")
            << c.name;
    }
}

/* %NAME% in a folder takes the variable's value; an unset one is named in
   a box and refused, never kept as a literal folder. */
TEST_F(StartupTest, ExpandFolderVariables)
{
    char message[MESSAGE_BUFFER_SIZE]; /* the fixture leaves MessageBuffer to SfxMain */
    MessageBuffer = message;
    setenv("SFXT_APPS", "C:\\Program Files", 1);
    setenv("SFXT_LONG", std::string(250, 'v').c_str(), 1);
    unsetenv("SFXT_UNSET");
    struct {
        const char *folder;
        int result;
        std::string expanded; /* on success */
        std::string box;      /* the box shown, or empty */
    } cases[] = {
        {"%SFXT_APPS%\\App", 1, "C:\\Program Files\\App", ""},
        {"C:\\%SFXT_APPS%%SFXT_APPS%", 1, "C:\\C:\\Program FilesC:\\Program Files", ""},
        {"C:\\50%off", 1, "C:\\50%off", ""},
        {"C:\\%%x", 1, "C:\\%%x", ""},
        {"C:\\plain", 1, "C:\\plain", ""},
        {"%SFXT_UNSET%\\App", 0, "",
         "The folder to unzip to names %SFXT_UNSET%, which is not set here."},
        {"C:\\%SFXT_LONG%\\%SFXT_LONG%", 0, "", UnsupportedFolderText},
    };
    for (const auto &c : cases) {
        ResetHost();
        char folder[PATH_BUFFER_SIZE];
        lstrcpyA(folder, c.folder);
        EXPECT_EQ(ExpandFolderVariables(folder), c.result) << c.folder;
        if (c.result) {
            EXPECT_EQ(std::string(folder), c.expanded) << c.folder;
        }
        const auto &boxes = HostMessageBoxLog();
        EXPECT_EQ(boxes.empty() ? std::string() : boxes.back().text, c.box) << c.folder;
    }
    unsetenv("SFXT_APPS");
    unsetenv("SFXT_LONG");
    MessageBuffer = nullptr;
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
    int exitCode = -1;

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
        exitCode = SfxMain(nullptr, text.data());
        AbortPoint.level = ABORT_LEVEL_NONE;
        SilentMode = 0;
        return HostMessageBoxLog();
    }
};

const std::string Caption = "Ombrex Self-Extractor";

TEST_F(SfxMainTest, InfoIsAnsweredBeforeTheCompleteMark)
{
    SfxHeader.completeMark = 0;
    auto boxes = Run(" hello -info", Strings("", "", "", "", "Options"));
    EXPECT_EQ(exitCode, 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Options");
    EXPECT_EQ(boxes[0].caption, Caption);
    EXPECT_EQ(boxes[0].type, 0u);
    EXPECT_EQ(boxes[0].owner, nullptr);
    EXPECT_EQ(dialogs, 0);
}

TEST_F(SfxMainTest, InfoInAnyCase)
{
    SfxHeader.completeMark = 0;
    auto boxes = Run(" -INFO /info", Strings("", "", "", "", "Options"));
    EXPECT_EQ(exitCode, 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Options");
}

/* /? and its kind show the usage and end with 0; a word that is no switch
   is named above the usage and ends with 1; -silent shows neither. Nothing
   runs in any of them. */
TEST_F(SfxMainTest, UsageAndUnknownSwitches)
{
    const std::string usage = "Usage: SETUP [switches] [folder]";
    struct {
        const char *tail;
        int exitCode;
        std::string boxStart; /* empty: no box */
    } cases[] = {
        {" /?", SFX_EXIT_OK, usage},
        {" -H", SFX_EXIT_OK, usage},
        {" --help -auto", SFX_EXIT_OK, usage},
        {" -silent /?", SFX_EXIT_OK, ""},
        {" -auto -overwirte C:\\out", SFX_EXIT_BAD_ARGUMENTS,
         "-overwirte is not a switch of this program.\n\n" + usage},
        {" -overwirte -silent", SFX_EXIT_BAD_ARGUMENTS, ""},
        {" -auto -log", SFX_EXIT_BAD_ARGUMENTS, "-log needs a file name.\n\n" + usage},
    };
    for (const auto &c : cases) {
        ResetHost();
        auto boxes = Run(c.tail);
        SfxCleanUp(); /* the program ends here; its blocks go with it */
        EXPECT_EQ(exitCode, c.exitCode) << c.tail;
        EXPECT_EQ(dialogs, 0) << c.tail;
        if (c.boxStart.empty()) {
            EXPECT_TRUE(boxes.empty()) << c.tail;
            continue;
        }
        ASSERT_EQ(boxes.size(), 1u) << c.tail;
        EXPECT_EQ(boxes[0].text.substr(0, c.boxStart.size()), c.boxStart) << c.tail;
        EXPECT_NE(boxes[0].text.find("-overwrite\treplace existing files"), std::string::npos);
        EXPECT_EQ(boxes[0].type, c.exitCode ? (UINT)MB_ICONERROR : (UINT)MB_OK) << c.tail;
    }
}

TEST_F(SfxMainTest, EntryPointMismatchShowsDamaged)
{
    SfxHeader.entryPoint = EntryPointValue + 1;
    auto boxes = Run(" -info");
    EXPECT_EQ(exitCode, SFX_EXIT_DAMAGED);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, CatalogueText(MSG_DAMAGED));
    EXPECT_EQ(boxes[0].type, (UINT)MB_ICONERROR);
}

TEST_F(SfxMainTest, DamagedStubIsHeaderCorruptEvenForInfo)
{
    SfxHeader.stubCrc = 0x12345678; /* the fake stub has no marker: the check fails */
    auto boxes = Run(" -info");
    EXPECT_EQ(exitCode, SFX_EXIT_DAMAGED);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, HeaderCorruptText);
    EXPECT_EQ(dialogs, 0);
}

TEST_F(SfxMainTest, MissingEndRecordShowsDamaged)
{
    SfxHeader.endRecordOffset = 0x100; /* zeros there, not the end signature */
    auto boxes = Run("");
    EXPECT_EQ(exitCode, SFX_EXIT_DAMAGED);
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
    EXPECT_EQ(exitCode, SFX_EXIT_NOT_SFX);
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
        /* No: the user's cancel; yes: a dialog closed before any run is one too. */
        EXPECT_EQ(exitCode, SFX_EXIT_CANCELLED) << c.name;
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

/* A planted DLL beside the program must never load: the search is
   restricted before the first library is loaded, and the program's own
   library is named by its full path in the system folder. */
TEST_F(SfxMainTest, RestrictsTheLibrarySearchBeforeLoadingAnything)
{
    const std::string shell = "LoadLibraryA C:\\WINDOWS\\system32\\Shell32.dll";
    struct Case {
        const char *name;
        HostDllSearchCalls calls;
        std::vector<std::string> log;
    } cases[] = {
        {"Windows 8 and later",
         HostDllSearchCalls::Both,
         {"SetDefaultDllDirectories 0x00000800", shell}},
        {"only SetDllDirectoryA",
         HostDllSearchCalls::OnlySetDllDirectory,
         {"SetDllDirectoryA \"\"", shell}},
        {"neither (the 95 family)", HostDllSearchCalls::None, {shell}},
    };
    for (const Case &c : cases) {
        ResetHost(); /* forgets the dialog handler too: counted again here */
        HostSetDialogHandler([this](HWND, LPCDLGTEMPLATEA, DLGPROC, LPARAM) -> INT_PTR {
            dialogs++;
            return 0;
        });
        HostSetDllSearchCalls(c.calls);
        Run(" -noauto", Strings("C:\\dest", "", "", "", ""));
        EXPECT_EQ(HostLibraryLog(), c.log) << c.name;
        EXPECT_EQ(dialogs, 1) << c.name;
        dialogs = 0;
        SfxCleanUp();
    }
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

/* ------------------------------------------------------------ silent mode and the run command */

/* A self-extractor of two files, extracted without a window (-silent) into
   C:\out, the run command in the second settings string. */
class RunAfterTest : public SfxMainTest
{
  protected:
    void SetUp() override
    {
        SfxMainTest::SetUp();
        fs::create_directories(root / "temp");
        HostSetTempPath("C:\\temp\\");
        HostSetProcessStart(0, 0);
    }

    void TearDown() override
    {
        ShellExecuteProgram = nullptr;
        SfxMainTest::TearDown();
    }

    std::vector<HostMessageBox> RunArchive(const std::string &tail, u32 flags,
                                           const std::string &command = "")
    {
        HostSetDrive('C', root.string());
        HostSetTempPath(tempPath);
        SfxHeader.flags = flags;
        using extract_test::ZipEntry;
        Bytes zip = extract_test::BuildZip(
            {ZipEntry("setup.exe", {'M', 'Z'}), ZipEntry("data/a.txt", {'a'})});
        return Run(tail, Strings("C:\\out", command, "", "", ""), zip);
    }

    std::string tempPath = "C:\\temp\\"; /* GetTempPath's answer */
};

TEST_F(RunAfterTest, SilentExtractsWithoutAnyWindow)
{
    auto boxes = RunArchive(" -silent", 0);
    EXPECT_EQ(exitCode, SFX_EXIT_OK);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(dialogs, 0);
    EXPECT_TRUE(fs::exists(root / "out" / "data" / "a.txt"));
}

/* Every failure, question and answer of a silent run shows nothing; the
   exit code says what happened. */
TEST_F(RunAfterTest, SilentShowsNoBoxAndSetsTheExitCode)
{
    struct {
        const char *name;
        std::string tail;
        u32 flags;
        std::function<void()> prepare;
        int exitCode;
        bool extracted;
    } cases[] = {
        {"info", " -silent -info", 0, [] {}, SFX_EXIT_OK, false},
        {"start-up question counts as Yes", " /SILENT", SFXF_PROMPT_ASK, [] {}, SFX_EXIT_OK, true},
        {"folder with a quote", " -silent C:\\o\"ut", 0, [] {}, SFX_EXIT_BAD_ARGUMENTS, false},
        {"damaged stub", " -silent", 0, [] { SfxHeader.stubCrc = 0x12345678; }, SFX_EXIT_DAMAGED,
         false},
        {"incomplete", " -silent", 0, [] { SfxHeader.completeMark = 0; }, SFX_EXIT_NOT_SFX, false},
        {"password flag, no encrypted entry", " -silent", SFXF_PASSWORD, [] {}, SFX_EXIT_OK, true},
        {"folder cannot be made", " -silent Q:\\out", 0, [] {}, SFX_EXIT_WRITE, false},
    };
    for (const auto &c : cases) {
        ResetHost();
        fs::remove_all(root / "out");
        c.prepare();
        auto boxes = RunArchive(c.tail, c.flags);
        EXPECT_TRUE(boxes.empty()) << c.name << ": " << (boxes.empty() ? "" : boxes[0].text);
        EXPECT_EQ(exitCode, c.exitCode) << c.name;
        EXPECT_EQ(fs::exists(root / "out" / "setup.exe"), c.extracted) << c.name;
        EXPECT_EQ(dialogs, 0) << c.name;
        SfxCleanUp();
        SfxHeader.stubCrc = 0;
        SfxHeader.completeMark = 0xFFFF;
    }
}

/* An existing file without a dialog: kept (exit 10) unless the file was
   built to overwrite; -overwrite and -keep outweigh that setting, and
   combine with -silent or -auto in any order and case. */
TEST_F(RunAfterTest, OverwritePolicyWithoutAsking)
{
    struct {
        std::string tail;
        u32 flags;
        bool replaced;
    } cases[] = {
        {" -silent", 0, false},
        {" -silent", SFXF_OVERWRITE, true},
        {" -silent -overwrite", 0, true},
        {" /OVERWRITE /Silent", 0, true},
        {" -silent -keep", SFXF_OVERWRITE, false},
        {" -keep -silent C:\\out", SFXF_OVERWRITE, false},
        {" -silent -keep -overwrite", 0, true},
    };
    for (const auto &c : cases) {
        ResetHost();
        fs::create_directories(root / "out");
        extract_test::WriteFile(root / "out" / "setup.exe", {'o', 'l', 'd'});
        auto boxes = RunArchive(c.tail, c.flags);
        EXPECT_TRUE(boxes.empty()) << c.tail;
        EXPECT_EQ(exitCode, c.replaced ? SFX_EXIT_OK : SFX_EXIT_KEPT) << c.tail;
        EXPECT_EQ(extract_test::ReadFile(root / "out" / "setup.exe").size(), c.replaced ? 2u : 3u)
            << c.tail;
        EXPECT_TRUE(fs::exists(root / "out" / "data" / "a.txt")) << c.tail;
        SfxCleanUp();
    }
}

/* The default folder and a folder argument are expanded before the run;
   an unset variable ends the program with 1 and nothing unzipped. */
TEST_F(RunAfterTest, FolderVariablesAreExpanded)
{
    setenv("SFXT_DEST", "C:\\expanded", 1);
    unsetenv("SFXT_UNSET");
    struct {
        std::string tail;
        int exitCode;
        const char *folder; /* below the drive's root, or null */
    } cases[] = {
        {" -silent %SFXT_DEST%\\x", SFX_EXIT_OK, "expanded/x"},
        {" -silent \"%SFXT_DEST%\\y z\"", SFX_EXIT_OK, "expanded/y z"},
        {" -silent %SFXT_UNSET%", SFX_EXIT_BAD_ARGUMENTS, nullptr},
    };
    for (const auto &c : cases) {
        ResetHost();
        fs::remove_all(root / "expanded");
        auto boxes = RunArchive(c.tail, 0);
        EXPECT_EQ(exitCode, c.exitCode) << c.tail;
        if (c.folder) {
            EXPECT_TRUE(fs::exists(root / c.folder / "data" / "a.txt")) << c.tail;
        }
        EXPECT_FALSE(fs::exists(root / "%SFXT_UNSET%")) << c.tail;
        SfxCleanUp();
    }
    unsetenv("SFXT_DEST");
}

/* -log appends a line per file written, kept, refused or failed, and the
   exit code last, also under -silent; what was in the file stays. */
TEST_F(RunAfterTest, LogRecordsEachFileAndTheExitCode)
{
    struct {
        const char *name;
        std::string tail;
        std::function<void()> prepare;
        std::string lines; /* behind the line that was there */
    } cases[] = {
        {"written", " -silent -log C:\\run.log", [] {},
         "written C:\\out\\setup.exe\r\nwritten C:\\out\\data\\a.txt\r\nexit 0\r\n"},
        {"kept", " -silent -keep /LOG=C:\\run.log",
         [this] {
             fs::create_directories(root / "out");
             extract_test::WriteFile(root / "out" / "setup.exe", {'o'});
         },
         "kept C:\\out\\setup.exe\r\nwritten C:\\out\\data\\a.txt\r\nexit 10\r\n"},
        {"failed, with the reason", " -silent -log C:\\run.log",
         [this] { extract_test::WriteFile(root / "out", {'f'}); },
         "failed: Can't create output file: C:\\out\\setup.exe\r\nexit 5\r\n"},
        {"failed at start-up", " -silent -log C:\\run.log", [] { SfxHeader.stubCrc = 0x12345678; },
         "failed: Ombrex Self-Extractor header corrupt.  Possible cause:  bad disk or file "
         "transfer error\r\nexit 2\r\n"},
        {"a command-line error", " -silent -log C:\\run.log -bad", [] {}, "exit 1\r\n"},
    };
    for (const auto &c : cases) {
        ResetHost();
        fs::remove_all(root / "out");
        extract_test::WriteFile(root / "run.log", {'o', 'l', 'd', '\n'});
        c.prepare();
        auto boxes = RunArchive(c.tail, 0);
        EXPECT_TRUE(boxes.empty()) << c.name;
        auto log = extract_test::ReadFile(root / "run.log");
        EXPECT_EQ(std::string(log.begin(), log.end()), "old\n" + c.lines) << c.name;
        SfxCleanUp();
        SfxHeader.stubCrc = 0;
    }
}

/* A refused name is logged as refused; names and texts are UTF-8 in the
   log whatever the code page. */
TEST_F(RunAfterTest, LogIsUtf8AndNamesRefusals)
{
    using extract_test::ZipEntry;
    HostSetDrive('C', root.string());
    HostSetCodePage(1252);
    SfxHeader.flags = 0;
    Bytes zip = extract_test::BuildZip({ZipEntry("caf\xe9.txt", {'c'}), ZipEntry("a/../b", {'x'})});
    Run(" -silent -log C:\\run.log", Strings("C:\\out", "", "", "", ""), zip);
    EXPECT_EQ(exitCode, SFX_EXIT_UNSAFE_NAME);
    auto log = extract_test::ReadFile(root / "run.log");
    EXPECT_EQ(std::string(log.begin(), log.end()),
              "written C:\\out\\caf\xc3\xa9.txt\r\n"
              "refused: Unsafe file name in archive: a/../b\r\nexit 6\r\n");
}

/* A log that cannot be opened, or that names a device, ends the program
   with 5 before anything is extracted: in a box when attended. */
TEST_F(RunAfterTest, LogThatCannotBeOpened)
{
    struct {
        std::string tail;
        bool box;
    } cases[] = {
        {" -silent -log C:\\missing\\run.log", false}, {" -silent -log NUL", false},
        {" -silent -log=C:\\logs\\con.txt", false},    {" -silent -log \\\\.\\C:\\run.log", false},
        {" -silent -log \\\\?\\C:\\run.log", false},   {" -auto -log C:\\missing\\run.log", true},
    };
    for (const auto &c : cases) {
        ResetHost();
        fs::remove_all(root / "out");
        auto boxes = RunArchive(c.tail, 0);
        EXPECT_EQ(exitCode, SFX_EXIT_WRITE) << c.tail;
        EXPECT_FALSE(fs::exists(root / "out")) << c.tail;
        EXPECT_EQ(dialogs, 0) << c.tail;
        ASSERT_EQ(boxes.size(), c.box ? 1u : 0u) << c.tail;
        if (c.box) {
            EXPECT_EQ(boxes[0].text, "Can't create output file: C:\\missing\\run.log");
            EXPECT_EQ(boxes[0].type, (UINT)MB_ICONERROR);
        }
        SfxCleanUp();
    }
}

/* Too little free space on the folder's volume ends the run with 5 before
   anything is written, silently under -silent (-auto and the attended
   question run in the dialog, which this test does not drive). Enough space, or no
   GetDiskFreeSpaceExA (95 before OSR2), and the run goes on. The folder does not exist yet: its
   drive answers. */
TEST_F(RunAfterTest, FreeSpaceIsCheckedFirst)
{
    struct {
        std::string tail;
        long long freeSpace; /* -1: the call is missing */
        int exitCode;
        std::string box; /* empty: none */
    } cases[] = {
        {" -silent", 2, SFX_EXIT_WRITE, ""},
        {" -silent", 1027, SFX_EXIT_OK, ""},
        {" -silent", -1, SFX_EXIT_OK, ""},
    };
    for (const auto &c : cases) {
        ResetHost();
        fs::remove_all(root / "out");
        HostSetFreeSpace(c.freeSpace);
        SfxHeader.totalSize = 1027; /* 2 KB, rounded up */
        auto boxes = RunArchive(c.tail, 0);
        EXPECT_EQ(exitCode, c.exitCode) << c.tail << c.freeSpace;
        EXPECT_EQ(fs::exists(root / "out" / "setup.exe"), c.exitCode == SFX_EXIT_OK) << c.tail;
        ASSERT_EQ(boxes.size(), c.box.empty() ? 0u : 1u) << c.tail;
        if (!c.box.empty()) {
            EXPECT_EQ(boxes[0].text, c.box);
        }
        SfxCleanUp();
        SfxHeader.totalSize = 0;
    }
}

TEST_F(RunAfterTest, RunCommandStartsInTheFolder)
{
    struct {
        const char *name;
        std::string command;
        u32 flags;
        DWORD programExit;
        std::string line;
        int exitCode;
    } cases[] = {
        {"no wait", "setup.exe /S -x", 0, 7, "\"C:\\out\\setup.exe\" /S -x", SFX_EXIT_OK},
        {"wait", "setup.exe", SFXF_RUN_WAIT, 7, "\"C:\\out\\setup.exe\" ", 7},
        {"quoted path with levels", "\"data/a.txt\"  a  b", SFXF_RUN_WAIT, 0,
         "\"C:\\out\\data\\a.txt\" a  b", SFX_EXIT_OK},
    };
    for (const auto &c : cases) {
        ResetHost();
        fs::remove_all(root / "out"); /* a setup.exe left there would be kept, and not run */
        HostSetProcessStart(0, c.programExit);
        auto boxes = RunArchive(" -silent", SFXF_RUN | c.flags, c.command);
        EXPECT_TRUE(boxes.empty()) << c.name;
        EXPECT_EQ(exitCode, c.exitCode) << c.name;
        ASSERT_EQ(HostProcessStarts().size(), 1u) << c.name;
        EXPECT_EQ(HostProcessStarts()[0].commandLine, c.line) << c.name;
        EXPECT_EQ(HostProcessStarts()[0].folder, "C:\\out") << c.name;
        EXPECT_EQ(HostOpenProcessHandles(), 0) << c.name;
        SfxCleanUp();
    }
}

TEST_F(RunAfterTest, NoRunAfterAFailedOrUnfinishedExtraction)
{
    SfxHeader.stubCrc = 0;
    auto boxes = RunArchive(" -silent Q:\\out", SFXF_RUN, "setup.exe");
    EXPECT_EQ(exitCode, SFX_EXIT_WRITE);
    SfxCleanUp();
    ResetHost();
    RunArchive("", SFXF_RUN, "setup.exe"); /* the dialog closes before any run */
    EXPECT_EQ(exitCode, SFX_EXIT_CANCELLED);
    EXPECT_TRUE(HostProcessStarts().empty());
}

TEST_F(RunAfterTest, AProgramThatCannotStartIsNamedWithItsReason)
{
    HostSetProcessStart(ERROR_FILE_NOT_FOUND, 0);
    lstrcpyA(DestFolder, "C:\\out");
    lstrcpyA(RunCommandText, "setup.exe /S");
    Created.programWritten = 1; /* as after a run that wrote it */
    ExitCode = SFX_EXIT_OK;
    StartRunCommand();
    EXPECT_EQ(ExitCode, SFX_EXIT_RUN_FAILED);
    ASSERT_EQ(HostMessageBoxLog().size(), 1u);
    EXPECT_EQ(HostMessageBoxLog()[0].text,
              "Could not start C:\\out\\setup.exe:\nThe system cannot find the file "
              "specified.\r\n(error 2)");
    EXPECT_EQ(HostMessageBoxLog()[0].type, (UINT)(MB_ICONERROR | MB_OK));
    RunCommandText[0] = 0;
}

/* A program whose manifest asks for administrator rights: CreateProcess
   refuses it from this asInvoker program, the shell starts it (asking for
   the elevation). */
SHELLEXECUTEINFOA ShellRequest;
std::string ShellFile, ShellParameters, ShellFolder;
BOOL WINAPI RecordShellExecute(SHELLEXECUTEINFOA *request)
{
    ShellRequest = *request;
    ShellFile = request->lpFile;
    ShellParameters = request->lpParameters;
    ShellFolder = request->lpDirectory;
    request->hProcess = nullptr;
    return TRUE;
}

TEST_F(RunAfterTest, ElevationGoesThroughTheShell)
{
    HostSetProcessStart(ERROR_ELEVATION_REQUIRED, 0);
    lstrcpyA(DestFolder, "C:\\out");
    lstrcpyA(RunCommandText, "setup.exe /S");
    Created.programWritten = 1; /* as after a run that wrote it */
    ExitCode = SFX_EXIT_OK;
    StartRunCommand(); /* no shell: the refusal is reported */
    EXPECT_EQ(ExitCode, SFX_EXIT_RUN_FAILED);
    ShellExecuteProgram = RecordShellExecute;
    ExitCode = SFX_EXIT_OK;
    StartRunCommand();
    EXPECT_EQ(ExitCode, SFX_EXIT_OK);
    EXPECT_EQ(ShellFile, "C:\\out\\setup.exe");
    EXPECT_EQ(ShellParameters, "/S");
    EXPECT_EQ(ShellFolder, "C:\\out");
    EXPECT_EQ(ShellRequest.cbSize, (DWORD)sizeof ShellRequest);
    EXPECT_EQ(std::string(ShellRequest.lpVerb), "open");
    RunCommandText[0] = 0;
}

TEST_F(RunAfterTest, TempExtractsIntoANewFolderWaitsAndRemovesIt)
{
    fs::create_directories(root / "temp" / "keep");
    HostSetProcessStart(0, 3);
    auto boxes = RunArchive(" -silent C:\\ignored", SFXF_RUN | SFXF_RUN_TEMP, "setup.exe");
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(exitCode, 3); /* --temp waits: the program's own code */
    ASSERT_EQ(HostProcessStarts().size(), 1u);
    const std::string folder = HostProcessStarts()[0].folder;
    EXPECT_EQ(folder.rfind("C:\\temp\\OSX", 0), 0u) << folder;
    EXPECT_EQ(folder.size(), std::string("C:\\temp\\OSX12345678").size()) << folder;
    /* Gone, with what was in it; what was there before stays. */
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(root / "temp"), {}),
              std::vector<fs::path>{root / "temp" / "keep"});
    EXPECT_FALSE(fs::exists(root / "ignored"));
}

/* A TEMP that the ANSI code page cannot name, on a volume that keeps no
   short names (the host layer gives none): the folder is made through the
   wide calls, the archive's ANSI names join its UTF-8 path, the program
   starts there through CreateProcessW, and the folder goes again. */
TEST_F(RunAfterTest, TempUnderAFolderOutsideTheCodePage)
{
    const std::string temp = "t\xE6\x97\xA5\xE6\x9C\xAC"; /* "t" and two CJK characters */
    fs::create_directories(root / temp);
    HostSetCodePage(1252);
    HostSetDrive('C', root.string());
    HostSetTempPath(tempPath = "C:\\" + temp + "\\");
    HostSetProcessStart(0, 7);
    SfxHeader.flags = SFXF_RUN | SFXF_RUN_TEMP;
    using extract_test::ZipEntry;
    Bytes zip = extract_test::BuildZip(
        {ZipEntry("setup.exe", {'M', 'Z'}), ZipEntry("data/caf\xe9.txt", {'c'})});
    Run(" -silent -log C:\\run.log", Strings("", "setup.exe /S", "", "", ""), zip);
    EXPECT_EQ(exitCode, 7);
    ASSERT_EQ(HostProcessStarts().size(), 1u);
    const std::string folder = HostProcessStarts()[0].folder;
    EXPECT_EQ(folder.rfind(tempPath + "OSX", 0), 0u) << folder;
    EXPECT_EQ(HostProcessStarts()[0].commandLine, "\"" + folder + "\\setup.exe\" /S");
    auto log = extract_test::ReadFile(root / "run.log");
    EXPECT_NE(std::string(log.begin(), log.end())
                  .find("written " + folder + "\\data\\caf\xc3\xa9.txt\r\n"),
              std::string::npos);
    EXPECT_TRUE(fs::is_empty(root / temp));
}

/* A program in such a folder that cannot start is named in the code page,
   "?" for each character it lacks, not as UTF-8 bytes. */
TEST_F(RunAfterTest, AProgramInAUtf8FolderIsNamedInTheCodePage)
{
    HostSetCodePage(1252);
    HostSetProcessStart(ERROR_FILE_NOT_FOUND, 0);
    FolderIsUtf8 = 1;
    lstrcpyA(DestFolder, "C:\\t\xE6\x97\xA5\xE6\x9C\xAC\\OSX1");
    lstrcpyA(RunCommandText, "setup.exe");
    Created.programWritten = 1; /* as after a run that wrote it */
    StartRunCommand();
    EXPECT_EQ(ExitCode, SFX_EXIT_RUN_FAILED);
    ASSERT_EQ(HostProcessStarts().size(), 1u);
    EXPECT_EQ(HostProcessStarts()[0].folder, DestFolder);
    ASSERT_EQ(HostMessageBoxLog().size(), 1u);
    EXPECT_EQ(HostMessageBoxLog()[0].text,
              "Could not start C:\\t??\\OSX1\\setup.exe:\nThe system cannot find the file "
              "specified.\r\n(error 2)");
    RunCommandText[0] = 0;
    NameIsUtf8 = 0;
}

/* Arguments in UTF-8 can be three times as long as the stored ones, and
   with a long folder the command line would run past its buffer: arguments
   longer in UTF-8 than the stored command may be are refused (exit 9,
   nothing started), never written past the buffer or cut short. */
TEST_F(RunAfterTest, AUtf8CommandLineTooLongIsNotStarted)
{
    HostSetCodePage(1252);
    HostSetProcessStart(0, 0);
    FolderIsUtf8 = 1;
    std::string folder = "C:\\";
    for (int i = 0; i < 60; i++)
        folder += "\xE6\x97\xA5"; /* 180 bytes */
    lstrcpyA(DestFolder, (folder + "\\OSX1").c_str());
    /* 250 euro signs: one byte each in code page 1252, three in UTF-8 */
    lstrcpyA(RunCommandText, ("setup.exe " + std::string(250, '\x80')).c_str());
    Created.programWritten = 1; /* as after a run that wrote it */
    StartRunCommand();
    EXPECT_EQ(ExitCode, SFX_EXIT_RUN_FAILED);
    EXPECT_TRUE(HostProcessStarts().empty());
    EXPECT_EQ(HostMessageBoxLog().size(), 1u);
    RunCommandText[0] = 0;
    NameIsUtf8 = 0;
}

/* An elevated run makes its temporary folder with a security that lets
   only Administrators and SYSTEM in, given to the creation itself; the 95
   family has none to give; a security that cannot be built makes nothing. */
TEST_F(RunAfterTest, AnElevatedRunsTempFolderLetsOnlyAdministratorsIn)
{
    struct Case {
        const char *name;
        bool elevated, windows95, descriptorFails;
        const char *security; /* of the folder made, "" for the default */
        int exitCode;
    } cases[] = {
        {"unelevated", false, false, false, "", 3},
        {"elevated", true, false, false, "D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", 3},
        {"elevated, 95 family", true, true, false, "", 3},
        {"elevated, no descriptor", true, false, true, nullptr, SFX_EXIT_WRITE},
    };
    for (const auto &c : cases) {
        ResetHost();
        if (c.windows95)
            HostActAsWindows95(1252);
        HostSetElevated(c.elevated);
        HostFailSecurityDescriptors(c.descriptorFails);
        HostSetProcessStart(0, 3);
        int liveBefore = HostLiveAllocations();
        RunArchive(" -silent", SFXF_RUN | SFXF_RUN_TEMP, "setup.exe");
        EXPECT_EQ(exitCode, c.exitCode) << c.name;
        if (c.security) {
            ASSERT_FALSE(HostFolderSecurityLog().empty()) << c.name;
            EXPECT_EQ(HostFolderSecurityLog()[0], c.security) << c.name;
            EXPECT_EQ(HostProcessStarts().size(), 1u) << c.name;
        } else {
            EXPECT_TRUE(HostFolderSecurityLog().empty()) << c.name; /* nothing made */
            EXPECT_TRUE(HostProcessStarts().empty()) << c.name;
        }
        SfxCleanUp();
        EXPECT_EQ(HostLiveAllocations(), liveBefore) << c.name << ": the descriptor is released";
        EXPECT_TRUE(fs::is_empty(root / "temp")) << c.name;
    }
}

/* The removal never follows a link out of the folder: the link goes, its
   target stays whole. A name that the ANSI code page cannot hold goes too
   (the program run may make such names whatever the archive holds). */
TEST_F(RunAfterTest, TempFolderRemovalFollowsNoLink)
{
    fs::create_directories(root / "outside" / "deep");
    extract_test::WriteFile(root / "outside" / "deep" / "keep.txt", {'k'});
    MakeTempFolder();
    std::string folder = DestFolder;
    fs::path made = root / "temp" / folder.substr(std::string("C:\\temp\\").size());
    ASSERT_TRUE(fs::is_directory(made));
    fs::create_directories(made / "sub" / "subsub");
    extract_test::WriteFile(made / "sub" / "subsub" / "f.txt", {'f'});
    extract_test::WriteFile(made / "ro.txt", {'r'});
    extract_test::WriteFile(made / "sub" / "\xD0\x96\xE2\x98\xBA.txt",
                            {'u'}); /* Cyrillic, a smiley */
    fs::permissions(made / "ro.txt", fs::perms::owner_read);
    fs::create_directory_symlink(root / "outside", made / "sub" / "link");
    /* The ANSI calls see names as Windows shows them in code page 1252:
       "?" for each character it lacks. */
    HostSetNameConversion(
        [](const std::string &ansi, std::string *host_out) { return *host_out = ansi, true; },
        [](const std::string &host, std::string *ansi_out) {
            ansi_out->clear();
            for (unsigned char c : host)
                if (c < 0x80 || c >= 0xC0) /* a character's first byte */
                    *ansi_out += c < 0x80 ? (char)c : '?';
            return true;
        });
    RemoveTempFolder();
    EXPECT_FALSE(fs::exists(made));
    EXPECT_TRUE(fs::exists(root / "outside" / "deep" / "keep.txt"));
    RemoveTempFolder(); /* once only */
    EXPECT_TRUE(fs::exists(root / "outside" / "deep" / "keep.txt"));
}

/* The program is started only when this run wrote it: not a file of its
   name that was kept, nor one the command names outside the archive (an
   edited file). Each is reported as a program that cannot start. */
TEST_F(RunAfterTest, RunsOnlyAProgramThisRunWrote)
{
    struct {
        const char *name;
        std::string command;
        bool oldProgram;
        int exitCode;
    } cases[] = {
        {"kept: -silent without --overwrite", "setup.exe", true, SFX_EXIT_RUN_FAILED},
        {"outside the archive", "..\\outside.exe", false, SFX_EXIT_RUN_FAILED},
        {"a folder of that name", "data", false, SFX_EXIT_RUN_FAILED},
        {"written", "setup.exe", false, 7},
    };
    for (const auto &c : cases) {
        ResetHost();
        fs::remove_all(root / "out");
        fs::create_directories(root / "out");
        if (c.oldProgram)
            extract_test::WriteFile(root / "out" / "setup.exe", {'o', 'l', 'd'});
        extract_test::WriteFile(root / "outside.exe", {'M', 'Z'});
        HostSetProcessStart(0, 7);
        RunArchive(" -silent", SFXF_RUN | SFXF_RUN_WAIT, c.command);
        EXPECT_EQ(exitCode, c.exitCode) << c.name;
        EXPECT_EQ(HostProcessStarts().size(), c.exitCode == 7 ? 1u : 0u) << c.name;
        SfxCleanUp();
    }
    /* What the user is told, attended. */
    ResetHost();
    lstrcpyA(DestFolder, "C:\\out");
    lstrcpyA(RunCommandText, "setup.exe");
    Created.programWritten = 0;
    StartRunCommand();
    EXPECT_EQ(ExitCode, SFX_EXIT_RUN_FAILED);
    ASSERT_EQ(HostMessageBoxLog().size(), 1u);
    EXPECT_EQ(HostMessageBoxLog()[0].text,
              "Could not start C:\\out\\setup.exe:\nError 5.\r\n(error 5)");
    EXPECT_TRUE(HostProcessStarts().empty());
    RunCommandText[0] = 0;
}

/* The clean-up removes the folder that --temp made, whatever DestFolder
   names by then (the dialog shows it; a run may end after it changed). */
TEST_F(RunAfterTest, TempRemovalTakesTheFolderItMadeNotTheOneShown)
{
    fs::create_directories(root / "users-files");
    extract_test::WriteFile(root / "users-files" / "keep.txt", {'k'});
    MakeTempFolder();
    std::string made = DestFolder;
    lstrcpyA(DestFolder, "C:\\users-files");
    RemoveTempFolder();
    EXPECT_TRUE(fs::exists(root / "users-files" / "keep.txt"));
    EXPECT_FALSE(fs::exists(root / "temp" / made.substr(std::string("C:\\temp\\").size())));
}

/* A folder of the same user renamed while the program ran, a link to
   another folder put in its place: the clean-up knows the folder by what
   it was when made, and touches nothing. */
TEST_F(RunAfterTest, TempRemovalLeavesAFolderSwappedForALink)
{
    fs::create_directories(root / "elsewhere");
    extract_test::WriteFile(root / "elsewhere" / "keep.txt", {'k'});
    MakeTempFolder();
    fs::path made =
        root / "temp" / std::string(DestFolder).substr(std::string("C:\\temp\\").size());
    extract_test::WriteFile(made / "a.txt", {'a'});
    fs::rename(made, root / "temp" / "moved");
    fs::create_directory_symlink(root / "elsewhere", made);
    RemoveTempFolder();
    EXPECT_TRUE(fs::exists(root / "elsewhere" / "keep.txt"));
    EXPECT_TRUE(fs::exists(root / "temp" / "moved" / "a.txt"));
}

/* A hard link planted in the folder to a read-only file outside: making
   it writable to delete it would change the file outside too. It is left. */
TEST_F(RunAfterTest, TempRemovalLeavesAReadOnlyFileWithOtherNames)
{
    extract_test::WriteFile(root / "outside.txt", {'o'});
    fs::permissions(root / "outside.txt", fs::perms::owner_read);
    MakeTempFolder();
    fs::path made =
        root / "temp" / std::string(DestFolder).substr(std::string("C:\\temp\\").size());
    fs::create_hard_link(root / "outside.txt", made / "link.txt");
    extract_test::WriteFile(made / "mine.txt", {'m'});
    fs::permissions(made / "mine.txt", fs::perms::owner_read);
    RemoveTempFolder();
    EXPECT_EQ(fs::status(root / "outside.txt").permissions() & fs::perms::owner_write,
              fs::perms::none);
    EXPECT_FALSE(fs::exists(made / "mine.txt")); /* read-only, one name: removed */
    fs::permissions(root / "outside.txt", fs::perms::owner_all);
}

/* A folder whose path is just short of the walk's buffer: the pattern that
   lists it would not fit, and the folder is left rather than the buffer
   overrun. (Before Vista no final-path check stops the walk there.) */
TEST_F(RunAfterTest, TempRemovalLeavesAFolderTooDeepToList)
{
    MakeTempFolder();
    std::string folder = Created.tempFolder; /* "C:\\temp\\OSX12345678": 19 bytes */
    ASSERT_EQ(folder.size(), 19u);
    fs::path made = root / "temp" / folder.substr(std::string("C:\\temp\\").size());
    /* Levels of three-byte characters: the last folder the walk can list
       has 257 UTF-16 units (its pattern 259, the most the wide calls
       take) in 727 bytes; its child's path is 780 bytes of the 781. */
    auto characters = [](int count, const char *tail = "") {
        std::string level;
        for (int i = 0; i < count; i++)
            level += "\xE6\x97\xA5";
        return level + tail;
    };
    fs::path deep = made / characters(80) / characters(80) / characters(75) / characters(17, "x");
    ASSERT_EQ(folder.size() + 1 + 240 + 1 + 240 + 1 + 225 + 1 + 52, 780u);
    fs::create_directories(deep);
    RemoveTempFolder(); /* under ASan an overrun ends the test here */
    EXPECT_TRUE(fs::exists(deep));
}

} // namespace
