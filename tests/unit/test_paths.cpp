/*
 * test_paths.cpp -- entry names into destination paths, the folders made on
 * the way, the refusal of names that could land outside the destination,
 * and the small path-text helpers.
 */
#include "extract_fixture.h"

namespace extract_test
{
namespace
{

class Paths : public ExtractTest
{
};

struct JoinCase {
    const char *dest;
    const char *name;
    const char *joined;
};

TEST_F(Paths, JoinEntryPath)
{
    const JoinCase cases[] = {
        {"C:\\Out", "a/b/c.txt", "C:\\Out\\a\\b\\c.txt"},
        {"C:\\Out\\", "a/b/c.txt", "C:\\Out\\a\\b\\c.txt"},
        {"C:\\Out/", "a.txt", "C:\\Out\\a.txt"},
        {"C:\\Out", "/a.txt", "C:\\Out\\a.txt"},
        {"C:\\Out", "\\a.txt", "C:\\Out\\a.txt"},
        {"", "/a.txt", "\\a.txt"},
        {"", "a/b.txt", "a\\b.txt"},
        {"out", "x.txt", "out\\x.txt"},
        {"\\\\srv\\share", "x/y.txt", "\\\\srv\\share\\x\\y.txt"},
    };
    for (const JoinCase &c : cases) {
        lstrcpyA(DestFolder, c.dest);
        lstrcpyA(EntryPath, c.name);
        EXPECT_EQ(Guarded([] { JoinEntryPath(); }), 0) << c.name;
        EXPECT_STREQ(EntryPath, c.joined) << c.dest << " + " << c.name;
    }
}

struct NameCase {
    const char *name;
    bool safe;
};

TEST_F(Paths, SafeEntryNames)
{
    const NameCase cases[] = {
        {"a.txt", true},
        {"a/b/c.txt", true},
        {"/a.txt", true}, /* one leading separator is dropped */
        {"\\a.txt", true},
        {"dir/", true},
        {"..a/b..c/.x", true},
        {"console.txt", true},
        {"com10", true},
        {"lpt", true},
        {"CONx.txt", true},
        {"na\xe9ve.txt", true},
        {"", false},
        {"/", false},
        {"..", false},
        {"../x", false},
        {"a/../x", false},
        {"a\\..\\x", false},
        {"a/..", false},
        {".", true}, /* the folder itself: jar tools write "./" */
        {"./", true},
        {"a/./b", true},
        {"...", false},
        {"C:x", false},
        {"C:\\x", false},
        {"c:/x", false},
        {"\\\\srv\\share\\x", false},
        {"//srv/share/x", false},
        {"\\\\?\\C:\\x", false},
        {"//?/C:/x", false},
        {"\\\\.\\PhysicalDrive0", false},
        {"file.txt:stream", false},
        {"file.txt::$DATA", false},
        {"CON", false},
        {"con", false},
        {"Con.txt", false},
        {"PRN", false},
        {"aux.c", false},
        {"NUL", false},
        {"nul.tar.gz", false},
        {"a/COM1", false},
        {"COM9.log", false},
        {"lpt1", false},
        {"LPT9.x", false},
        {"com\xb9", false},
        {"CON .txt", false},
        {"conin$", false},
        {"CONOUT$", false},
        {"dir/CON/x", false},
        {"name.", false},
        {"name ", false},
        {"dir./x", false},
        {"dir /x", false},
        {"tab\there", false},
        {"nl\nx", false},
        {"\x1f", false},
        /* Characters Windows cannot create; ? and * would also act as
           wildcards where the name is looked for. */
        {"a<b", false},
        {"a>b", false},
        {"say\"hi\"", false},
        {"p|q", false},
        {"what?.txt", false},
        {"st*r", false},
        {"dir/x?/y", false},
        /* Empty levels, also a doubled separator that ends a folder name. */
        {"a//b.txt", false},
        {"a\\\\b", false},
        {"a/\\b", false},
        {"dir//", false},
        {"a/b\\\\", false},
    };
    for (const NameCase &c : cases)
        EXPECT_EQ(IsSafeEntryName(c.name) != 0, c.safe) << "[" << c.name << "]";
}

/* In a far-east code page "|" can be the second byte of a character (code
   page 932: 0x83 0x7C is katakana PO); it is refused only where it stands
   for itself. */
TEST_F(Paths, PipeInsideADoubleByteCharacter)
{
    const NameCase cases[] = {
        {"\x83|.txt", true},  {"a/\x83|/b", true},
        {"\x83\x83|", false}, /* a whole character, then a pipe */
        {"\x83", true},       /* a lead byte at the end stands alone */
        {"\x83\x01", false},  /* no control character hides behind a lead byte */
        {"\x83:", false},
    };
    HostSetCodePage(932);
    for (const NameCase &c : cases)
        EXPECT_EQ(IsSafeEntryName(c.name) != 0, c.safe) << "[" << c.name << "]";
    HostSetCodePage(1252);
    EXPECT_FALSE(IsSafeEntryName("\x83|.txt"));
}

/* A path the user gives (the log) is refused where it could open a
   device: the device namespace, or a device name at any level. */
TEST_F(Paths, IsDevicePath)
{
    const struct {
        const char *path;
        bool device;
    } cases[] = {
        {"C:\\logs\\setup.log", false},
        {"setup.log", false},
        {"\\\\server\\share\\setup.log", false},
        {"C:\\logs\\console.log", false},
        {"NUL", true},
        {"con.txt", true},
        {"C:\\logs\\COM1.log", true},
        {"C:\\logs\\lpt9", true},
        {"CON:", true},
        {"C:\\aux\\x.log", true},
        {"\\\\.\\C:\\x.log", true},
        {"//./pipe/x", true},
        {"\\\\?\\C:\\x.log", true},
        {"\\??\\C:\\x.log", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsDevicePath(c.path) != 0, c.device) << "[" << c.path << "]";
}

TEST_F(Paths, JoinRefusesPathsOverTheLimit)
{
    std::string folder = "C:\\" + std::string(200, 'f'); /* 203 characters */
    lstrcpyA(DestFolder, folder.c_str());
    std::string fits(259 - 204, 'n');
    lstrcpyA(EntryPath, fits.c_str());
    EXPECT_EQ(Guarded([] { JoinEntryPath(); }), 0);
    EXPECT_EQ(lstrlenA(EntryPath), 259);

    lstrcpyA(EntryPath, ("/" + fits).c_str()); /* the dropped separator does not count */
    EXPECT_EQ(Guarded([] { JoinEntryPath(); }), 0);
    std::string over(260 - 204, 'n');
    lstrcpyA(EntryPath, over.c_str());
    EXPECT_EQ(Guarded([] { JoinEntryPath(); }), ABORT_FAILED);
    EXPECT_EQ(LastBox(), "File name too long for the destination folder: " + over);

    /* The largest folder with the largest name never overflows anything. */
    std::string widest = "C:\\" + std::string(257, 'w');
    lstrcpyA(DestFolder, widest.c_str());
    lstrcpyA(EntryPath, std::string(200, 'n').c_str());
    EXPECT_EQ(Guarded([] { JoinEntryPath(); }), ABORT_FAILED);
    lstrcpyA(EntryPath, (std::string(200, 'n') + "/").c_str());
    EXPECT_EQ(Guarded([] { MakeFolders(); }), ABORT_FAILED);
}

TEST_F(Paths, MakeFoldersForFileAndFolderEntries)
{
    lstrcpyA(EntryPath, "a/b/c.txt");
    ASSERT_EQ(Guarded([] {
                  JoinEntryPath();
                  MakeFolders();
              }),
              0)
        << LastBox();
    EXPECT_TRUE(fs::is_directory(Out("a/b")));
    EXPECT_FALSE(fs::exists(Out("a/b/c.txt")));

    lstrcpyA(EntryPath, "x/y/");
    ASSERT_EQ(Guarded([] { MakeFolders(); }), 0) << LastBox();
    EXPECT_TRUE(fs::is_directory(Out("x/y")));

    /* A folder entry keeps its leading separator: the level C:\out\ (with
       the separator) can be neither found nor made. */
    lstrcpyA(EntryPath, "/lead/");
    EXPECT_EQ(Guarded([] { MakeFolders(); }), ABORT_FAILED);
    EXPECT_EQ(LastBox(), "Could not create \"C:\\out\\\" - unzip operation cancelled.");
}

TEST_F(Paths, MakeFoldersRefusesAnUnknownDrive)
{
    lstrcpyA(DestFolder, "Q:\\x");
    lstrcpyA(EntryPath, "f.txt");
    EXPECT_EQ(Guarded([] {
                  JoinEntryPath();
                  MakeFolders();
              }),
              ABORT_FAILED);
    EXPECT_EQ(LastBox(), "Drive Q is not a valid drive, unzip operation cancelled.");
}

TEST_F(Paths, FolderLevelThatIsAFileCannotHoldFolders)
{
    fs::create_directories(Out());
    WriteFile(Out("plain"), BytesOf("file"));
    lstrcpyA(EntryPath, "plain/sub/");
    EXPECT_EQ(Guarded([] { MakeFolders(); }), ABORT_FAILED);
    EXPECT_EQ(LastBox(), "Could not create \"C:\\out\\plain\\sub\" - unzip operation cancelled.");
}

struct TextCase {
    const char *in;
    const char *out;
};

TEST_F(Paths, TextHelpers)
{
    const TextCase fileParts[] = {
        {"abc", "abc"}, {"a\\b/c", "c"}, {"dir\\", ""}, {"\\name", "\\name"}, {"", ""}};
    for (const TextCase &c : fileParts) {
        char text[64];
        lstrcpyA(text, c.in);
        EXPECT_STREQ(FileNamePart(text), c.out) << c.in;
    }
    const TextCase appended[] = {
        {"", "\\"}, {"C:\\x", "C:\\x\\"}, {"C:\\x\\", "C:\\x\\"}, {"a/", "a/"}};
    for (const TextCase &c : appended) {
        char text[64];
        lstrcpyA(text, c.in);
        AppendSeparator(text);
        EXPECT_STREQ(text, c.out) << c.in;
    }
    const TextCase trimmed[] = {{"C:\\", "C:\\"},
                                {"\\\\", "\\\\"},
                                {"C:\\TEMP\\", "C:\\TEMP"},
                                {"C:\\TEMP", "C:\\TEMP"},
                                {"x\\\\", "x\\\\"}};
    for (const TextCase &c : trimmed) {
        char text[64];
        lstrcpyA(text, c.in);
        TrimSeparator(text);
        EXPECT_STREQ(text, c.out) << c.in;
    }
}

TEST_F(Paths, DbcsSeparators)
{
    EXPECT_FALSE(HasDbcsSeparator(nullptr));
    EXPECT_FALSE(HasDbcsSeparator(""));
    EXPECT_FALSE(HasDbcsSeparator("C:\\\x83\x5c"));
    HostSetCodePage(932);
    EXPECT_TRUE(HasDbcsSeparator("C:\\\x83\x5c"));
    EXPECT_FALSE(HasDbcsSeparator("C:\\plain\\path"));
}

TEST_F(Paths, ExistsAndTrueName)
{
    fs::create_directories(Out("Folder"));
    WriteFile(Out("File.txt"), BytesOf("x"));
    int isFolder = 0;
    EXPECT_TRUE(PathExists("C:\\out\\Folder", &isFolder));
    EXPECT_EQ(isFolder, 1);
    isFolder = 0;
    EXPECT_TRUE(PathExists("C:\\out\\File.txt", &isFolder));
    EXPECT_EQ(isFolder, 0);
    EXPECT_FALSE(PathExists("C:\\out\\missing", nullptr));
    EXPECT_TRUE(IsValidDrive("C:\\anything"));
    EXPECT_FALSE(IsValidDrive("Q:\\"));
}

} // namespace
} // namespace extract_test
