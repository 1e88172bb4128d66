/*
 * test_utf8_names.cpp -- entry names stored as UTF-8 (flag bit 11) in a file
 * whose header allows them: the strict decoder, the name rules on decoded
 * characters, the wide calls and code page conversions of the host layer,
 * and whole runs on the NT route (wide calls) and the 95 route (exact ANSI
 * conversion or refusal).
 */
#include "extract_fixture.h"
#include "extract/names.h"

#include <algorithm>

namespace extract_test
{
namespace
{

using namespace std::string_literals;

/* Names in five scripts, emoji beyond the BMP, and one accent both
   precomposed (NFC) and combining (NFD): each is kept exactly as given. */
const char *const MultilingualNames[] = {
    "中文/说明.txt",                    /* Chinese */
    "Ελληνικά.txt",                     /* Greek */
    "עברית/קובץ.txt",                   /* Hebrew */
    "Русский.txt",                      /* Cyrillic */
    "日本語のファイル.txt",             /* Japanese */
    "emoji-😀🎉.txt",                     /* surrogate pairs */
    "caf\xC3\xA9-nfc.txt",              /* é as U+00E9 */
    "cafe\xCC\x81-nfd.txt",             /* e and U+0301 */
    "fullwidth\xEF\xBC\x8Fsolidus.txt", /* U+FF0F, a character, no separator */
};

/* Bytes that no strict decoder takes: each would otherwise pass the
   byte-wise rules and could become "/" or "." in a lax one. */
const char *const HostileNames[] = {
    "a\xC0\xAF..\xC0\xAFx.txt", /* overlong "/" */
    "\xC0\xAE\xC0\xAE/x.txt",   /* overlong "." */
    "a\xE0\x80\xAFx",           /* three-byte overlong "/" */
    "a\xF0\x80\x80\xAFx",       /* four-byte overlong "/" */
    "\xC1\xBF.txt",             /* C1 leads only overlong forms */
    "\xED\xA0\x80.txt",         /* encoded high surrogate */
    "\xED\xBF\xBF.txt",         /* encoded low surrogate */
    "\xF4\x90\x80\x80.txt",     /* past U+10FFFF */
    "\xF5\x80\x80\x80.txt",
    "\xFF.txt",
    "cut\xE4\xB8",     /* truncated at the end */
    "cut\xE4\xB8.txt", /* truncated in the middle */
    "\x80stray.txt",   /* a continuation byte alone */
};

/* ---------------------------------------------------------------- decoder */

struct DecodeCase {
    const char *text;
    std::u16string units;
};

TEST(Utf8Decoder, TakesValidTextIntoUtf16)
{
    const DecodeCase cases[] = {
        {"plain", u"plain"},
        {"中文", u"\u4E2D\u6587"},
        {"Ελληνικά", u"\u0395\u03BB\u03BB\u03B7\u03BD\u03B9\u03BA\u03AC"},
        {"עברית", u"\u05E2\u05D1\u05E8\u05D9\u05EA"},
        {"😀", u"\xD83D\xDE00"},
        {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"}, /* U+10FFFF, the last */
        {"\xEF\xBF\xBD", u"\uFFFD"},
        {"cafe\xCC\x81", u"cafe\u0301"}, /* NFD stays NFD */
        {"\xEF\xBC\x8F", u"\uFF0F"},
        {"\xC2\x80", u"\u0080"},     /* the smallest two-byte form */
        {"\xE0\xA0\x80", u"\u0800"}, /* the smallest three-byte form */
        {"\xF0\x90\x80\x80", u"\xD800\xDC00"},
    };
    for (const DecodeCase &c : cases) {
        WCHAR wide[64];
        int count = DecodeUtf8(c.text, wide, 64);
        ASSERT_EQ(count, (int)c.units.size()) << c.text;
        EXPECT_EQ(std::u16string(wide, wide + count), c.units) << c.text;
        EXPECT_EQ(wide[count], 0);
    }
}

TEST(Utf8Decoder, RefusesMalformedText)
{
    for (const char *name : HostileNames) {
        WCHAR wide[64];
        EXPECT_EQ(DecodeUtf8(name, wide, 64), -1) << name;
    }
    WCHAR small[3];
    EXPECT_EQ(DecodeUtf8("ab", small, 3), 2);
    EXPECT_EQ(DecodeUtf8("abc", small, 3), -1); /* no room for the NUL */
    EXPECT_EQ(DecodeUtf8("a😀", small, 3), -1);  /* nor for half a pair */
}

/* ---------------------------------------------------------------- name rules */

struct NameCase {
    const char *name;
    bool safe;
};

TEST(Utf8NameRules, ApplyToDecodedCharacters)
{
    NameIsUtf8 = 0; /* a run in this process before may have left it set */
    const NameCase cases[] = {
        {"中文/说明.txt", true},
        {"Ελληνικά/", true},
        {"fullwidth\xEF\xBC\x8Fsolidus", true}, /* a character on the wide route */
        {"full\xEF\xBC\x9A"
         "colon",
         true}, /* U+FF1A likewise */
        {"中文/../x", false},
        {"中文/..", false},
        {"名前.", false},
        {"名前 ", false},
        {"中:文", false},
        {"中?文", false},
        {"\xE4\xB8\xAD\x01", false},
        {"C:中文", false},
        {"//srv/中文", false},
        {"a//中文", false},
        {"COM\xC2\xB9", false},      /* COM¹: Windows takes superscript digits */
        {"lpt\xC2\xB2.txt", false},  /* LPT² */
        {"COM\xC2\xB3 .log", false}, /* COM³ */
        {"COM\xC2\xB4", true},       /* an acute accent is no digit */
        {"CON.中文", false},
        {"中CON", true},
    };
    for (const NameCase &c : cases)
        EXPECT_EQ(IsSafeUtf8EntryName(c.name) != 0, c.safe) << "[" << c.name << "]";
    for (const char *name : HostileNames)
        EXPECT_FALSE(IsSafeUtf8EntryName(name)) << name;
    for (const char *name : MultilingualNames)
        EXPECT_TRUE(IsSafeUtf8EntryName(name)) << name;
    /* A lead byte of a double-byte code page means nothing in UTF-8. */
    HostSetCodePage(932);
    EXPECT_FALSE(IsSafeUtf8EntryName("\x83|.txt"));
    HostSetCodePage(1252);
    EXPECT_EQ(NameIsUtf8, 0);
}

/* ---------------------------------------------------------------- host layer */

class HostWide : public ExtractTest
{
};

std::u16string Wide(const char *utf8)
{
    WCHAR wide[MAX_PATH];
    int count = DecodeUtf8(utf8, wide, MAX_PATH);
    return count < 0 ? u"" : std::u16string(wide, wide + count);
}

TEST_F(HostWide, FileCallsTakeUtf16Names)
{
    std::u16string folder = Wide("C:\\中文");
    std::u16string file = Wide("C:\\中文\\Ελληνικά 😀.txt");
    EXPECT_EQ(GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES);
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    EXPECT_EQ(GetFileAttributesW(folder.c_str()), (DWORD)FILE_ATTRIBUTE_DIRECTORY);
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    HFILE f = (HFILE)(INT_PTR)h;
    EXPECT_EQ(_lwrite(f, "bytes", 5), 5u);
    EXPECT_EQ(_lclose(f), 0);
    EXPECT_EQ(Text(ReadFile(root / "中文" / "Ελληνικά 😀.txt")), "bytes");
    EXPECT_EQ(GetFileAttributesW(file.c_str()), (DWORD)FILE_ATTRIBUTE_ARCHIVE);

    WCHAR temp[MAX_PATH];
    ASSERT_NE(GetTempFileNameW(folder.c_str(), u"SFX", 0, temp), 0u);
    std::u16string tempName = temp;
    EXPECT_EQ(tempName.compare(0, folder.size() + 4, folder + u"\\SFX"), 0);
    ASSERT_TRUE(MoveFileExW(temp, file.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(ReadFile(root / "中文" / "Ελληνικά 😀.txt").size(), 0u);
    EXPECT_TRUE(DeleteFileW(file.c_str()));
    EXPECT_FALSE(fs::exists(root / "中文" / "Ελληνικά 😀.txt"));
    EXPECT_EQ(HostCallCount("CreateFileW"), 1);
}

TEST_F(HostWide, Windows95HasNoWideCalls)
{
    HostActAsWindows95(1253);
    EXPECT_EQ(GetACP(), 1253u);
    EXPECT_NE(GetVersion() & 0x80000000, 0u);
    std::u16string folder = Wide("C:\\x");
    EXPECT_FALSE(CreateDirectoryW(folder.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_CALL_NOT_IMPLEMENTED);
    EXPECT_EQ(CreateFileW(folder.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileAttributesW(Wide("C:\\").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(fs::exists(root / "x"));
    HostReset();
    EXPECT_EQ(GetVersion() & 0x80000000, 0u);
}

struct AnsiCase {
    UINT codePage;
    const char *utf8;
    DWORD flags;
    std::string ansi;
    bool usedDefault;
};

TEST_F(HostWide, CodePageConversions)
{
    const AnsiCase cases[] = {
        {1252, "café", WC_NO_BEST_FIT_CHARS, "caf\xE9", false},
        {1253, "Ελλάδα", WC_NO_BEST_FIT_CHARS, "\xC5\xEB\xEB\xDC\xE4\xE1", false},
        {1252, "中文", WC_NO_BEST_FIT_CHARS, "??", true},
        {1252,
         "a\xEF\xBC\x8F"
         "b",
         WC_NO_BEST_FIT_CHARS, "a?b", true},
        {1252,
         "a\xEF\xBC\x8F"
         "b",
         0, "a/b", false}, /* best fit: what the stub never asks for */
        {932, "表", WC_NO_BEST_FIT_CHARS, "\x95\x5C", false},
        {932, "\xEF\xBC\x8F", WC_NO_BEST_FIT_CHARS, "\x81\x5E", false},
        {1252, "😀", WC_NO_BEST_FIT_CHARS, "?", true},
    };
    for (const AnsiCase &c : cases) {
        HostSetCodePage(c.codePage);
        std::u16string wide = Wide(c.utf8);
        char ansi[32];
        BOOL usedDefault = FALSE;
        int length = WideCharToMultiByte(CP_ACP, c.flags, wide.c_str(), (int)wide.size(), ansi,
                                         sizeof ansi, nullptr, &usedDefault);
        EXPECT_EQ(std::string(ansi, std::max(length, 0)), c.ansi) << c.utf8;
        EXPECT_EQ(usedDefault != 0, c.usedDefault) << c.utf8;
        if (c.usedDefault || c.flags == 0)
            continue;
        WCHAR back[32];
        int units = MultiByteToWideChar(CP_ACP, 0, ansi, length, back, 32);
        EXPECT_EQ(std::u16string(back, back + std::max(units, 0)), wide) << c.utf8;
    }
    /* UTF-8 takes no used-default report, as on Windows. */
    BOOL used;
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"x", 1, nullptr, 0, nullptr, &used), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(
        WideCharToMultiByte(CP_UTF8, WC_NO_BEST_FIT_CHARS, u"x", 1, nullptr, 0, nullptr, nullptr),
        0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_FLAGS);
    char utf8[16];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u4E2D", -1, utf8, 16, nullptr, nullptr), 4);
    EXPECT_STREQ(utf8, "中");
}

/* ---------------------------------------------------------------- whole runs */

class Utf8Run : public ExtractTest
{
  protected:
    void SetUp() override
    {
        ExtractTest::SetUp();
        SfxHeader.flags = SFXF_UTF8_NAMES;
    }

    static ZipEntry Utf8Entry(const std::string &name, const std::string &content)
    {
        ZipEntry e{name, BytesOf(content)};
        e.flags = ZIP_FLAG_UTF8;
        return e;
    }

    /* Every path below the drive, the archive left out, sorted. */
    std::vector<std::string> Made() const
    {
        std::vector<std::string> made;
        for (auto &e : fs::recursive_directory_iterator(root))
            if (e.path() != archive)
                made.push_back(fs::relative(e.path(), root).string());
        std::sort(made.begin(), made.end());
        return made;
    }
};

TEST_F(Utf8Run, MultilingualTreeExtractsWithExactNamesAndBytes)
{
    std::vector<ZipEntry> entries;
    for (const char *name : MultilingualNames)
        entries.push_back(Utf8Entry(name, "bytes of "s + name));
    entries.push_back(Utf8Entry("空のフォルダ/", ""));
    entries[0].method = 8;
    UseArchive(BuildZip(entries));
    ASSERT_EQ(Run(), 0) << LastBox();
    EXPECT_EQ(FilesUnzipped, (int)std::size(MultilingualNames));
    for (const char *name : MultilingualNames)
        EXPECT_EQ(Text(ReadFile(Out(name))), "bytes of "s + name) << name;
    EXPECT_TRUE(fs::is_directory(Out("空のフォルダ")));
    EXPECT_TRUE(HostMessageBoxLog().empty());
    /* The NT route: every file made through the wide calls. */
    EXPECT_EQ(HostCallCount("CreateFileW"), (int)std::size(MultilingualNames));
    EXPECT_EQ(HostCallCount("_lcreat"), 0);
    EXPECT_EQ(NameIsUtf8, 0);
}

/* Bit 11 means UTF-8 only where the header says names may be: files built
   before keep the code page their names always had, whatever bit 11. */
TEST_F(Utf8Run, WithoutTheHeaderFlagBit11NamesStayAnsi)
{
    SfxHeader.flags = 0;
    UseArchive(BuildZip({Utf8Entry("x\xC0\xAF"
                                   "y.txt",
                                   "ansi")})); /* "xÀ¯y.txt" in 1252 */
    ASSERT_EQ(Run(), 0) << LastBox();
    EXPECT_EQ(Text(ReadFile(Out("x\xC0\xAF"
                                "y.txt"))),
              "ansi");
    EXPECT_EQ(HostCallCount("CreateFileW"), 0);
    /* With the flag, an entry without bit 11 is ANSI too. */
    SfxHeader.flags = SFXF_UTF8_NAMES;
    UseArchive(BuildZip({{"plain\xE9.txt", BytesOf("1252")}}));
    ASSERT_EQ(Run(), 0) << LastBox();
    EXPECT_EQ(Text(ReadFile(Out("plain\xE9.txt"))), "1252");
    EXPECT_EQ(HostCallCount("CreateFileW"), 0);
}

TEST_F(Utf8Run, HostileUtf8IsRefusedBeforeAnythingIsMade)
{
    /* Malformed names are shown with their ASCII, the rest marked. */
    std::vector<std::pair<std::string, std::string>> cases;
    for (std::string name : HostileNames) {
        std::string shown = name;
        std::replace_if(
            shown.begin(), shown.end(), [](char c) { return (unsigned char)c >= 0x80; }, '?');
        cases.push_back({name, shown});
    }
    cases.push_back({"COM\xC2\xB9.txt", "COM\xB9.txt"});
    cases.push_back({"中文/../../evil.txt", "?\?/../../evil.txt"});
    cases.push_back({"a\xC0\xAF", "a??"}); /* a folder entry's last byte is no separator */
    for (const auto &[name, shown] : cases) {
        HostReset();
        HostSetDrive('C', root.string());
        fs::remove_all(Out());
        UseArchive(BuildZip({Utf8Entry("before.txt", "b"), Utf8Entry(name, "x")}));
        EXPECT_EQ(Run(), 2) << name;
        EXPECT_EQ(LastBox(), "Unsafe file name in archive: " + shown) << name;
        EXPECT_EQ(Made(), (std::vector<std::string>{"out", "out/before.txt"})) << name;
    }
}

/* Texts for the user are ANSI: the name is converted for display only,
   "?" for what the code page lacks, never a best-fit look-alike. */
TEST_F(Utf8Run, OverwriteQuestionAndProgressShowTheNameConverted)
{
    fs::create_directories(Out("中文"));
    WriteFile(Out("中文/a\xEF\xBC\x8F"
                  "b café.txt"),
              BytesOf("old"));
    UseArchive(BuildZip({Utf8Entry("中文/a\xEF\xBC\x8F"
                                   "b café.txt",
                                   "new")}));
    HostScriptMessageBoxes({IDYES});
    ASSERT_EQ(Run(), 0) << LastBox();
    ASSERT_EQ(HostMessageBoxLog().size(), 1u);
    EXPECT_EQ(HostMessageBoxLog()[0].text,
              "File C:\\out\\??\\a?b caf\xE9.txt already exists.  Overwrite file?");
    char progress[300];
    NameIsUtf8 = 1;
    FormatProgressText(progress);
    NameIsUtf8 = 0;
    EXPECT_STREQ(progress, "Unzipping a?b caf\xE9.txt");
    EXPECT_EQ(Text(ReadFile(Out("中文/a\xEF\xBC\x8F"
                                "b café.txt"))),
              "new");
    /* The replacement went through a temporary file, now gone. */
    EXPECT_EQ(HostCallCount("CreateFileW"), 1);
    EXPECT_EQ(HostCallCount("MoveFileExW"), 1);
    EXPECT_EQ(Made(), (std::vector<std::string>{"out", "out/中文",
                                                "out/中文/a\xEF\xBC\x8F"
                                                "b café.txt"}));
}

TEST_F(Utf8Run, FailedEntryLeavesNothingAndNamesItForDisplay)
{
    ZipEntry bad = Utf8Entry("Ελληνικά.bin", "damaged");
    bad.crcOverride = 0x12345678;
    UseArchive(BuildZip({bad}));
    EXPECT_EQ(Run(), 2);
    char expected[600];
    wsprintfA(expected, CatalogueText(MSG_BAD_CRC), "C:\\out\\????????.bin", Crc(bad.data),
              0x12345678u);
    EXPECT_EQ(LastBox(), expected);
    EXPECT_EQ(Made(), (std::vector<std::string>{"out"}));
    EXPECT_EQ(HostCallCount("DeleteFileW"), 1);
}

/* The destination is ANSI, the names UTF-8: both meet as one UTF-8 path,
   the folder turned into UTF-8 from the code page. */
TEST_F(Utf8Run, DestinationFolderInTheCodePage)
{
    HostSetNameConversion(
        [](const std::string &ansi,
           std::string *host) { /* 1252's Latin-1 part */
                                host->clear();
                                for (unsigned char c : ansi)
                                    if (c < 0x80)
                                        *host += (char)c;
                                    else
                                        *host += {(char)(0xC0 | c >> 6), (char)(0x80 | (c & 0x3F))};
                                return true;
        },
        nullptr);
    lstrcpyA(DestFolder, "C:\\D\xE9j\xE0");
    UseArchive(BuildZip({Utf8Entry("中文/x.txt", "1"), {"plain.txt", BytesOf("2")}}));
    ASSERT_EQ(Run(), 0) << LastBox();
    EXPECT_EQ(Text(ReadFile(root / "Déjà" / "中文" / "x.txt")), "1");
    EXPECT_EQ(Text(ReadFile(root / "Déjà" / "plain.txt")), "2");
}

/* The 95 family has no wide calls: a name becomes ANSI when every character
   comes back exactly, else the entry is refused by name. */
struct Windows95Case {
    UINT codePage;
    const char *name;
    std::string ansi;    /* the file's name as made, in the code page; "" when refused */
    std::string refusal; /* the box when refused */
};

TEST_F(Utf8Run, Windows95TakesExactAnsiNamesOnly)
{
    const Windows95Case cases[] = {
        {1253, "Ελληνικά.txt", "\xC5\xEB\xEB\xE7\xED\xE9\xEA\xDC.txt", ""},
        {1252, "café/x.txt", "caf\xE9/x.txt", ""},
        {1252, "dé/jà/", "d\xE9/j\xE0", ""}, /* a folder entry, shorter in ANSI */
        {932, "日本語.txt", "\x93\xFA\x96\x7B\x8C\xEA.txt", ""},
        {1252, "中文.txt", "", "File name not possible in this system's code page: ??.txt"},
        {1252,
         "a\xEF\xBC\x8F..\xEF\xBC\x8F"
         "b",
         "", "File name not possible in this system's code page: a?..?b"},
        {1253, "emoji😀.txt", "", "File name not possible in this system's code page: emoji?.txt"},
        /* 表 is 95 5C in code page 932: its second byte is a backslash. */
        {932, "表.txt", "", "Unsafe file name in archive: \x95\x5C.txt"},
    };
    for (const Windows95Case &c : cases) {
        HostReset();
        HostSetDrive('C', root.string());
        HostActAsWindows95(c.codePage);
        fs::remove_all(Out());
        bool folder = c.name[strlen(c.name) - 1] == '/';
        UseArchive(BuildZip({Utf8Entry(c.name, folder ? "" : "data")}));
        int code = Run();
        if (c.refusal.empty()) {
            EXPECT_EQ(code, 0) << c.name << ": " << LastBox();
            if (folder)
                EXPECT_TRUE(fs::is_directory(Out(c.ansi))) << c.name;
            else
                EXPECT_EQ(Text(ReadFile(Out(c.ansi))), "data") << c.name;
        } else {
            EXPECT_EQ(code, 2) << c.name;
            EXPECT_EQ(LastBox(), c.refusal) << c.name;
            EXPECT_EQ(Made(), std::vector<std::string>{}) << c.name;
        }
        for (const char *call : {"CreateFileW", "CreateDirectoryW", "GetFileAttributesW"})
            EXPECT_EQ(HostCallCount(call), 0) << call;
    }
}

/* On the 95 family a replacement is made as before: ANSI calls only. */
TEST_F(Utf8Run, Windows95ReplacesThroughTheAnsiCalls)
{
    HostActAsWindows95(1253);
    fs::create_directories(Out());
    WriteFile(Out("\xE1.txt"), BytesOf("old")); /* α in 1253 */
    OverwriteAll = 1;
    UseArchive(BuildZip({Utf8Entry("α.txt", "new")}));
    ASSERT_EQ(Run(), 0) << LastBox();
    EXPECT_EQ(Text(ReadFile(Out("\xE1.txt"))), "new");
    EXPECT_EQ(HostCallCount("CreateFileA"), 1);
    EXPECT_EQ(HostCallCount("MoveFileA"), 2); /* the old file aside, the new one in */
    EXPECT_EQ(HostCallCount("DeleteFileA"), 1);
}

} // namespace
} // namespace extract_test
