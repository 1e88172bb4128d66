/*
 * test_extract_destination.cpp -- whole runs into a destination that holds
 * links, a hard link or the self-extractor itself: the host layer refuses
 * the create, and the refusal reaches the user through the stub's own
 * failure path (its message box, the run ending with code 2), with nothing
 * written outside the destination.
 */
#include "extract_fixture.h"

namespace extract_test
{
namespace
{

class Destination : public ExtractTest
{
  protected:
    void SetUp() override
    {
        ExtractTest::SetUp();
        fs::create_directories(Out());
        fs::create_directories(root / "outside");
        WriteFile(root / "outside" / "victim.txt", BytesOf("victim"));
        HostConfineWritesTo(Out().string());
    }
    std::string Victim() const
    {
        return Text(ReadFile(root / "outside" / "victim.txt"));
    }
};

TEST_F(Destination, LinksInsideAreRefusedThroughTheStubsFailurePath)
{
    struct Case {
        const char *entry;
        const char *box;
    } cases[] = {
        {"link/evil.txt", "Can't create output file: C:\\out\\link\\evil.txt"},
        {"link/sub/evil.txt", "Could not create \"C:\\out\\link\\sub\" - unzip operation "
                              "cancelled."},
        {"victim.txt", "Can't create output file: C:\\out\\victim.txt"},
        /* a file there to replace: its temporary file is not made through the link */
        {"link/victim.txt", "Can't create output file: C:\\out\\link\\victim.txt"},
    };
    fs::create_directory_symlink(root / "outside", Out("link"));
    fs::create_symlink(root / "outside" / "victim.txt", Out("victim.txt"));
    OverwriteAll = 1;
    for (const Case &c : cases) {
        UseArchive(BuildZip({ZipEntry{c.entry, BytesOf("evil")}}));
        EXPECT_EQ(Run(), ABORT_FAILED) << c.entry;
        EXPECT_EQ(LastBox(), c.box);
        EXPECT_NE(HostRefusal().find("symbolic link"), std::string::npos) << HostRefusal();
        EXPECT_EQ(OutputFile, 0);
    }
    EXPECT_EQ(Victim(), "victim");
    EXPECT_EQ(std::distance(fs::directory_iterator(Out()), fs::directory_iterator()), 2)
        << "the two links, and no temporary file";
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "outside"), fs::directory_iterator()), 1)
        << "nothing made outside, no temporary file either";
}

TEST_F(Destination, HardLinkedFileIsReplacedNotWrittenInto)
{
    fs::create_hard_link(root / "outside" / "victim.txt", Out("victim.txt"));
    OverwriteAll = 1;
    UseArchive(BuildZip({ZipEntry{"victim.txt", BytesOf("new contents")}}));
    ASSERT_EQ(Run(), 0) << LastBox();
    EXPECT_EQ(Text(ReadFile(Out("victim.txt"))), "new contents");
    EXPECT_EQ(Victim(), "victim");
}

TEST_F(Destination, TheSelfExtractorBeingReadIsNotOverwritten)
{
    ZipEntry entry{"setup.exe", BytesOf("not the program")};
    Bytes zip = BuildZip({entry});
    WriteFile(Out("setup.exe"), zip);
    ArchiveFile = _lopen("C:\\out\\setup.exe", OF_READ | OF_SHARE_DENY_WRITE);
    ASSERT_GT(ArchiveFile, 0);
    OverwriteAll = 1;
    EXPECT_EQ(Run(), ABORT_FAILED);
    EXPECT_EQ(LastBox(), "Can't create output file: C:\\out\\setup.exe");
    EXPECT_NE(HostRefusal().find("is the file being read"), std::string::npos);
    EXPECT_EQ(ReadFile(Out("setup.exe")), zip);
    EXPECT_EQ(std::distance(fs::directory_iterator(Out()), fs::directory_iterator()), 1)
        << "no temporary file";
}

} // namespace
} // namespace extract_test
