/*
 * test_huffman.cpp -- the Huffman table builder: result codes, table widths,
 * sub-table counts, invalid patterns, and that every code of a built chain
 * decodes to its symbol when the chain is walked with the code's bits.
 */
#include "inflate_harness.h"

namespace
{

using namespace inflate_test;

struct Built {
    int result;
    HuffEntry *table = nullptr;
    i32 bits;
};

Built Build(const std::vector<u16> &lengths, u16 s, const u16 *base, const u16 *extra,
            i32 requested)
{
    Built b;
    b.table = reinterpret_cast<HuffEntry *>(0x1); /* must stay untouched on failure */
    b.bits = requested;
    b.result =
        BuildHuffTables(lengths.data(), (u16)lengths.size(), s, base, extra, &b.table, &b.bits);
    return b;
}

int ChainLength(HuffEntry *table)
{
    int n = 0;
    for (; table; table = table[-1].subtable)
        n++;
    return n;
}

/* Walks the chain with a code's bits (stored bit-reversed, as read). */
const HuffEntry *Lookup(const HuffEntry *table, int width, uint32_t code, int length)
{
    uint32_t reversed = 0;
    for (int i = 0; i < length; i++)
        reversed |= ((code >> (length - 1 - i)) & 1) << i;
    const HuffEntry *e = &table[reversed & ((1u << width) - 1)];
    int used = 0;
    while (e->op > HUFF_LITERAL && e->op != HUFF_INVALID) {
        used += e->bits;
        int sub = e->op - HUFF_LITERAL;
        e = &e->subtable[(reversed >> used) & ((1u << sub) - 1)];
    }
    return e;
}

/* Every used symbol decodes to its entry, consuming exactly its length. */
void ExpectDecodesAll(const Built &b, const std::vector<u16> &lengths, u16 s, const u16 *base,
                      const u16 *extra)
{
    std::vector<int> lens(lengths.begin(), lengths.end());
    std::vector<uint32_t> codes = CanonicalCodes(lens);
    for (size_t sym = 0; sym < lengths.size(); sym++) {
        if (!lengths[sym])
            continue;
        const HuffEntry *e = Lookup(b.table, b.bits, codes[sym], lengths[sym]);
        if (sym < s) {
            EXPECT_EQ(e->op, sym < 256 ? HUFF_LITERAL : HUFF_END_BLOCK) << "symbol " << sym;
            EXPECT_EQ(e->value, sym) << "symbol " << sym;
        } else {
            EXPECT_EQ(e->op, (u8)extra[sym - s]) << "symbol " << sym;
            EXPECT_EQ(e->value, base[sym - s]) << "symbol " << sym;
        }
    }
}

std::vector<u16> FixedLiteralLengths()
{
    std::vector<u16> l(288);
    for (int i = 0; i < 288; i++)
        l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    return l;
}

class HuffmanTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        HostReset();
        PrepareEngine();
        liveBefore = HostLiveAllocations();
    }
    void TearDown() override
    {
        for (HuffEntry *t : built)
            FreeHuffTables(t);
        EXPECT_EQ(HostLiveAllocations(), liveBefore) << "tables leaked";
    }
    Built Keep(Built b)
    {
        if (b.result != HUFF_OVERSUBSCRIBED)
            built.push_back(b.table);
        return b;
    }
    std::vector<HuffEntry *> built;
    int liveBefore = 0;
};

TEST_F(HuffmanTest, AllLengthsZeroIsAnEmptyCompleteCode)
{
    Built b = Keep(Build(std::vector<u16>(19, 0), 19, nullptr, nullptr, 7));
    EXPECT_EQ(b.result, HUFF_COMPLETE);
    EXPECT_EQ(b.table, nullptr);
    EXPECT_EQ(b.bits, 0);
}

TEST_F(HuffmanTest, SingleOneBitCodeIsCompleteWithOneInvalidPattern)
{
    std::vector<u16> lengths(19, 0);
    lengths[5] = 1;
    Built b = Keep(Build(lengths, 19, nullptr, nullptr, 7));
    EXPECT_EQ(b.result, HUFF_COMPLETE);
    ASSERT_EQ(b.bits, 1);
    EXPECT_EQ(b.table[0].op, HUFF_LITERAL);
    EXPECT_EQ(b.table[0].value, 5);
    EXPECT_EQ(b.table[0].bits, 1);
    EXPECT_EQ(b.table[1].op, HUFF_INVALID);
    EXPECT_EQ(ChainLength(b.table), 1);
}

TEST_F(HuffmanTest, SingleThreeBitCodeIsIncomplete)
{
    std::vector<u16> lengths(19, 0);
    lengths[2] = 3;
    Built b = Keep(Build(lengths, 19, nullptr, nullptr, 7));
    EXPECT_EQ(b.result, HUFF_INCOMPLETE);
    ASSERT_EQ(b.bits, 3);
    int invalid = 0;
    for (int i = 0; i < 8; i++)
        invalid += b.table[i].op == HUFF_INVALID;
    EXPECT_EQ(invalid, 7);
    EXPECT_EQ(b.table[0].value, 2);
}

TEST_F(HuffmanTest, ThreeOneBitCodesAreOversubscribedAndAllocateNothing)
{
    std::vector<u16> lengths = {1, 1, 1};
    int live = HostLiveAllocations();
    Built b = Build(lengths, 3, nullptr, nullptr, 7);
    EXPECT_EQ(b.result, HUFF_OVERSUBSCRIBED);
    EXPECT_EQ(b.table, reinterpret_cast<HuffEntry *>(0x1));
    EXPECT_EQ(HostLiveAllocations(), live);
}

TEST_F(HuffmanTest, WidthIsLoweredToTheLongestCodeAndRaisedToTheShortest)
{
    /* A code-length code whose longest code has 5 bits: 2+2+3+3+... */
    std::vector<u16> lengths = {2, 2, 3, 3, 4, 5, 5, 5, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Built lowered = Keep(Build(lengths, 19, nullptr, nullptr, 7));
    EXPECT_EQ(lowered.result, HUFF_INCOMPLETE);
    EXPECT_EQ(lowered.bits, 5);
    ExpectDecodesAll(lowered, lengths, 19, nullptr, nullptr);

    std::vector<u16> four(16, 4);
    Built raised = Keep(Build(four, 16, nullptr, nullptr, 2));
    EXPECT_EQ(raised.result, HUFF_COMPLETE);
    EXPECT_EQ(raised.bits, 4);
    EXPECT_EQ(ChainLength(raised.table), 1);
    ExpectDecodesAll(raised, four, 16, nullptr, nullptr);
}

TEST_F(HuffmanTest, FixedLiteralCodeHas104SubTables)
{
    std::vector<u16> lengths = FixedLiteralLengths();
    Built b = Keep(Build(lengths, 257, LengthBase, LengthExtra, 7));
    EXPECT_EQ(b.result, HUFF_COMPLETE);
    ASSERT_EQ(b.bits, 7);
    EXPECT_EQ(ChainLength(b.table), 1 + 104);
    ExpectDecodesAll(b, lengths, 257, LengthBase, LengthExtra);
    std::vector<int> lens(lengths.begin(), lengths.end());
    std::vector<uint32_t> codes = CanonicalCodes(lens);
    EXPECT_EQ(Lookup(b.table, 7, codes[286], 8)->op, HUFF_INVALID);
    EXPECT_EQ(Lookup(b.table, 7, codes[287], 8)->op, HUFF_INVALID);
    /* 8-bit codes share 1-bit sub-tables, 9-bit codes 2-bit ones. */
    const HuffEntry *link8 = &b.table[0x0C]; /* reversed prefix of 0x30 >> 1 = 0011000 */
    EXPECT_EQ(link8->op, HUFF_LITERAL + 1);
    const HuffEntry *link9 = &b.table[0x13]; /* reversed prefix of 0x190 >> 2 = 1100100 */
    EXPECT_EQ(link9->op, HUFF_LITERAL + 2);
}

TEST_F(HuffmanTest, FixedDistanceCodeIsIncompleteWithTwoInvalidCodes)
{
    std::vector<u16> lengths(30, 5);
    Built b = Keep(Build(lengths, 0, DistBase, DistExtra, 5));
    EXPECT_EQ(b.result, HUFF_INCOMPLETE);
    ASSERT_EQ(b.bits, 5);
    EXPECT_EQ(ChainLength(b.table), 1);
    ExpectDecodesAll(b, lengths, 0, DistBase, DistExtra);
    /* Codes 30 and 31 (11110, 11111) read reversed: 01111 and 11111. */
    EXPECT_EQ(b.table[0x0F].op, HUFF_INVALID);
    EXPECT_EQ(b.table[0x1F].op, HUFF_INVALID);
}

TEST_F(HuffmanTest, SingleFifteenBitCodeIsBuiltInFull)
{
    std::vector<u16> lengths(30, 0);
    lengths[7] = 15;
    Built b = Keep(Build(lengths, 0, DistBase, DistExtra, 6));
    EXPECT_EQ(b.result, HUFF_INCOMPLETE);
    ASSERT_EQ(b.bits, 15);
    EXPECT_EQ(ChainLength(b.table), 1);
    EXPECT_EQ(b.table[0].op, DistExtra[7]);
    EXPECT_EQ(b.table[0].value, DistBase[7]);
    EXPECT_EQ(b.table[1].op, HUFF_INVALID);
    EXPECT_EQ(b.table[32767].op, HUFF_INVALID);
}

TEST_F(HuffmanTest, LongCodesResolveThroughSeveralLevels)
{
    /* Lengths 1..15 and a second 15: complete, six levels at width 3. */
    std::vector<u16> lengths;
    for (int k = 1; k <= 15; k++)
        lengths.push_back((u16)k);
    lengths.push_back(15);
    Built b = Keep(Build(lengths, (u16)lengths.size(), nullptr, nullptr, 3));
    EXPECT_EQ(b.result, HUFF_COMPLETE);
    EXPECT_EQ(b.bits, 3);
    ExpectDecodesAll(b, lengths, (u16)lengths.size(), nullptr, nullptr);
}

TEST_F(HuffmanTest, FailedAllocationReleasesTheChainAndEndsTheRun)
{
    int live = HostLiveAllocations();
    HostFailAllocation(3); /* the first-level table and one sub-table come first */
    HuffEntry *table = nullptr;
    i32 bits = 7;
    std::vector<u16> lengths = FixedLiteralLengths();
    int code = extract_test::Guarded(
        [&] { BuildHuffTables(lengths.data(), 288, 257, LengthBase, LengthExtra, &table, &bits); });
    EXPECT_EQ(code, ABORT_FAILED);
    EXPECT_EQ(HostLiveAllocations(), live);
    ASSERT_FALSE(HostMessageBoxLog().empty());
    EXPECT_EQ(HostMessageBoxLog().back().text, "not enough memory");
}

/* The tables the engine builds, entry by entry against RFC 1951 3.2.5. */
TEST_F(HuffmanTest, ConstantTablesFollowTheFormat)
{
    const u16 lengthBase[31] = {3,  4,   5,   6,   7,   8,   9,   10, 11, 13, 15,
                                17, 19,  23,  27,  31,  35,  43,  51, 59, 67, 83,
                                99, 115, 131, 163, 195, 227, 258, 0,  0};
    const u16 lengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,  2, 2,
                                 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
    const u16 distBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                              33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                              1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    const u16 distExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                               6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    for (int i = 0; i < 31; i++) {
        EXPECT_EQ(LengthBase[i], lengthBase[i]) << "length symbol " << 257 + i;
        EXPECT_EQ(LengthExtra[i], lengthExtra[i]) << "length symbol " << 257 + i;
    }
    for (int i = 0; i < 30; i++) {
        EXPECT_EQ(DistBase[i], distBase[i]) << "distance symbol " << i;
        EXPECT_EQ(DistExtra[i], distExtra[i]) << "distance symbol " << i;
    }
    for (int n = 0; n <= 16; n++)
        EXPECT_EQ(BitMask[n], (1 << n) - 1) << n;
    EXPECT_EQ(DistBase[29] + (1 << DistExtra[29]) - 1, 32768);
    EXPECT_EQ(CodeLengthOrder[0], 16);
    EXPECT_EQ(CodeLengthOrder[18], 15);
}

} // namespace
