/*
 * test_host_create.cpp -- what the host layer's creating calls (_lcreat,
 * CreateDirectoryA) refuse: writing through a symbolic link inside the
 * destination (a folder level or the file itself), writing into an inode
 * that another name shares, replacing the file being read; and that the
 * destination itself may be a link. Each case runs with openat2 and with
 * the level-by-level walk that stands in for it on older kernels.
 */
#include "host_control.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

/* A scratch folder holding dest/ (mapped as drive D: and confining the
   writes) and outside/victim.txt, which no case may change. */
class HostCreate : public ::testing::TestWithParam<bool>
{
  protected:
    void SetUp() override
    {
        HostReset();
        HostResolveByComponents(GetParam());
        char pattern[] = "/tmp/sfx-create-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        fs::create_directories(folder / "dest");
        fs::create_directories(folder / "outside");
        Write(folder / "outside" / "victim.txt", "victim");
        HostSetDrive('D', (folder / "dest").string());
        HostConfineWritesTo((folder / "dest").string());
    }
    void TearDown() override
    {
        HostReset();
        fs::remove_all(folder);
    }
    static void Write(const fs::path &path, const std::string &bytes)
    {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string Read(const fs::path &path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    /* _lcreat, then "new" written; true when both went through. */
    static bool CreateAndWrite(const char *path)
    {
        HFILE file = _lcreat(path, 0);
        if (file == HFILE_ERROR)
            return false;
        bool written = _lwrite(file, "new", 3) == 3;
        return _lclose(file) == 0 && written;
    }
    fs::path folder;
};

INSTANTIATE_TEST_SUITE_P(Resolve, HostCreate, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "LevelByLevel" : "Openat2");
                         });

TEST_P(HostCreate, NeverWritesThroughALinkInTheDestination)
{
    fs::create_symlink(folder / "outside", folder / "dest" / "link");
    fs::create_directories(folder / "dest" / "sub");
    fs::create_symlink(folder / "outside", folder / "dest" / "sub" / "deeper");
    fs::create_symlink(folder / "outside" / "victim.txt", folder / "dest" / "file.txt");
    fs::create_symlink(folder / "outside" / "made.txt", folder / "dest" / "dangling.txt");
    ASSERT_EQ(mkfifo((folder / "dest" / "fifo").c_str(), 0600), 0);
    struct Case {
        const char *path;
        bool folderCall; /* CreateDirectoryA, else _lcreat */
        const char *because;
    } cases[] = {
        {"D:\\link\\evil.txt", false, "dest/link is a symbolic link inside the destination"},
        {"D:\\link\\made", true, "dest/link is a symbolic link inside the destination"},
        {"D:\\sub\\deeper\\x\\evil.txt", false, "dest/sub/deeper is a symbolic link"},
        {"D:\\file.txt", false, "dest/file.txt is a symbolic link, which is not written"},
        {"D:\\dangling.txt", false, "dest/dangling.txt is a symbolic link"},
        {"D:\\dangling.txt", true, "dest/dangling.txt is a symbolic link inside"},
        {"D:\\fifo", false, "dest/fifo is not a regular file"},
    };
    for (const Case &c : cases) {
        SetLastError(0);
        if (c.folderCall)
            EXPECT_FALSE(CreateDirectoryA(c.path, nullptr)) << c.path;
        else
            EXPECT_FALSE(CreateAndWrite(c.path)) << c.path;
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED) << c.path;
        EXPECT_NE(HostRefusal().find(c.because), std::string::npos)
            << c.path << ": " << HostRefusal();
    }
    EXPECT_EQ(Read(folder / "outside" / "victim.txt"), "victim");
    EXPECT_EQ(fs::directory_iterator(folder / "outside")->path().filename(), "victim.txt");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "outside"), {}), 1);

    /* An ordinary create clears the reason; a plain failure gives none. */
    EXPECT_TRUE(CreateAndWrite("D:\\sub\\ok.txt"));
    EXPECT_EQ(HostRefusal(), "");
    EXPECT_FALSE(CreateAndWrite("D:\\missing\\x.txt"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(HostRefusal(), "");
}

TEST_P(HostCreate, ReplacesAHardLinkedFileInsteadOfWritingIntoIt)
{
    fs::create_hard_link(folder / "outside" / "victim.txt", folder / "dest" / "shared.txt");
    EXPECT_TRUE(CreateAndWrite("D:\\shared.txt"));
    EXPECT_EQ(Read(folder / "dest" / "shared.txt"), "new");
    EXPECT_EQ(Read(folder / "outside" / "victim.txt"), "victim");
    EXPECT_EQ(fs::hard_link_count(folder / "outside" / "victim.txt"), 1u);
}

TEST_P(HostCreate, NeverReplacesTheFileBeingRead)
{
    Write(folder / "dest" / "setup.exe", "MZ self-extractor");
    fs::create_hard_link(folder / "dest" / "setup.exe", folder / "dest" / "alias.exe");
    HFILE input = _lopen("D:\\setup.exe", OF_READ | OF_SHARE_DENY_WRITE);
    ASSERT_NE(input, HFILE_ERROR);
    for (const char *path : {"D:\\setup.exe", "D:\\alias.exe"}) {
        EXPECT_FALSE(CreateAndWrite(path)) << path;
        EXPECT_NE(HostRefusal().find("is the file being read"), std::string::npos) << path;
    }
    HostConfineWritesTo(""); /* outside a destination too */
    EXPECT_FALSE(CreateAndWrite("D:\\setup.exe"));
    EXPECT_EQ(Read(folder / "dest" / "setup.exe"), "MZ self-extractor");
    EXPECT_EQ(_lclose(input), 0);
    EXPECT_TRUE(CreateAndWrite("D:\\alias.exe")); /* no longer read */
    EXPECT_EQ(Read(folder / "dest" / "setup.exe"), "MZ self-extractor");
}

TEST_P(HostCreate, TheDestinationItselfMayBeALink)
{
    fs::create_symlink(folder / "dest", folder / "chosen");
    HostSetDrive('E', (folder / "chosen").string());
    HostConfineWritesTo((folder / "chosen").string());
    EXPECT_TRUE(CreateDirectoryA("E:\\sub", nullptr));
    EXPECT_TRUE(CreateAndWrite("E:\\sub\\f.txt"));
    EXPECT_EQ(Read(folder / "dest" / "sub" / "f.txt"), "new");
    /* Outside the confining folder levels are followed as usual. */
    HostConfineWritesTo("");
    EXPECT_TRUE(CreateAndWrite("E:\\sub\\g.txt"));
}

TEST_P(HostCreate, ReplacingKeepsWhatOpeningForWritingWouldRefuse)
{
    fs::create_directories(folder / "dest" / "folder");
    EXPECT_EQ(_lcreat("D:\\folder", 0), HFILE_ERROR);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_EQ(HostRefusal(), "");
    EXPECT_TRUE(fs::is_directory(folder / "dest" / "folder"));
    Write(folder / "dest" / "old.txt", "previous contents");
    EXPECT_TRUE(CreateAndWrite("D:\\old.txt"));
    EXPECT_EQ(Read(folder / "dest" / "old.txt"), "new");
}

} // namespace
