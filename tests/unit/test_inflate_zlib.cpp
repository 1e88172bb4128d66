/*
 * test_inflate_zlib.cpp -- the engine against zlib as the reference: raw
 * deflate streams from every zlib level and strategy, over text, binary and
 * random data of sizes around the block, window and stored-block limits,
 * decode to exactly the bytes zlib was given; so do libdeflate's streams
 * at each of its levels (the encoder of `sfx build`). One path goes through
 * FlushOutput into a real file, where the CRC-32 must also agree.
 */
#include "inflate_harness.h"

#include <libdeflate.h>
#include <random>

#include <unistd.h>

namespace
{

using namespace inflate_test;

enum DataKind { TEXT, BINARY, RANDOM };

Bytes MakeData(DataKind kind, size_t size, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes out;
    out.reserve(size);
    static const char *words[] = {"deflate ", "window ",  "the ",      "of ",     "archive ",
                                  "stub\n",   "Huffman ", "distance ", "length ", "0123 "};
    while (out.size() < size) {
        switch (kind) {
        case TEXT: {
            const char *w = words[rng() % 10];
            out.insert(out.end(), w, w + strlen(w));
            break;
        }
        case BINARY: { /* little-endian records with slowly changing fields */
            uint32_t v = (uint32_t)out.size() / 16 + (rng() % 4);
            for (int i = 0; i < 4; i++)
                out.push_back((uint8_t)(v >> (8 * i)));
            out.push_back((uint8_t)(rng() % 3));
            break;
        }
        case RANDOM:
            out.push_back((uint8_t)rng());
            break;
        }
    }
    out.resize(size);
    return out;
}

Bytes Compress(const Bytes &data, int level, int strategy)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    Bytes out(deflateBound(&z, (uLong)data.size()) + 64);
    z.next_in = const_cast<Bytef *>(data.data());
    z.avail_in = (uInt)data.size();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct Setting {
    int level, strategy;
};
const Setting Settings[] = {
    {0, Z_DEFAULT_STRATEGY},
    {1, Z_DEFAULT_STRATEGY},
    {2, Z_DEFAULT_STRATEGY},
    {3, Z_DEFAULT_STRATEGY},
    {4, Z_DEFAULT_STRATEGY},
    {5, Z_DEFAULT_STRATEGY},
    {6, Z_DEFAULT_STRATEGY},
    {7, Z_DEFAULT_STRATEGY},
    {8, Z_DEFAULT_STRATEGY},
    {9, Z_DEFAULT_STRATEGY},
    {6, Z_FIXED},
    {6, Z_HUFFMAN_ONLY},
    {6, Z_RLE},
};
const size_t Sizes[] = {0, 1, 2047, 2048, 2049, 32767, 32768, 32769, 65536, 65537};

TEST(InflateAgainstZlib, EveryLevelStrategySizeAndKind)
{
    for (const Setting &s : Settings) {
        for (size_t size : Sizes) {
            for (DataKind kind : {TEXT, BINARY, RANDOM}) {
                Bytes data = MakeData(kind, size, (uint32_t)(size * 31 + kind));
                Bytes stream = Compress(data, s.level, s.strategy);
                Decoded d = InflateInMemory(stream, size);
                ASSERT_EQ(d.result, INFLATE_OK) << "level " << s.level << " strategy " << s.strategy
                                                << " size " << size << " kind " << kind;
                ASSERT_TRUE(d.output == data) << "level " << s.level << " strategy " << s.strategy
                                              << " size " << size << " kind " << kind;
            }
        }
    }
}

TEST(InflateAgainstZlib, MegabytesOfMixedData)
{
    Bytes data;
    for (int part = 0; part < 12; part++) {
        Bytes piece = MakeData((DataKind)(part % 3), 250000 + part * 1000, 77 + part);
        data.insert(data.end(), piece.begin(), piece.end());
    }
    for (const Setting &s :
         {Setting{1, Z_DEFAULT_STRATEGY}, Setting{6, Z_DEFAULT_STRATEGY},
          Setting{9, Z_DEFAULT_STRATEGY}, Setting{6, Z_FIXED}, Setting{0, Z_DEFAULT_STRATEGY}}) {
        Bytes stream = Compress(data, s.level, s.strategy);
        Decoded d = InflateInMemory(stream, data.size());
        ASSERT_EQ(d.result, INFLATE_OK) << "level " << s.level;
        ASSERT_TRUE(d.output == data) << "level " << s.level;
    }
}

/* libdeflate at each of its levels: 1 to 9 its greedy and lazy parsers,
   10 to 12 the near-optimal one that `sfx build` uses by default, whose
   blocks end where its cost model says (not at zlib's buffer sizes). */
Bytes CompressLibdeflate(const Bytes &data, int level)
{
    libdeflate_compressor *compressor = libdeflate_alloc_compressor(level);
    EXPECT_NE(compressor, nullptr);
    Bytes out(libdeflate_deflate_compress_bound(compressor, data.size()));
    out.resize(
        libdeflate_deflate_compress(compressor, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(compressor);
    EXPECT_FALSE(out.empty());
    return out;
}

TEST(InflateAgainstLibdeflate, EveryLevelSizeAndKind)
{
    const int LIBDEFLATE_LEVEL_MAX = 12;
    for (int level = 0; level <= LIBDEFLATE_LEVEL_MAX; level++) {
        for (size_t size : Sizes) {
            for (DataKind kind : {TEXT, BINARY, RANDOM}) {
                Bytes data = MakeData(kind, size, (uint32_t)(size * 37 + kind));
                Decoded d = InflateInMemory(CompressLibdeflate(data, level), size);
                ASSERT_EQ(d.result, INFLATE_OK)
                    << "level " << level << " size " << size << " kind " << kind;
                ASSERT_TRUE(d.output == data)
                    << "level " << level << " size " << size << " kind " << kind;
            }
        }
    }
}

TEST(InflateAgainstLibdeflate, MegabytesOfMixedData)
{
    Bytes data;
    for (int part = 0; part < 12; part++) {
        Bytes piece = MakeData((DataKind)(part % 3), 250000 + part * 1000, 91 + part);
        data.insert(data.end(), piece.begin(), piece.end());
    }
    for (int level : {1, 6, 10, 12}) {
        Decoded d = InflateInMemory(CompressLibdeflate(data, level), data.size());
        ASSERT_EQ(d.result, INFLATE_OK) << "level " << level;
        ASSERT_TRUE(d.output == data) << "level " << level;
    }
}

/* Split-block streams: Z_FULL_FLUSH between pieces gives empty stored
   blocks and block boundaries at odd places. */
TEST(InflateAgainstZlib, FlushedStreams)
{
    Bytes data = MakeData(TEXT, 100000, 5);
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes stream(deflateBound(&z, (uLong)data.size()) + 4096);
    z.next_out = stream.data();
    z.avail_out = (uInt)stream.size();
    for (size_t off = 0; off < data.size(); off += 7777) {
        z.next_in = data.data() + off;
        z.avail_in = (uInt)std::min<size_t>(7777, data.size() - off);
        bool last = off + 7777 >= data.size();
        deflate(&z, last ? Z_FINISH : (off / 7777) % 2 ? Z_FULL_FLUSH : Z_SYNC_FLUSH);
    }
    stream.resize(z.total_out);
    deflateEnd(&z);
    Decoded d = InflateInMemory(stream, data.size());
    EXPECT_EQ(d.result, INFLATE_OK);
    EXPECT_TRUE(d.output == data);
}

/* Through FlushOutput into a file, reading the stream from the archive
   file in 2,048-byte blocks: the file holds the data and the CRC agrees. */
TEST(InflateAgainstZlib, ThroughTheArchiveFileAndTheOutputFile)
{
    PrepareEngine();
    HostReset();
    Bytes data = MakeData(TEXT, 300000, 11);
    Bytes mixed = MakeData(RANDOM, 50000, 12);
    data.insert(data.end(), mixed.begin(), mixed.end());
    Bytes stream = Compress(data, 9, Z_DEFAULT_STRATEGY);
    Bytes archive = {'J', 'U', 'N', 'K'}; /* the stream sits behind other bytes */
    archive.insert(archive.end(), stream.begin(), stream.end());
    archive.insert(archive.end(), {'N', 'E', 'X', 'T'});

    char inPattern[] = "/tmp/sfx-zlib-in-XXXXXX", outPattern[] = "/tmp/sfx-zlib-out-XXXXXX";
    int fd = mkstemp(inPattern);
    ASSERT_EQ(write(fd, archive.data(), archive.size()), (ssize_t)archive.size());
    close(fd);
    close(mkstemp(outPattern));
    auto windows = [](std::string p) {
        for (char &c : p)
            if (c == '/')
                c = '\\';
        return p;
    };
    ArchiveFile = _lopen(windows(inPattern).c_str(), OF_READ);
    _llseek(ArchiveFile, 4, FILE_BEGIN);
    OutputFile = _lopen(windows(outPattern).c_str(), OF_WRITE);
    Spanned = 0;
    PasswordNeeded = 0;
    MeterShown = 0;
    InputRemaining = (u32)stream.size();
    InputCursor.available = 0;
    OutputBuffer.resourceMode = 0;
    OutputBuffer.writePos = OutputBuffer.staging;
    OutputBuffer.fill = 0;
    OutputBuffer.room = OUTPUT_UNBOUNDED;
    BytesDone = BytesAtLastUpdate = 0;
    CrcValue = 0xFFFFFFFF;
    int result = -1;
    int code = extract_test::Guarded([&] {
        result = InflateStream();
        FinishOutput();
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(result, INFLATE_OK);
    EXPECT_EQ(~CrcValue, extract_test::Crc(data));
    EXPECT_EQ((u32)InputRemaining, 0u);
    EXPECT_EQ(_llseek(ArchiveFile, 0, FILE_CURRENT), (LONG)(4 + stream.size()));
    _lclose(ArchiveFile);
    _lclose(OutputFile);
    ArchiveFile = HFILE_ERROR;
    OutputFile = 0;
    std::ifstream in(outPattern, std::ios::binary);
    Bytes written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(written == data);
    unlink(inPattern);
    unlink(outPattern);
}

/* Cut anywhere, a zlib stream never decodes to more than its data and the
   engine always comes back. */
TEST(InflateAgainstZlib, TruncatedStreamsEnd)
{
    Bytes data = MakeData(TEXT, 70000, 3);
    Bytes stream = Compress(data, 6, Z_DEFAULT_STRATEGY);
    for (size_t cut = 0; cut < stream.size(); cut += 97) {
        Decoded d =
            InflateInMemory(Bytes(stream.begin(), stream.begin() + (ptrdiff_t)cut), data.size());
        EXPECT_NE(d.result, INFLATE_OK) << "cut " << cut;
        ASSERT_LE(d.output.size(), data.size());
        EXPECT_TRUE(std::equal(d.output.begin(), d.output.end(), data.begin())) << "cut " << cut;
    }
}

} // namespace
