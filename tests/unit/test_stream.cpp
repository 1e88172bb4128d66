/*
 * test_stream.cpp -- the InputCursor, the OutputBuffer and the CRC-32:
 * end-of-input behaviour, block-wise reads from the archive file, progress
 * counting and the meter, resource mode, write failures.
 */
#include "inflate_harness.h"

#include <unistd.h>

namespace
{

using extract_test::Bytes;

/* A host temporary file, by its Windows spelling. */
struct TempFile {
    std::string hostPath, windowsPath;
    explicit TempFile(const Bytes &content)
    {
        char pattern[] = "/tmp/sfx-stream-XXXXXX";
        int fd = mkstemp(pattern);
        if (!content.empty()) {
            EXPECT_EQ(write(fd, content.data(), content.size()), (ssize_t)content.size());
        }
        close(fd);
        hostPath = pattern;
        windowsPath = hostPath;
        for (char &c : windowsPath)
            if (c == '/')
                c = '\\';
    }
    ~TempFile()
    {
        unlink(hostPath.c_str());
    }
};

class StreamTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        HostReset();
        inflate_test::PrepareEngine();
        Spanned = SpanExe = 0;
        PasswordNeeded = 0;
        MeterShown = 0;
        MainDialog = nullptr;
        BytesDone = BytesAtLastUpdate = 0;
        OutputBuffer.resourceMode = 0;
        OutputBuffer.writePos = OutputBuffer.staging;
        OutputBuffer.fill = 0;
        OutputBuffer.room = OUTPUT_UNBOUNDED;
        InputCursor.available = 0;
    }
    /* Puts a full staging block out through FlushOutput. */
    void FlushFullBlock()
    {
        OutputBuffer.writePos = OutputBuffer.staging + OUTPUT_BLOCK_SIZE;
        OutputBuffer.fill = OUTPUT_BLOCK_SIZE;
        FlushOutput();
    }
};

TEST_F(StreamTest, CrcOfTheNineDigitsIsTheCheckValue)
{
    EXPECT_EQ(CrcTable[0], 0u);
    EXPECT_EQ(CrcTable[128], 0xEDB88320u);
    CrcValue = 0xFFFFFFFF;
    UpdateCrc((const u8 *)"123456789", 9);
    EXPECT_EQ(~CrcValue, 0xCBF43926u);
}

TEST_F(StreamTest, CrcAgreesWithZlibAtEveryLengthAndAlignment)
{
    Bytes data(300);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (uint8_t)(i * 151 + 17);
    for (size_t start = 0; start < 8; start++) {
        for (size_t n = 0; start + n <= data.size(); n += 7) {
            CrcValue = 0xFFFFFFFF;
            UpdateCrc(data.data() + start, (u32)n);
            ASSERT_EQ(~CrcValue, (u32)crc32(0, data.data() + start, (uInt)n))
                << "start " << start << " length " << n;
        }
    }
    /* Split in two calls: the register carries over. */
    CrcValue = 0xFFFFFFFF;
    UpdateCrc(data.data(), 13);
    UpdateCrc(data.data() + 13, 287);
    EXPECT_EQ(~CrcValue, extract_test::Crc(data));
}

TEST_F(StreamTest, EndOfInputKeepsReturningZeroAndLeavesTheCell)
{
    u8 bytes[3] = {0x11, 0x22, 0x33};
    InputRemaining = 0;
    InputCursor.next = bytes;
    InputCursor.available = 3;
    u16 cell = 0xBEEF;
    for (u8 b : bytes) {
        EXPECT_EQ(NextInputByte(&cell), 8);
        EXPECT_EQ(cell, b);
    }
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(NextInputByte(&cell), 0);
        EXPECT_EQ(cell, 0x33);
        EXPECT_EQ(InputCursor.available, 0u);
    }
}

TEST_F(StreamTest, RefillReadsBlocksAndNeverPastTheEntry)
{
    Bytes content(5000);
    for (size_t i = 0; i < content.size(); i++)
        content[i] = (uint8_t)(i * 13);
    TempFile file(content);
    ArchiveFile = _lopen(file.windowsPath.c_str(), OF_READ);
    ASSERT_NE(ArchiveFile, HFILE_ERROR);
    InputRemaining = 4100;
    std::vector<u32> refills;
    Bytes got;
    u16 cell;
    int code = extract_test::Guarded([&] {
        for (;;) {
            u32 before = InputCursor.available;
            if (NextInputByte(&cell) == 0)
                break;
            if (before == 0)
                refills.push_back(InputCursor.available + 1);
            got.push_back((uint8_t)cell);
        }
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(refills, (std::vector<u32>{2048, 2048, 4}));
    EXPECT_TRUE(got == Bytes(content.begin(), content.begin() + 4100));
    EXPECT_EQ((u32)InputRemaining, 0u);
    EXPECT_EQ(_llseek(ArchiveFile, 0, FILE_CURRENT), 4100);
    _lclose(ArchiveFile);
    ArchiveFile = HFILE_ERROR;
}

TEST_F(StreamTest, ShortReadOutsideASpannedSetIsReadErrorTwo)
{
    TempFile file(Bytes(100, 7));
    ArchiveFile = _lopen(file.windowsPath.c_str(), OF_READ);
    InputRemaining = 500;
    u16 cell;
    int code = extract_test::Guarded([&] { NextInputByte(&cell); });
    EXPECT_EQ(code, ABORT_FAILED);
    ASSERT_FALSE(HostMessageBoxLog().empty());
    const std::string &text = HostMessageBoxLog().back().text;
    EXPECT_NE(text.find(" <2>"), std::string::npos) << text;
    _lclose(ArchiveFile);
    ArchiveFile = HFILE_ERROR;
}

TEST_F(StreamTest, ProgressCountsFullBlocksAndMovesTheMeterEvery64KiB)
{
    TempFile file({});
    OutputFile = _lopen(file.windowsPath.c_str(), OF_WRITE);
    ASSERT_NE(OutputFile, HFILE_ERROR);
    MainDialog = HostNewWindow();
    MeterShown = 1;
    SfxHeader.totalSize = 1000000;
    std::vector<u32> steps;
    int code = extract_test::Guarded([&] {
        for (int i = 0; i < 64; i++) {
            FlushFullBlock();
            steps.push_back(BytesDone);
        }
    });
    EXPECT_EQ(code, 0);
    for (int i = 0; i < 64; i++)
        ASSERT_EQ(steps[i], (u32)(i + 1) * OUTPUT_BLOCK_SIZE);
    std::vector<WPARAM> positions;
    for (const HostSentMessage &m : HostSentMessages())
        if (m.itemId == IDC_METER && m.message == MTR_SETPOS)
            positions.push_back(m.wParam);
    EXPECT_EQ(positions, (std::vector<WPARAM>{6, 13})); /* 65,536 and 131,072 of 1,000,000 */
    EXPECT_EQ(BytesAtLastUpdate, 131072u);

    /* The partial last block is written and checksummed but not counted. */
    OutputBuffer.fill = 100;
    code = extract_test::Guarded([&] { FinishOutput(); });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(BytesDone, 131072u);
    _lclose(OutputFile);
    OutputFile = 0;
    EXPECT_EQ(std::filesystem::file_size(file.hostPath), 131072u + 100u);
    SfxHeader.totalSize = 0;
}

/* The percent is exact (truncated) over the whole 32-bit range, where
   done * 100 no longer fits in 32 bits; a meter not shown gets nothing. */
TEST_F(StreamTest, MeterShowsTheTruncatedPercentOnlyWhenShown)
{
    const struct {
        u32 done, total;
    } cases[] = {{0, 0},
                 {5, 0},
                 {1, 3},
                 {2, 3},
                 {65536, 1000000},
                 {0x80000000u, 0xFFFFFFFFu},
                 {0xFFFFFFFEu, 0xFFFFFFFFu},
                 {0xFFFFFFFFu, 0xFFFFFFFFu},
                 {3000000000u, 4000000000u},
                 {42949672u, 4294967295u}};
    MainDialog = HostNewWindow();
    for (int shown = 0; shown <= 1; shown++) {
        MeterShown = shown;
        for (const auto &c : cases) {
            BytesDone = c.done;
            SfxHeader.totalSize = c.total;
            size_t before = HostSentMessages().size();
            ShowProgressOnMeter();
            const std::vector<HostSentMessage> &sent = HostSentMessages();
            if (!shown) {
                EXPECT_EQ(sent.size(), before);
                continue;
            }
            ASSERT_EQ(sent.size(), before + 1);
            EXPECT_EQ(sent.back().message, (UINT)MTR_SETPOS);
            unsigned long long expected = c.total ? (unsigned long long)c.done * 100 / c.total : 0;
            EXPECT_EQ(sent.back().wParam, (WPARAM)expected) << c.done << " of " << c.total;
        }
    }
    BytesDone = 0;
    SfxHeader.totalSize = 0;
}

TEST_F(StreamTest, ResourceModeOnlyEmptiesTheCount)
{
    u8 memory[OUTPUT_BLOCK_SIZE];
    OutputBuffer.resourceMode = 1;
    OutputBuffer.writePos = memory + OUTPUT_BLOCK_SIZE;
    OutputBuffer.fill = OUTPUT_BLOCK_SIZE;
    CrcValue = 0x12345678;
    FlushOutput();
    EXPECT_EQ(OutputBuffer.fill, 0);
    EXPECT_EQ(OutputBuffer.writePos, memory + OUTPUT_BLOCK_SIZE);
    EXPECT_EQ(BytesDone, 0u);
    EXPECT_EQ(CrcValue, 0x12345678u);
    OutputBuffer.resourceMode = 0;
}

TEST_F(StreamTest, FailedWriteReportsEntry35WithThePath)
{
    TempFile file({});
    OutputFile = _lopen(file.windowsPath.c_str(), OF_WRITE);
    lstrcpyA(CurrentFileName, "C:\\out\\big.bin");
    HostFailWriteAfter(1000, HostWriteFailure::Short);
    int code = extract_test::Guarded([&] { FlushFullBlock(); });
    EXPECT_EQ(code, ABORT_FAILED);
    ASSERT_FALSE(HostMessageBoxLog().empty());
    EXPECT_EQ(HostMessageBoxLog().back().text,
              "Error writing to C:\\out\\big.bin.  Possible cause: disk full.");
    HostFailWriteAfter(-1);
    _lclose(OutputFile);
    OutputFile = 0;
}

} // namespace
