/*
 * huffman.cpp -- turns the code lengths of one canonical Huffman code
 * (RFC 1951 section 3.2.2) into a chain of lookup tables, and the constant
 * tables of the deflate format that the engine and the builder share.
 *
 * A first-level table is indexed by the next `l` input bits, least
 * significant first, so every code is stored bit-reversed and a code shorter
 * than the index width is replicated at every index that ends in its bits.
 * Longer codes continue through sub-tables reached by link entries; each
 * sub-table is only as wide as the codes below its prefix need, which keeps
 * the fixed literal/length code at one 128-entry table and 104 tiny ones.
 *
 * Every table is its own zero-filled LocalAlloc block with one header entry
 * in front whose `subtable` links to the next table of the same code, so the
 * whole chain is released from the first-level table alone. The chain is
 * handed out through the caller's pointer as soon as its first table
 * exists; when an allocation fails, the builder releases the chain, clears
 * that pointer and ends the run with "not enough memory", so the caller's
 * record never points at freed tables. Free bit patterns of an incomplete
 * code decode as HUFF_INVALID.
 */
#include "inflate.h"
#include "../startup/abort.h"
#include "../startup/state.h"

/* ---------------------------------------------------------------- limits */

enum {
    MAX_CODE_LENGTH = 16,       /* lengths 0..16 are counted; deflate itself stops at 15 */
    MAX_CODE_SYMBOLS = 288,     /* the fixed literal/length code is the largest alphabet */
    MAX_TABLE_LEVELS = 16,      /* at most one level per code bit */
    SIMPLE_LITERAL_LIMIT = 256, /* simple symbols below this are bytes, from it on end-of-block */
};

static const char NotEnoughMemoryText[] = "not enough memory";

/* ---------------------------------------------------------------- constants */

/* The order in which a dynamic block sends the code-length code's lengths:
   the one table without a rule, so the one that is stored. */
const u8 CodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

/* The others follow rules, and building them takes fewer bytes of code than
   storing them took of data (BuildDeflateTables). */
u16 BitMask[17];
u16 LengthBase[31], LengthExtra[31];
u16 DistBase[30], DistExtra[30];

/* RFC 1951 3.2.5: after the first 2 * `group` symbols, which carry no extra
   bits, each run of `group` symbols carries one bit more than the run
   before; each base follows the previous one's reach. Kept out of line, so
   that both codes share one loop. */
SFX_NOINLINE static void BuildBaseTable(u16 *base, u16 *extra, u32 count, u32 first, u32 group)
{
    for (u32 i = 0; i < count; i++) {
        u32 bits = i < 2 * group ? 0 : i / group - 1;
        *extra++ = (u16)bits;
        *base++ = (u16)first;
        first += (u32)1 << bits;
    }
}

void BuildDeflateTables(void)
{
    for (u32 n = 0; n < 17; n++)
        BitMask[n] = (u16)(((u32)1 << n) - 1);
    /* Length symbols 257..284; 285 is 258 with no extra bits (not 227's
       reach, 259). 286 and 287 exist only in the fixed code; their
       extra-bit count HUFF_INVALID makes them decode as invalid. Their
       bases, and 285's extra bits, stay the zeros they start as. */
    BuildBaseTable(LengthBase, LengthExtra, 28, 3, 4);
    LengthBase[28] = 258;
    LengthExtra[29] = LengthExtra[30] = HUFF_INVALID;
    /* Distance symbols 0..29. */
    BuildBaseTable(DistBase, DistExtra, 30, 1, 2);
}

/* ---------------------------------------------------------------- freeing */

int FreeHuffTables(HuffEntry *table)
{
    while (table) {
        HuffEntry *header = table - 1;
        table = header->subtable;
        LocalFree((HLOCAL)header);
    }
    return 0;
}

/* ---------------------------------------------------------------- building */

/* A zero-filled table of 2^width entries behind its header entry, appended
   to the chain whose newest table is *newest (the first one goes to
   *first). On failure the chain is released, *first cleared, and the run
   ends. */
static HuffEntry *AllocateTable(int width, HuffEntry **first, HuffEntry **newest)
{
    u32 size = (((u32)1 << width) + 1) * (u32)sizeof(HuffEntry);
    HuffEntry *header = (HuffEntry *)LocalAlloc(LMEM_ZEROINIT, size);
    if (!header) {
        FreeHuffTables(*first);
        *first = 0;
        FatalError(NotEnoughMemoryText);
    }
    HuffEntry *table = header + 1;
    if (*newest)
        (*newest)[-1].subtable = table;
    else
        *first = table;
    *newest = table;
    return table;
}

/* Index width of a new table at depth w for a code of length k, of which
   `left` codes (this one included) are still to be placed: wide enough for
   the codes below this prefix that fit under `limit` bits. */
static int ChooseTableWidth(int k, int w, int limit, u32 left, const u32 *count)
{
    int j = k - w;
    if (j >= limit || ((u32)1 << j) <= left)
        return j;
    u32 free = ((u32)1 << j) - left; /* patterns at width j not yet covered */
    int length = k;
    while (++j < limit) {
        free <<= 1;
        length++;
        if (free <= count[length])
            break;
        free -= count[length];
    }
    return j;
}

int BuildHuffTables(const u16 *lengths, u16 n, u16 s, const u16 *base, const u16 *extra,
                    HuffEntry **table_out, i32 *bits_inout)
{
    u32 count[MAX_CODE_LENGTH + 1];  /* codes of each length; fillers join the longest */
    u32 offset[MAX_CODE_LENGTH + 2]; /* next slot of each length in `sorted` */
    u16 sorted[MAX_CODE_SYMBOLS];    /* symbols by length, then by number */

    MemFill(count, 0, sizeof count);
    for (u32 i = 0; i < n; i++)
        count[lengths[i]]++;
    if (count[0] == n) {
        *table_out = 0;
        *bits_inout = 0;
        return HUFF_COMPLETE;
    }

    int minLen = 1, maxLen = MAX_CODE_LENGTH;
    while (count[minLen] == 0)
        minLen++;
    while (count[maxLen] == 0)
        maxLen--;
    int l = *bits_inout;
    if (l < minLen)
        l = minLen;
    if (l > maxLen)
        l = maxLen;
    *bits_inout = l;

    /* Kraft check: `spare` counts the free patterns at the current length. */
    i32 spare = 1 << minLen;
    for (int k = minLen; k < maxLen; k++) {
        spare -= (i32)count[k];
        if (spare < 0)
            return HUFF_OVERSUBSCRIBED;
        spare <<= 1;
    }
    spare -= (i32)count[maxLen];
    if (spare < 0)
        return HUFF_OVERSUBSCRIBED;
    count[maxLen] += (u32)spare; /* free patterns become filler codes: HUFF_INVALID */

    offset[1] = 0;
    for (int k = 1; k <= maxLen; k++)
        offset[k + 1] = offset[k] + count[k];
    for (u32 i = 0; i < n; i++)
        if (lengths[i])
            sorted[offset[lengths[i]]++] = (u16)i;
    const u16 *nextSymbol = sorted;
    const u16 *lastSymbol = sorted + (n - count[0]);

    HuffEntry *newest = 0;
    HuffEntry *table[MAX_TABLE_LEVELS]; /* open table of each level */
    u32 prefix[MAX_TABLE_LEVELS];       /* code bits that selected each level's table */
    int width[MAX_TABLE_LEVELS];        /* index width of each level's table */
    int h = -1;                         /* current level; none open yet */
    int w = -l;                         /* bits consumed above the current level: h * l */
    u32 code = 0;                       /* current code, bit-reversed */
    *table_out = 0;                     /* the first table allocated goes here */

    for (int k = minLen; k <= maxLen; k++) {
        for (u32 left = count[k]; left > 0; left--) {
            while (k > w + l) {
                h++;
                w += l;
                int limit = maxLen - w < l ? maxLen - w : l;
                int j = ChooseTableWidth(k, w, limit, left, count);
                HuffEntry *t = AllocateTable(j, table_out, &newest);
                table[h] = t;
                width[h] = j;
                prefix[h] = code & (((u32)1 << w) - 1);
                if (h > 0) {
                    HuffEntry *link = &table[h - 1][(code >> (w - l)) & BitMask[l]];
                    link->op = (u8)(HUFF_LITERAL + j);
                    link->bits = (u8)l;
                    link->subtable = t;
                }
            }

            HuffEntry entry;
            entry.op = HUFF_INVALID;
            entry.bits = (u8)(k - w);
            entry.value = 0;
            if (nextSymbol < lastSymbol) {
                u16 symbol = *nextSymbol++;
                if (symbol < s) {
                    entry.op = symbol < SIMPLE_LITERAL_LIMIT ? HUFF_LITERAL : HUFF_END_BLOCK;
                    entry.value = symbol;
                } else {
                    entry.op = (u8)extra[symbol - s];
                    entry.value = base[symbol - s];
                }
            }
            u32 step = (u32)1 << (k - w);
            u32 size = (u32)1 << width[h];
            for (u32 i = code >> w; i < size; i += step)
                table[h][i] = entry;

            u32 bit = (u32)1 << (k - 1);
            while (code & bit) {
                code ^= bit;
                bit >>= 1;
            }
            code ^= bit;

            while ((code & (((u32)1 << w) - 1)) != prefix[h]) {
                h--;
                w -= l;
            }
        }
    }
    return spare != 0 && maxLen != 1 ? HUFF_INCOMPLETE : HUFF_COMPLETE;
}
