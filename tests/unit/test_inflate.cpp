/*
 * test_inflate.cpp -- the inflate engine on hand-built streams: each stream
 * is written field by field with BitWriter, and the table below gives the
 * result code and the bytes it must decode to.
 */
#include "inflate_harness.h"

#include <functional>

#include <unistd.h>

namespace
{

using namespace inflate_test;

/* A code-length code that is complete and covers all 19 symbols, so that any
   sequence of code-length symbols can be sent with it: 18 has 2 bits, 17 and
   0 have 3 bits, the other sixteen 5 bits (1/4 + 2/8 + 16/32 = 1). */
std::vector<int> StandardCodeLengthCode()
{
    std::vector<int> l(19, 5);
    l[18] = 2;
    l[17] = 3;
    l[0] = 3;
    return l;
}

struct ClSymbol {
    int symbol; /* 0..18 */
    int extra;  /* repeat field of 16, 17, 18 */
};

/* Sends each length as itself, runs of zeros as 18 or 17. */
std::vector<ClSymbol> PlainCodeLengths(const std::vector<int> &lengths)
{
    std::vector<ClSymbol> out;
    for (size_t i = 0; i < lengths.size();) {
        size_t run = 0;
        while (i + run < lengths.size() && lengths[i + run] == 0 && run < 138)
            run++;
        if (run >= 11) {
            out.push_back({18, (int)run - 11});
            i += run;
        } else if (run >= 3) {
            out.push_back({17, (int)run - 3});
            i += run;
        } else {
            out.push_back({lengths[i], 0});
            i++;
        }
    }
    return out;
}

/* The header of a dynamic block: counts, the code-length code and the
   code-length symbols. `codeLengthCount` is HCLEN + 4. */
void DynamicHeader(BitWriter &w, bool last, int literalCount, int distanceCount,
                   const std::vector<int> &clLengths, const std::vector<ClSymbol> &sequence,
                   int codeLengthCount = 19)
{
    w.Bits(last, 1).Bits(2, 2);     /* BFINAL, BTYPE 10 */
    w.Bits(literalCount - 257, 5);  /* HLIT */
    w.Bits(distanceCount - 1, 5);   /* HDIST */
    w.Bits(codeLengthCount - 4, 4); /* HCLEN */
    for (int i = 0; i < codeLengthCount; i++)
        w.Bits(clLengths[CodeLengthOrder[i]], 3);
    std::vector<uint32_t> codes = CanonicalCodes(clLengths);
    for (const ClSymbol &c : sequence) {
        w.Code(codes[c.symbol], clLengths[c.symbol]);
        if (c.symbol == 16)
            w.Bits(c.extra, 2);
        else if (c.symbol == 17)
            w.Bits(c.extra, 3);
        else if (c.symbol == 18)
            w.Bits(c.extra, 7);
    }
}

/* The two codes of a small dynamic block: 'a', 'b', end-of-block and length
   3 (symbol 257) at 2 bits each; one distance code (distance 1). */
struct SmallCodes {
    std::vector<int> literal = std::vector<int>(258, 0);
    std::vector<int> distance = std::vector<int>(1, 1);
    SmallCodes()
    {
        literal['a'] = literal['b'] = literal[256] = literal[257] = 2;
    }
    std::vector<int> All() const
    {
        std::vector<int> all = literal;
        all.insert(all.end(), distance.begin(), distance.end());
        return all;
    }
};

/* Writes the data "a b <length 3, distance 1> end" with the given codes:
   it decodes to "abbbb". */
void SmallData(BitWriter &w, const std::vector<int> &literal, const std::vector<int> &distance)
{
    std::vector<uint32_t> lc = CanonicalCodes(literal), dc = CanonicalCodes(distance);
    w.Code(lc['a'], literal['a']).Code(lc['b'], literal['b']);
    w.Code(lc[257], literal[257]);
    w.Code(dc[0], distance[0]); /* distance symbol 0: 1, no extra bits */
    w.Code(lc[256], literal[256]);
}

Bytes SmallDynamic(const std::vector<ClSymbol> &sequence, int literalCount = 258,
                   int distanceCount = 1)
{
    SmallCodes codes;
    BitWriter w;
    DynamicHeader(w, true, literalCount, distanceCount, StandardCodeLengthCode(), sequence);
    SmallData(w, codes.literal, codes.distance);
    return w.Finish();
}

Bytes Pattern(size_t n, uint32_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)((i * 131 + seed * 7 + (i >> 7)) & 0xFF);
    return b;
}

/* A stored block holding `history` (none when empty), then a last fixed
   block with one match. */
Bytes HistoryThenMatch(const Bytes &history, int length, int distance)
{
    BitWriter w;
    if (!history.empty())
        StoredBlock(w, false, history);
    w.Bits(1, 1).Bits(1, 2);
    FixedMatch(w, length, distance);
    FixedSymbol(w, 256);
    return w.Finish();
}

struct StreamCase {
    const char *name;
    std::function<Bytes()> stream;
    int result;
    std::function<Bytes()> expected; /* checked only when result is INFLATE_OK */
};

Bytes Str(const char *s)
{
    return Bytes(s, s + strlen(s));
}

const std::vector<StreamCase> &Cases()
{
    static const std::vector<StreamCase> cases = {
        {"empty stored final block",
         [] {
             return Bytes{0x01, 0x00, 0x00, 0xFF, 0xFF};
         },
         INFLATE_OK, [] { return Bytes(); }},
        {"stored block",
         [] {
             BitWriter w;
             StoredBlock(w, true, Str("stored"));
             return w.Finish();
         },
         INFLATE_OK, [] { return Str("stored"); }},
        {"stored block whose NLEN is not the complement of LEN",
         [] {
             BitWriter w;
             w.Bits(1, 1).Bits(0, 2).Align(); /* BFINAL, BTYPE 00, to the byte */
             w.Bits(3, 16).Bits(0xFFFD, 16);  /* LEN 3, NLEN ~2 */
             w.Append(Str("abc"));
             return w.Finish();
         },
         INFLATE_BAD_DATA, nullptr},
        {"block type 3", [] { return BitWriter().Bits(1, 1).Bits(3, 2).Finish(); },
         INFLATE_BAD_BLOCK, nullptr},
        {"fixed block",
         [] {
             BitWriter w;
             w.Bits(1, 1).Bits(1, 2); /* BFINAL, BTYPE 01 */
             for (char c : std::string("hi\xF0"))
                 FixedSymbol(w, (uint8_t)c);
             FixedSymbol(w, 256);
             return w.Finish();
         },
         INFLATE_OK, [] { return Str("hi\xF0"); }},
        {"literal/length count 287",
         [] {
             return BitWriter().Bits(1, 1).Bits(2, 2).Bits(30, 5).Bits(0, 5).Bits(0, 4).Finish();
         },
         INFLATE_BAD_DATA, nullptr},
        {"literal/length count 288",
         [] {
             return BitWriter().Bits(1, 1).Bits(2, 2).Bits(31, 5).Bits(0, 5).Bits(0, 4).Finish();
         },
         INFLATE_BAD_DATA, nullptr},
        {"distance count 31",
         [] {
             return BitWriter().Bits(1, 1).Bits(2, 2).Bits(0, 5).Bits(30, 5).Bits(0, 4).Finish();
         },
         INFLATE_BAD_DATA, nullptr},
        {"distance count 32",
         [] {
             return BitWriter().Bits(1, 1).Bits(2, 2).Bits(0, 5).Bits(31, 5).Bits(0, 4).Finish();
         },
         INFLATE_BAD_DATA, nullptr},
        {"dynamic block with a single one-bit distance code",
         [] { return SmallDynamic(PlainCodeLengths(SmallCodes().All())); }, INFLATE_OK,
         [] { return Str("abbbb"); }},
        {"repeat code 16 first repeats the length 0",
         [] {
             /* 16 x3 covers symbols 0..2 with zeros, 18 covers 3..96. */
             std::vector<ClSymbol> seq = {{16, 0}, {18, 94 - 11}};
             std::vector<int> all = SmallCodes().All();
             std::vector<int> rest(all.begin() + 97, all.end());
             for (ClSymbol c : PlainCodeLengths(rest))
                 seq.push_back(c);
             return SmallDynamic(seq);
         },
         INFLATE_OK, [] { return Str("abbbb"); }},
        {"repeat running past the last length",
         [] {
             /* All 259 lengths are sent, then 16 asks for 3 more. */
             std::vector<ClSymbol> seq = PlainCodeLengths(SmallCodes().All());
             seq.push_back({16, 0});
             return SmallDynamic(seq, 258, 1);
         },
         INFLATE_BAD_DATA, nullptr},
        {"repeat running from the literal lengths into the distance lengths",
         [] {
             /* Literal lengths end in 256:2, 257:2; four distance codes of 2
                bits. The 2 of symbol 256 is repeated 5 times: 257, d0..d3. */
             std::vector<int> lit(258, 0);
             lit['a'] = lit['b'] = lit[256] = lit[257] = 2;
             std::vector<int> dist(4, 2);
             std::vector<int> head(lit.begin(), lit.begin() + 257); /* up to 256 */
             std::vector<ClSymbol> seq = PlainCodeLengths(head);
             seq.push_back({16, 2}); /* 3 + 2 = 5 repeats */
             BitWriter w;
             DynamicHeader(w, true, 258, 4, StandardCodeLengthCode(), seq);
             SmallData(w, lit, dist);
             return w.Finish();
         },
         INFLATE_OK, [] { return Str("abbbb"); }},
        {"incomplete literal/length code",
         [] {
             SmallCodes c;
             c.literal[257] = 0; /* three 2-bit codes */
             return SmallDynamic(PlainCodeLengths(c.All()));
         },
         INFLATE_BAD_DATA, nullptr},
        {"incomplete distance code",
         [] {
             SmallCodes c;
             c.distance[0] = 2; /* one 2-bit code */
             return SmallDynamic(PlainCodeLengths(c.All()));
         },
         INFLATE_BAD_DATA, nullptr},
        {"incomplete code-length code",
         [] {
             std::vector<int> cl(19, 0);
             cl[18] = 2; /* three 2-bit codes: 18, 1, 2 */
             cl[1] = 2;
             cl[2] = 2;
             BitWriter w;
             DynamicHeader(w, true, 258, 1, cl, PlainCodeLengths(SmallCodes().All()));
             SmallData(w, SmallCodes().literal, SmallCodes().distance);
             return w.Finish();
         },
         INFLATE_BAD_DATA, nullptr},
        {"over-subscribed literal/length code",
         [] {
             SmallCodes c;
             c.literal['c'] = 1; /* 1/2 + 4/4 */
             return SmallDynamic(PlainCodeLengths(c.All()));
         },
         INFLATE_BAD_BLOCK, nullptr},
        {"fixed literal/length symbol 286",
         [] {
             BitWriter w;
             w.Bits(1, 1).Bits(1, 2);
             FixedSymbol(w, 286);
             return w.Finish();
         },
         INFLATE_BAD_DATA, nullptr},
        {"fixed literal/length symbol 287",
         [] {
             BitWriter w;
             w.Bits(1, 1).Bits(1, 2);
             FixedSymbol(w, 287);
             return w.Finish();
         },
         INFLATE_BAD_DATA, nullptr},
        {"fixed distance symbol 30",
         [] {
             BitWriter w;
             w.Bits(1, 1).Bits(1, 2);
             FixedSymbol(w, 'x');
             FixedSymbol(w, 257); /* length 3 */
             w.Code(30, 5);
             w.Bits(0, 16);
             return w.Finish();
         },
         INFLATE_BAD_DATA, nullptr},
        {"fixed distance symbol 31",
         [] {
             BitWriter w;
             w.Bits(1, 1).Bits(1, 2);
             FixedSymbol(w, 'x');
             FixedSymbol(w, 257);
             w.Code(31, 5);
             w.Bits(0, 16);
             return w.Finish();
         },
         INFLATE_BAD_DATA, nullptr},
        {"length 258 from symbol 285",
         [] {
             BitWriter w;
             w.Bits(1, 1).Bits(1, 2);
             FixedSymbol(w, 'z');
             FixedSymbol(w, 285); /* no extra bits */
             w.Code(0, 5);        /* distance 1 */
             FixedSymbol(w, 256);
             return w.Finish();
         },
         INFLATE_OK, [] { return Bytes(259, 'z'); }},
        {"distance 32768 copies each byte onto itself",
         [] {
             BitWriter w;
             StoredBlock(w, false, Pattern(32768, 1));
             w.Bits(1, 1).Bits(1, 2);
             FixedMatch(w, 5, 32768);
             FixedSymbol(w, 256);
             return w.Finish();
         },
         INFLATE_OK,
         [] {
             Bytes b = Pattern(32768, 1);
             b.insert(b.end(), b.begin(), b.begin() + 5);
             return b;
         }},
        {"exactly 32768 bytes",
         [] {
             BitWriter w;
             StoredBlock(w, false, Pattern(32000, 2));
             w.Bits(1, 1).Bits(1, 2);
             FixedSymbol(w, 'q');
             FixedMatch(w, 258, 1);
             FixedMatch(w, 258, 1);
             FixedMatch(w, 251, 1);
             FixedSymbol(w, 256);
             return w.Finish();
         },
         INFLATE_OK,
         [] {
             Bytes b = Pattern(32000, 2);
             b.resize(32768, 'q');
             return b;
         }},
        {"distance reaching the stream's first byte",
         [] { return HistoryThenMatch(Str("abcdef"), 4, 6); }, INFLATE_OK,
         [] { return Str("abcdefabcd"); }},
        {"distance reaching one byte before the stream",
         [] { return HistoryThenMatch(Str("abcdef"), 4, 7); }, INFLATE_BAD_DATA, nullptr},
        {"distance reaching before the stream from its first symbol",
         [] { return HistoryThenMatch(Bytes(), 3, 1); }, INFLATE_BAD_DATA, nullptr},
        {"distance reaching before the stream in a dynamic block",
         [] { /* "abbbb" with its match 1 back moved to 3 back, 2 bytes in */
              SmallCodes c;
              c.distance = std::vector<int>(3, 0);
              c.distance[2] = 1; /* symbol 2: distance 3 */
              return SmallDynamic(PlainCodeLengths(c.All()), 258, 3);
         },
         INFLATE_BAD_DATA, nullptr},
        {"once the window is full, every distance reaches data",
         [] { /* the match starts at position 10 of the window's second round */
              return HistoryThenMatch(Pattern(32768 + 10, 4), 5, 32768);
         },
         INFLATE_OK,
         [] {
             Bytes b = Pattern(32768 + 10, 4);
             b.insert(b.end(), b.begin() + 10, b.begin() + 15);
             return b;
         }},
        {"match straddling the end of the window",
         [] {
             BitWriter w;
             StoredBlock(w, false, Pattern(32766, 3));
             w.Bits(1, 1).Bits(1, 2);
             FixedSymbol(w, 'x');
             FixedSymbol(w, 'y');
             FixedMatch(w, 10, 2); /* 32768 is crossed after two bytes */
             FixedMatch(w, 20, 300);
             FixedSymbol(w, 256);
             return w.Finish();
         },
         INFLATE_OK,
         [] {
             Bytes b = Pattern(32766, 3);
             b.push_back('x');
             b.push_back('y');
             for (int i = 0; i < 10; i++)
                 b.push_back(b[b.size() - 2]);
             for (int i = 0; i < 20; i++)
                 b.push_back(b[b.size() - 300]);
             return b;
         }},
    };
    return cases;
}

class InflateStreamCases : public ::testing::TestWithParam<size_t>
{
};

TEST_P(InflateStreamCases, DecodesAsExpected)
{
    const StreamCase &c = Cases()[GetParam()];
    SCOPED_TRACE(c.name);
    HostReset();
    PrepareEngine(); /* the catalogue decoded on first use stays allocated */
    int live = HostLiveAllocations();
    Decoded d = InflateInMemory(c.stream(), 70000);
    EXPECT_EQ(d.result, c.result);
    if (c.result == INFLATE_OK) {
        Bytes want = c.expected();
        EXPECT_EQ(d.output.size(), want.size());
        EXPECT_TRUE(d.output == want);
    }
    /* Only the fixed tables, built once, may outlive a block. */
    ReleaseInflateTables();
    EXPECT_EQ(HostLiveAllocations(), live) << "tables not released";
}

INSTANTIATE_TEST_SUITE_P(HandBuilt, InflateStreamCases, ::testing::Range<size_t>(0, Cases().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             std::string n = Cases()[info.param].name;
                             for (char &ch : n)
                                 if (!isalnum((unsigned char)ch))
                                     ch = '_';
                             return n;
                         });

/* What the window holds from an earlier stream (another entry's bytes) is
   out of reach: a match into it is bad data, and nothing is put out. */
TEST(InflateEngine, DistanceBeforeTheStreamIsBadData)
{
    Decoded earlier = InflateInMemory(extract_test::RawDeflate(Pattern(40000, 8)), 40000);
    ASSERT_EQ(earlier.result, INFLATE_OK);
    BitWriter w;
    w.Bits(1, 1).Bits(1, 2);
    FixedSymbol(w, 'x');
    FixedMatch(w, 5, 10); /* 9 bytes before the stream's first */
    FixedSymbol(w, 256);
    Decoded d = InflateInMemory(w.Finish(), 100);
    EXPECT_EQ(d.result, INFLATE_BAD_DATA);
    EXPECT_TRUE(d.output.empty());
}

/* The fixed codes never change: any number of fixed blocks builds them
   once. 976 KiB of empty fixed blocks (10 bits each) once took seconds,
   with 106 allocations per block; the decode may now make no more than
   the 106 of one build (1 + 104 + 1 tables), and keeps them. */
TEST(InflateEngine, EmptyFixedBlocksBuildTheFixedTablesOnce)
{
    HostReset();
    PrepareEngine();
    BitWriter w;
    while (w.BitCount() < 976 * 1024 * 8 - 10)
        w.Bits(0, 1).Bits(1, 2).Code(0, 7); /* BFINAL 0, BTYPE 01, end of block */
    w.Bits(1, 1).Bits(1, 2).Code(0, 7);
    Bytes stream = w.Finish();
    int live = HostLiveAllocations();
    HostFailAllocation(107);
    Decoded d;
    int code = extract_test::Guarded([&] { d = InflateInMemory(stream, 0); });
    HostFailAllocation(0);
    EXPECT_EQ(code, 0) << "more than one build of the fixed tables";
    EXPECT_EQ(d.result, INFLATE_OK);
    EXPECT_EQ(HostLiveAllocations(), live + 106) << "the fixed tables stay built";
    ReleaseInflateTables();
    EXPECT_EQ(HostLiveAllocations(), live);
}

/* The last code ends in the last bit of the last byte: the engine looks one
   byte further for its 9-bit first-level lookup, gets nothing, and decodes
   the same bytes as with a padding byte behind the stream. */
TEST(InflateEngine, LastCodeInTheLastByte)
{
    SmallCodes codes;
    std::vector<uint32_t> lc = CanonicalCodes(codes.literal);
    BitWriter w;
    DynamicHeader(w, true, 258, 1, StandardCodeLengthCode(), PlainCodeLengths(codes.All()));
    std::string want;
    if ((w.BitCount() + 2) % 2) { /* an odd count needs the 3-bit match */
        w.Code(lc['b'], 2);
        w.Code(lc[257], 2).Code(0, 1);
        want += "bbbb";
    }
    while ((w.BitCount() + 2) % 8) {
        w.Code(lc['a'], 2);
        want += 'a';
    }
    w.Code(lc[256], 2);
    ASSERT_EQ(w.BitCount() % 8, 0u);
    Bytes exact = w.Finish();
    Decoded d = InflateInMemory(exact, 100);
    EXPECT_EQ(d.result, INFLATE_OK);
    EXPECT_EQ(extract_test::Text(d.output), want);
    EXPECT_EQ(InputCursor.available, 0u);

    Bytes padded = exact;
    padded.push_back(0xA5);
    Decoded p = InflateInMemory(padded, 100);
    EXPECT_EQ(p.result, INFLATE_OK);
    EXPECT_EQ(extract_test::Text(p.output), want);
}

/* A stream cut short ends with a failure instead of decoding the stale last
   byte for ever, and never flushes a window it could not finish. */
TEST(InflateEngine, TruncatedStreamsFail)
{
    BitWriter w;
    w.Bits(1, 1).Bits(1, 2);
    for (int i = 0; i < 50; i++)
        FixedSymbol(w, 'a' + i % 20);
    FixedSymbol(w, 256);
    Bytes full = w.Finish();
    for (size_t cut = 0; cut + 1 < full.size(); cut++) {
        Decoded d = InflateInMemory(Bytes(full.begin(), full.begin() + (ptrdiff_t)cut), 100);
        EXPECT_NE(d.result, INFLATE_OK) << "cut at " << cut;
        EXPECT_TRUE(d.output.empty()) << "cut at " << cut;
    }
    /* A lone fixed-block header byte: whatever its stale repeats decode to
       (some decode as literals for ever), more than its own bits are needed. */
    for (int rest = 0; rest < 32; rest++) {
        Bytes lone = {(uint8_t)(0x03 | rest << 3)}; /* BFINAL 1, BTYPE 01, 5 bits of code */
        Decoded d = InflateInMemory(lone, 100);
        EXPECT_NE(d.result, INFLATE_OK) << "byte " << (int)lone[0];
        EXPECT_TRUE(d.output.empty()) << "byte " << (int)lone[0];
    }
}

/* The engine hands whole windows to FlushOutput: 16 blocks of 2,048 bytes
   for a window, nothing more until the stream ends. */
TEST(InflateEngine, OutputLeavesInWholeWindows)
{
    PrepareEngine();
    HostReset();
    Bytes data = Pattern(40000, 9);
    Bytes stream = extract_test::RawDeflate(data);
    char path[] = "/tmp/sfx-inflate-out-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string windowsPath = path;
    for (char &ch : windowsPath)
        if (ch == '/')
            ch = '\\';
    OutputFile = _lcreat(windowsPath.c_str(), 0);
    ASSERT_NE(OutputFile, HFILE_ERROR);
    InputRemaining = 0;
    InputCursor.next = stream.data();
    InputCursor.available = (u32)stream.size();
    OutputBuffer.resourceMode = 0;
    OutputBuffer.writePos = OutputBuffer.staging;
    OutputBuffer.fill = 0;
    OutputBuffer.room = OUTPUT_UNBOUNDED;
    BytesDone = BytesAtLastUpdate = 0;
    CrcValue = 0xFFFFFFFF;
    MeterShown = 0;
    int result = -1;
    int code = extract_test::Guarded([&] { result = InflateStream(); });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(result, INFLATE_OK);
    EXPECT_EQ(BytesDone, 38912u); /* 19 full blocks: 16 of the first window, 3 of the last */
    EXPECT_EQ(OutputBuffer.fill, 40000 - 38912);
    FinishOutput();
    _lclose(OutputFile);
    OutputFile = 0;
    EXPECT_EQ(~CrcValue, extract_test::Crc(data));
    std::ifstream in(path, std::ios::binary);
    Bytes written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(written == data);
    unlink(path);
}

/* Matches of every reach, from one byte back to the whole window, at every
   phase of the window position: each must equal a byte-by-byte copy. zlib
   never writes distances within 262 of 32,768, so these come from here. */
TEST(InflateFarMatches, EqualAByteByByteCopy)
{
    const int distances[] = {1, 2, 7, 8, 9, 15, 16, 17, 4096, 32506, 32760, 32767, 32768};
    const int lengths[] = {3, 7, 8, 9, 16, 17, 258};
    uint32_t seed = 12345;
    auto random = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
    BitWriter w;
    w.Bits(1, 1).Bits(1, 2); /* BFINAL, BTYPE 01: one fixed block */
    Bytes want;
    while (want.size() < 40000) { /* history first, so every distance reaches data */
        uint8_t byte = (uint8_t)random();
        FixedSymbol(w, byte);
        want.push_back(byte);
    }
    for (int round = 0; round < 600; round++) {
        int distance = distances[random() % (sizeof distances / sizeof *distances)];
        int length = lengths[random() % (sizeof lengths / sizeof *lengths)];
        FixedMatch(w, length, distance);
        for (int i = 0; i < length; i++)
            want.push_back(want[want.size() - distance]);
        int literals = (int)(random() % 5); /* shift the window phase */
        for (int i = 0; i < literals; i++) {
            uint8_t byte = (uint8_t)random();
            FixedSymbol(w, byte);
            want.push_back(byte);
        }
    }
    FixedSymbol(w, 256);
    Decoded d = InflateInMemory(w.Finish(), want.size());
    EXPECT_EQ(d.result, INFLATE_OK);
    ASSERT_EQ(d.output.size(), want.size());
    EXPECT_TRUE(d.output == want);
}

} // namespace
