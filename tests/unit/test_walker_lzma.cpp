/*
 * test_walker_lzma.cpp -- whole runs of the walker over method-14 entries:
 * extracted exactly beside stored and deflated ones (with the end marker
 * and a data descriptor too), the window freed with the run; a damaged
 * stream is a damaged entry that leaves nothing; a window that cannot be
 * had ends the run before any file is made, as a failure to write.
 */
#include "lzma_harness.h"

#include "startup/abort.h"
#include "startup/exit_codes.h"
#include "startup/sfx_header.h"

namespace
{

using extract_test::Bytes;
using namespace lzma_test;

namespace fs = std::filesystem;

class WalkerLzma : public extract_test::ExtractTest
{
  protected:
    /* A method-14 entry of `plain`, its data made by liblzma. */
    static extract_test::ZipEntry LzmaEntry(const std::string &name, const Bytes &plain,
                                            bool endMarker = false)
    {
        extract_test::ZipEntry e(name, plain);
        Encoding encoding;
        encoding.endMarker = endMarker;
        e.method = ZIP_METHOD_LZMA;
        e.flags = endMarker ? ZIP_FLAG_LZMA_END_MARKER : 0;
        e.rawPayload = ZipLzma(plain, encoding);
        e.useRawPayload = true;
        return e;
    }
};

TEST_F(WalkerLzma, EntriesBesideStoredAndDeflatedExtractExactly)
{
    Bytes text = MakeData(TEXT, 150000, 1), real = MakeData(REAL, 90000, 2);
    extract_test::ZipEntry deflated("d.txt", text);
    deflated.method = ZIP_METHOD_DEFLATED;
    extract_test::ZipEntry withDescriptor = LzmaEntry("sub/m.bin", real, true);
    withDescriptor.descriptor = true;
    withDescriptor.zeroLocalSizes = false; /* the sizes the walker reads the data by */
    UseArchive(extract_test::BuildZip(
        {LzmaEntry("a.txt", text), deflated, LzmaEntry("b.bin", real, true), withDescriptor,
         extract_test::ZipEntry("s.txt", extract_test::BytesOf("s"))}));
    SfxHeader.lzmaWindow = 150000;
    int live = HostLiveAllocations();
    ASSERT_EQ(Run(), 0) << LastBox();
    EXPECT_TRUE(extract_test::ReadFile(Out("a.txt")) == text);
    EXPECT_TRUE(extract_test::ReadFile(Out("d.txt")) == text);
    EXPECT_TRUE(extract_test::ReadFile(Out("b.bin")) == real);
    EXPECT_TRUE(extract_test::ReadFile(Out("sub/m.bin")) == real);
    EXPECT_EQ(HostLiveAllocations(), live) << "the window is freed with the run";
}

/* A damaged stream is a damaged entry: the run ends with status 2 and the
   entry leaves no file; so does an LZMA entry in a file whose header asks
   for no window. */
TEST_F(WalkerLzma, DamagedStreamsLeaveNothing)
{
    Bytes text = MakeData(TEXT, 60000, 3);
    extract_test::ZipEntry cut = LzmaEntry("cut.txt", text);
    cut.rawPayload.resize(cut.rawPayload.size() / 2);
    extract_test::ZipEntry flipped = LzmaEntry("flipped.txt", text);
    flipped.rawPayload[flipped.rawPayload.size() / 3] ^= 0x20;
    struct Case {
        const char *name;
        extract_test::ZipEntry entry;
        u32 window;
    } cases[] = {
        {"cut", cut, 1 << 20},
        {"flipped", flipped, 1 << 20},
        {"no window", LzmaEntry("nowindow.txt", text), 0},
        {"window too small", LzmaEntry("small.txt", MakeData(RANDOM, 30000, 4)), 4096},
    };
    for (Case &c : cases) {
        Bytes plain = c.entry.data;
        if (std::string(c.name) == "window too small") /* repeats 30,000 bytes back */
            c.entry = LzmaEntry("small.txt", [&] {
                Bytes twice = plain;
                twice.insert(twice.end(), plain.begin(), plain.end());
                return twice;
            }());
        UseArchive(extract_test::BuildZip({c.entry}));
        SfxHeader.lzmaWindow = c.window;
        int live = HostLiveAllocations();
        EXPECT_EQ(Run(), ABORT_FAILED) << c.name;
        EXPECT_EQ(ExitCode, SFX_EXIT_DAMAGED) << c.name << LastBox();
        EXPECT_FALSE(fs::exists(Out(c.entry.name))) << c.name;
        EXPECT_EQ(HostLiveAllocations(), live) << c.name;
    }
}

TEST_F(WalkerLzma, WindowThatCannotBeHadEndsTheRunBeforeAnyFile)
{
    UseArchive(
        extract_test::BuildZip({extract_test::ZipEntry("first.txt", extract_test::BytesOf("x")),
                                LzmaEntry("l.txt", MakeData(TEXT, 5000, 5))}));
    SfxHeader.lzmaWindow = 5000;
    HostFailAllocation(1);
    EXPECT_EQ(Run(), ABORT_FAILED);
    HostFailAllocation(0);
    EXPECT_EQ(LastBox(), "Not enough memory to unzip: 5 KB needed.");
    EXPECT_EQ(ExitCode, SFX_EXIT_WRITE);
    EXPECT_FALSE(fs::exists(Out("first.txt")));
}

} // namespace
