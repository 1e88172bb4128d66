/*
 * test_lzma_xz.cpp -- the LZMA decoder against liblzma as the reference:
 * streams from liblzma's raw LZMA1 encoder at every preset, with and
 * without the end marker, over text, binary, random and real data, under
 * dictionaries and windows smaller and larger than the data, decode to
 * exactly the bytes liblzma was given; damaged streams that liblzma still
 * decodes, ours decodes to the same bytes; cut streams, distances beyond
 * * the window and refused properties fail.
 */
#include "lzma_harness.h"

namespace
{

using extract_test::Bytes;
using namespace lzma_test;

/* liblzma's own reading of an entry's data: the bytes, and whether it
   accepted the stream. */
bool ReferenceDecode(const Bytes &entry, size_t size, const Encoding &e, Bytes *out)
{
    lzma_options_lzma options = OptionsFor(e);
    options.ext_flags = e.endMarker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    lzma_set_ext_size(options, (uint64_t)size);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    out->assign(size + 1, 0);
    size_t inPos = ZIP_LZMA_HEADER_SIZE, outPos = 0;
    lzma_ret r = lzma_raw_buffer_decode(filters, nullptr, entry.data(), &inPos, entry.size(),
                                        out->data(), &outPos, out->size());
    out->resize(outPos);
    return r == LZMA_OK && outPos == size;
}

struct Decoded {
    int result;
    Bytes output;
};

/* Our decoder over `entry` in resource mode, with a window of `window`
   bytes; the sink has room for `size` bytes and a margin the decoder must
   not use. */
Decoded DecodeOurs(const Bytes &entry, uint32_t size, bool endMarker, uint32_t window)
{
    inflate_test::PrepareEngine();
    EXPECT_TRUE(AllocateLzmaWindow(window));
    Bytes sink(size + 4096);
    InputRemaining = 0;
    InputCursor.next = const_cast<u8 *>(entry.data());
    InputCursor.available = (u32)entry.size();
    OutputBuffer.resourceMode = 1;
    OutputBuffer.writePos = sink.data();
    OutputBuffer.fill = 0;
    Decoded d;
    d.result = DecodeLzmaStream(size, endMarker);
    OutputBuffer.resourceMode = 0;
    size_t produced = (size_t)(OutputBuffer.writePos - sink.data());
    EXPECT_LE(produced, size) << "the decoder wrote past the entry's size";
    d.output.assign(sink.begin(), sink.begin() + (ptrdiff_t)std::min(produced, sink.size()));
    ReleaseLzmaWindow();
    return d;
}

uint32_t WindowFor(const Bytes &data, uint32_t dictionary)
{
    return std::max<uint32_t>(1, std::min<uint32_t>((uint32_t)data.size(), dictionary));
}

struct RoundTrip {
    DataKind kind;
    size_t size;
    Encoding encoding;
};

TEST(LzmaAgainstLiblzma, EveryPresetEveryKindDecodesExactly)
{
    std::vector<RoundTrip> cases;
    for (uint32_t preset = 0; preset <= 9; preset++)
        for (DataKind kind : {TEXT, BINARY, RANDOM, REAL})
            for (bool marker : {false, true}) {
                Encoding e;
                e.preset = preset | (preset == 9 ? LZMA_PRESET_EXTREME : 0);
                e.endMarker = marker;
                cases.push_back({kind, 40000 + preset * 7001, e});
            }
    for (const RoundTrip &c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + " preset " +
                     std::to_string(c.encoding.preset) + " marker " +
                     std::to_string(c.encoding.endMarker));
        Bytes data = MakeData(c.kind, c.size, (uint32_t)c.size);
        Bytes entry = ZipLzma(data, c.encoding);
        Bytes reference;
        ASSERT_TRUE(ReferenceDecode(entry, data.size(), c.encoding, &reference));
        ASSERT_EQ(reference, data);
        Decoded d = DecodeOurs(entry, (uint32_t)data.size(), c.encoding.endMarker,
                               WindowFor(data, OptionsFor(c.encoding).dict_size));
        EXPECT_EQ(d.result, LZMA_STREAM_OK);
        EXPECT_TRUE(d.output == data);
        if (!c.encoding.endMarker) {
            EXPECT_EQ(InputCursor.available, 0u) << "a whole stream is read to its last byte";
        }
    }
}

/* Dictionaries smaller than the data make the window wrap, many times over
   with the smallest; a window larger than the dictionary changes nothing;
   other literal and position settings move the model's contexts. */
TEST(LzmaAgainstLiblzma, WindowsAndSettingsDecodeExactly)
{
    struct Case {
        uint32_t dictionary, window;
        uint32_t lc, lp, pb;
        DataKind kind;
    } cases[] = {
        {4096, 4096, 3, 0, 2, TEXT},      {4096, 4096, 3, 0, 2, REAL},
        {65536, 65536, 3, 0, 2, BINARY},  {65536, 300000, 3, 0, 2, TEXT},
        {1 << 20, 200000, 3, 0, 2, REAL}, {65536, 65536, 0, 4, 4, BINARY},
        {65536, 65536, 4, 0, 0, TEXT},    {65536, 65536, 1, 3, 1, REAL},
        {65536, 65536, 0, 0, 0, RANDOM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("dictionary " + std::to_string(c.dictionary) + " window " +
                     std::to_string(c.window) + " lc/lp/pb " + std::to_string(c.lc) +
                     std::to_string(c.lp) + std::to_string(c.pb));
        Bytes data = MakeData(c.kind, 200000, c.dictionary);
        for (bool marker : {false, true}) {
            Encoding e;
            e.dictionary = c.dictionary;
            e.endMarker = marker;
            e.lc = c.lc;
            e.lp = c.lp;
            e.pb = c.pb;
            Decoded d = DecodeOurs(ZipLzma(data, e), (uint32_t)data.size(), marker, c.window);
            EXPECT_EQ(d.result, LZMA_STREAM_OK);
            EXPECT_TRUE(d.output == data);
        }
    }
}

TEST(LzmaAgainstLiblzma, EmptyAndOneByteStreams)
{
    for (size_t size : {0, 1})
        for (bool marker : {false, true}) {
            Bytes data = MakeData(TEXT, size, 1);
            Encoding e;
            e.endMarker = marker;
            Decoded d = DecodeOurs(ZipLzma(data, e), (uint32_t)size, marker, 4096);
            EXPECT_EQ(d.result, LZMA_STREAM_OK);
            EXPECT_TRUE(d.output == data);
        }
}

/* Damaged streams: wherever liblzma accepts one, ours gives the same bytes. */
TEST(LzmaAgainstLiblzma, DamagedStreamsThatLiblzmaAcceptsDecodeAlike)
{
    Bytes data = MakeData(TEXT, 30000, 7);
    std::mt19937 rng(11);
    for (bool marker : {false, true}) {
        Encoding e;
        e.dictionary = 1 << 16;
        e.endMarker = marker;
        Bytes entry = ZipLzma(data, e);
        int accepted = 0;
        for (int trial = 0; trial < 300; trial++) {
            Bytes damaged = entry;
            size_t at =
                ZIP_LZMA_HEADER_SIZE + 1 + rng() % (damaged.size() - ZIP_LZMA_HEADER_SIZE - 1);
            damaged[at] ^= (uint8_t)(1 + rng() % 255);
            Bytes reference;
            Decoded d = DecodeOurs(damaged, (uint32_t)data.size(), marker, 1 << 16);
            if (!ReferenceDecode(damaged, data.size(), e, &reference))
                continue;
            accepted++;
            EXPECT_EQ(d.result, LZMA_STREAM_OK) << "trial " << trial;
            EXPECT_TRUE(d.output == reference) << "trial " << trial;
        }
        SCOPED_TRACE(accepted);
    }
}

/* A cut stream fails. (With the end marker its last bytes are the
   marker's, which is not read once the size is reached: cut there, the
   data is still whole.) */
TEST(LzmaDecoder, CutStreamsFail)
{
    Bytes data = MakeData(REAL, 50000, 3);
    for (bool marker : {false, true}) {
        Encoding e;
        e.endMarker = marker;
        Bytes entry = ZipLzma(data, e);
        size_t nearEnd = marker ? entry.size() * 3 / 4 : entry.size() - 1;
        for (size_t keep :
             {size_t{3}, size_t{ZIP_LZMA_HEADER_SIZE + 3}, entry.size() / 2, nearEnd}) {
            SCOPED_TRACE(keep);
            Bytes cut(entry.begin(), entry.begin() + (ptrdiff_t)keep);
            Decoded d = DecodeOurs(cut, (uint32_t)data.size(), marker, 1 << 20);
            EXPECT_NE(d.result, LZMA_STREAM_OK);
            if (keep != nearEnd) { /* the last byte of the coder's flush may not matter */
                EXPECT_FALSE(d.output == data);
            }
        }
    }
}

/* A window that holds less than the stream reaches back: the match that
   would read before it fails instead of reading stale bytes. */
TEST(LzmaDecoder, DistanceBeyondTheWindowFails)
{
    Bytes data = MakeData(RANDOM, 20000, 5);
    data.insert(data.end(), data.begin(), data.begin() + 20000); /* repeats 20,000 back */
    Encoding e;
    e.dictionary = 1 << 16;
    Decoded d = DecodeOurs(ZipLzma(data, e), (uint32_t)data.size(), false, 8192);
    EXPECT_EQ(d.result, LZMA_STREAM_BAD_DATA);
    EXPECT_LT(d.output.size(), data.size());
}

TEST(LzmaDecoder, RefusedPropertiesDecodeNothing)
{
    Bytes data = MakeData(TEXT, 1000, 9);
    Bytes good = ZipLzma(data, Encoding());
    struct Case {
        size_t at;
        uint8_t value;
    } cases[] = {
        {2, 4},         /* properties size not 5 */
        {3, 1},         /* properties size not 5 */
        {4, 9 * 5 * 5}, /* no such lc/lp/pb */
        {4, 2 * 9 + 3}, /* lc 3 + lp 2: more literal context than the decoder keeps */
    };
    for (const Case &c : cases) {
        Bytes entry = good;
        entry[c.at] = c.value;
        Decoded d = DecodeOurs(entry, (uint32_t)data.size(), false, 4096);
        EXPECT_EQ(d.result, LZMA_STREAM_BAD_PROPERTIES) << c.at;
        EXPECT_TRUE(d.output.empty());
    }
}

} // namespace
