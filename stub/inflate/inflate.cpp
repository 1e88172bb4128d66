/*
 * inflate.cpp -- decodes one raw deflate stream (RFC 1951) from the
 * InputCursor into the OutputBuffer through the 32 KiB SlideWindow.
 *
 * The same engine decodes archive entries and the program's own compressed
 * texts; the OutputBuffer's resourceMode alone decides where the bytes go.
 * Traits worth knowing:
 *  - the cursor is refilled only when a need for bits cannot be met from the
 *    bytes it already holds, so the archive is read exactly as a byte-wise
 *    reader would read it, and the engine looks at most one byte past the
 *    end of a well-formed stream;
 *  - decoded bytes leave the window only in whole windows of 32,768 bytes
 *    (plus the last piece), so the OutputBuffer sees large copies;
 *  - a dynamic block's Huffman tables are built after its header and
 *    released when it ends; the fixed codes' tables are built once, on
 *    first use, and kept until clean-up. Every table the engine holds hangs
 *    in InflateState, never in a local only, so that an unwind out of
 *    FlushOutput (a write failure, the user's abort) or out of a failed
 *    allocation leaves nothing unreachable: ReleaseInflateTables frees it;
 *  - a match may reach back only to the first byte of its own stream: the
 *    window still holds the previous stream's bytes (another entry's), and
 *    reading them is bad data;
 *  - the result code is informative only: damaged entries are caught by
 *    their CRC-32, damaged resources by their own checks.
 *
 * Why it is quick: the block body runs in two parts. The wide run keeps the
 * bit buffer (a machine word), the window position and the input pointer in
 * locals and, while the cursor's block holds the bytes of a whole symbol,
 * tops the buffer up with one unaligned load at fixed points of each symbol
 * (once with the 64-bit buffer of the twin and the host; before the
 * literal/length code and before the distance code with the i386 product's
 * 32-bit one, and once more before long distance extra bits), so no step
 * waits on a test of how many bits are held; it looks the next code up
 * before the refill. The narrow run decodes the last few symbols of the
 * block field by field through the byte-wise reader, which calls
 * NextInputByte only when bits are needed. Bytes taken ahead are only ever
 * the cursor's own, so what is read from the archive, and when, does not
 * change; only the cursor's position after the stream does, which no
 * caller looks at. Matches whose source lies at least 8 bytes away, behind
 * or ahead in the previous round of the window, are copied 8 bytes at a
 * time, which gives the same bytes as the byte-by-byte copy.
 *
 * A stream that ends early: past the end NextInputByte delivers nothing and
 * the last byte is fed again. Those bits may be looked at (the look-ahead
 * of the final code) but never consumed: once a block end or a window flush
 * finds that any were, the stream fails with INFLATE_BAD_DATA, so a
 * truncated stream ends instead of decoding its stale byte for ever.
 */
#include "inflate.h"
#include "../extract/stream.h"
#include "../startup/state.h"

/* ---------------------------------------------------------------- limits */

enum {
    WINDOW_MASK = WINDOW_SIZE - 1,
    FIXED_LITERAL_BITS = 7, /* first-level widths asked of the table builder */
    FIXED_DISTANCE_BITS = 5,
    CODE_LENGTH_BITS = 7,
    DYN_LITERAL_BITS = 9,
    DYN_DISTANCE_BITS = 6,
    FIXED_LITERAL_CODES = 288, /* the fixed code covers all 288 symbols */
    FIXED_DISTANCE_CODES = 30,
    MAX_LITERAL_CODES = 286, /* a dynamic header may declare no more */
    MAX_DISTANCE_CODES = 30,
    CODE_LENGTH_CODES = 19,
    SIMPLE_LITERALS = 257, /* bytes and end-of-block decode to themselves */
    COPY_CHUNK = 8,        /* match bytes moved at once when the source is this far back */
};
static_assert(WINDOW_SIZE == 1 << 15, "window positions wrap as 15-bit numbers");
static_assert(SLIDE_WINDOW_ALLOC >= WINDOW_SIZE, "the window block holds the window");

/* Kept out of line so that the block body keeps its registers. */
#define SFX_COLD __attribute__((noinline))

/* ---------------------------------------------------------------- state */

u8 *SlideWindow;
u16 inputByte;

/* The bit buffer is one machine word: 32 bits on the i386 product, 64 on
   the x86_64 twin and the host. */
typedef SfxWord BitWord;
enum { BIT_WORD_BITS = 8 * sizeof(BitWord) };

/* The table chains the engine holds. The first three belong to the dynamic
   block being decoded; the fixed codes' two are built on the first fixed
   block and kept. */
enum {
    LENGTH_TABLE,         /* the code-length code, while the lengths are read */
    LITERAL_TABLE,        /* the literal/length code */
    DISTANCE_TABLE,       /* the distance code */
    FIXED_LITERAL_TABLE,  /* FIXED_LITERAL_BITS wide: the builder keeps 7 for it */
    FIXED_DISTANCE_TABLE, /* FIXED_DISTANCE_BITS wide: every length is 5 */
    TABLE_COUNT,
    BLOCK_TABLE_COUNT = FIXED_LITERAL_TABLE,
};

struct InflateStateRecord {
    BitWord bitBuffer; /* input bits not yet consumed; the next one is bit 0 */
    u32 bitCount;      /* valid bits in bitBuffer, 0..BIT_WORD_BITS - 1 */
    u32 windowPos;     /* next write position in SlideWindow, 0..32767 */
    u32 overrun;       /* bytes fed in after the input had ended (stale copies) */
    u32 windowReach;   /* 0, or WINDOW_SIZE once the stream has filled the window: a match
                          may reach windowPos + windowReach bytes back */
    HuffEntry *tables[TABLE_COUNT]; /* null where no chain is held */
};
static InflateStateRecord InflateState;

/* ---------------------------------------------------------------- output */

/* Moves COPY_CHUNK bytes; all are read before any is written. */
static inline void CopyChunk(u8 *to, const u8 *from)
{
    unsigned long long chunk;
    __builtin_memcpy(&chunk, from, COPY_CHUNK);
    __builtin_memcpy(to, &chunk, COPY_CHUNK);
}

/* Copies n bytes ascending, a chunk at a time, the last few byte by byte.
   The caller guarantees that no chunk reads a byte the copy has written:
   the source lies in another block, ahead of the destination, or at least
   a chunk behind it. */
static void CopyAscending(u8 *to, const u8 *from, u32 n)
{
    for (; n >= COPY_CHUNK; n -= COPY_CHUNK) {
        CopyChunk(to, from);
        to += COPY_CHUNK;
        from += COPY_CHUNK;
    }
    while (n--)
        *to++ = *from++;
}

/* Copies the first n bytes of the window to the OutputBuffer, flushing each
   full 2,048-byte block. Only a full window is flushed before the stream
   ends, so from here on every distance reaches bytes of this stream. */
SFX_COLD static void FlushWindow(u32 n)
{
    InflateState.windowReach = WINDOW_SIZE;
    PutOutputBytes(SlideWindow, n);
}

/* 1 when bits fed in after the end of the input have been consumed: those
   bytes are always the newest in the buffer, so they are its top bits. */
static int ConsumedPastEnd(u32 bitCount)
{
    return InflateState.overrun > (bitCount >> 3);
}

/* ---------------------------------------------------------------- input */

/* The next input byte through NextInputByte, which refills the cursor's
   block when it is empty; past the end of the input the last byte is fed
   again and counted as overrun. */
static u32 FetchByte(void)
{
    if (NextInputByte(&inputByte) == 0)
        InflateState.overrun++;
    return inputByte;
}

/* The block decoders work on local copies of the engine state; these macros
   name them. `in` runs ahead of InputCursor.next up to `inEnd`, the end of
   the bytes the cursor holds; InputCursor.next itself stays where the copy
   began until the copies are stored. */
#define LOAD_STATE()                                                                               \
    BitWord bitBuf = InflateState.bitBuffer;                                                       \
    u32 bitCnt = InflateState.bitCount;                                                            \
    u32 winPos = InflateState.windowPos;                                                           \
    const u8 *in = InputCursor.next;                                                               \
    const u8 *inEnd = in + InputCursor.available;                                                  \
    u8 *const window = SlideWindow

#define SAVE_INPUT()                                                                               \
    do {                                                                                           \
        if (in != InputCursor.next)                                                                \
            inputByte = in[-1];                                                                    \
        InputCursor.next = (u8 *)in;                                                               \
        InputCursor.available = (u32)(inEnd - in);                                                 \
    } while (0)

#define SAVE_STATE()                                                                               \
    do {                                                                                           \
        SAVE_INPUT();                                                                              \
        InflateState.bitBuffer = bitBuf;                                                           \
        InflateState.bitCount = bitCnt;                                                            \
        InflateState.windowPos = winPos;                                                           \
    } while (0)

/* Tops the bit buffer up with whole bytes in one unaligned load while the
   cursor's block holds a word's worth: (BIT_WORD_BITS - 1 - bitCnt) / 8
   bytes are counted, which sets bitCnt to BIT_WORD_BITS - 8 plus its low
   three bits. The loaded bits above bitCnt are the true low bits of the
   next byte, so ORing that byte in again later changes nothing. */
#define REFILL_WORD()                                                                              \
    do {                                                                                           \
        BitWord word_;                                                                             \
        __builtin_memcpy(&word_, in, sizeof word_);                                                \
        bitBuf |= word_ << bitCnt;                                                                 \
        in += (BIT_WORD_BITS - 1 - bitCnt) >> 3;                                                   \
        bitCnt |= BIT_WORD_BITS - 8;                                                               \
    } while (0)

#define DROP_BITS(n)                                                                               \
    do {                                                                                           \
        bitBuf >>= (n);                                                                            \
        bitCnt -= (n);                                                                             \
    } while (0)

/* Flushes a full window, unless the stream has run dry (then `fail`). */
#define WINDOW_FULL(fail)                                                                          \
    do {                                                                                           \
        if (ConsumedPastEnd(bitCnt))                                                               \
            goto fail;                                                                             \
        FlushWindow(WINDOW_SIZE);                                                                  \
        winPos = 0;                                                                                \
    } while (0)

/* Outside the block bodies the bits come one field at a time, a byte at a
   time, on the engine state itself. */
static void NeedBits(u32 n)
{
    while (InflateState.bitCount < n) {
        InflateState.bitBuffer |= (BitWord)FetchByte() << InflateState.bitCount;
        InflateState.bitCount += 8;
    }
}

static void DropBits(u32 n)
{
    InflateState.bitBuffer >>= n;
    InflateState.bitCount -= n;
}

static u32 PeekBits(u32 n)
{
    NeedBits(n);
    return (u32)InflateState.bitBuffer & BitMask[n];
}

static u32 TakeBits(u32 n)
{
    u32 value = PeekBits(n);
    DropBits(n);
    return value;
}

/* ---------------------------------------------------------------- blocks */

/* Copies n bytes from `from` to `to` within the window, ascending: the
   same bytes as a byte-by-byte copy, so a source shorter than the length
   behind repeats the pattern. When the source is at least a chunk away,
   behind or ahead, no chunk reads a byte the copy has written: longer
   copies end with one chunk that overlaps the previous one, shorter ones
   are merged into the bytes that follow them (the window's 8 spare bytes
   keep this inside the block). */
static inline void CopyInWindow(u8 *to, const u8 *from, u32 n)
{
    if ((UINT_PTR)(to - from + (COPY_CHUNK - 1)) >= 2 * COPY_CHUNK - 1) {
        if (n >= COPY_CHUNK) {
            u8 *last = to + n - COPY_CHUNK;
            const u8 *lastFrom = from + n - COPY_CHUNK;
            for (; to < last; to += COPY_CHUNK, from += COPY_CHUNK)
                CopyChunk(to, from);
            CopyChunk(last, lastFrom);
            return;
        }
        unsigned long long chunk, old, keep = ~0ULL << (8 * n); /* little-endian */
        __builtin_memcpy(&chunk, from, COPY_CHUNK);
        __builtin_memcpy(&old, to, COPY_CHUNK);
        chunk = (chunk & ~keep) | (old & keep);
        __builtin_memcpy(to, &chunk, COPY_CHUNK);
        return;
    }
    while (n--)
        *to++ = *from++;
}
static_assert(SLIDE_WINDOW_ALLOC >= WINDOW_SIZE + COPY_CHUNK, "room for a merged chunk");

/* A match that wraps or fills the window: the copy is split where the
   source or the destination reaches the end of the window, and a full
   window is flushed. Returns the new window position, or WINDOW_SIZE when
   the stream ran dry before the flush. */
SFX_COLD static u32 CopyMatchAcross(u32 winPos, u32 src, u32 left, u32 bitCnt)
{
    u8 *window = SlideWindow;
    do {
        src &= WINDOW_MASK;
        u32 piece = WINDOW_SIZE - (src > winPos ? src : winPos);
        if (piece > left)
            piece = left;
        left -= piece;
        u8 *to = window + winPos;
        const u8 *from = window + src;
        winPos += piece;
        src += piece;
        if (from < to && to - from < COPY_CHUNK) {
            while (piece--)
                *to++ = *from++;
        } else {
            CopyAscending(to, from, piece);
        }
        if (winPos == WINDOW_SIZE) {
            if (ConsumedPastEnd(bitCnt))
                return WINDOW_SIZE;
            FlushWindow(WINDOW_SIZE);
            winPos = 0;
        }
    } while (left);
    return winPos;
}

/* Copies `length` bytes from `distance` back in the window to windowPos;
   `checked`, a distance that reaches before the stream's first byte fails
   (unchecked only once the stream has filled the window). Most matches
   neither cross the end of the window nor fill it; their source may still
   lie in the previous round of the window, ahead. */
#define COPY_MATCH(length, distance, checked, fail)                                                \
    do {                                                                                           \
        if ((checked) && (distance) > winPos + InflateState.windowReach)                           \
            goto fail;                                                                             \
        u32 src_ = (winPos - (distance)) & WINDOW_MASK;                                            \
        if ((length) < WINDOW_SIZE - winPos && (length) <= WINDOW_SIZE - src_) {                   \
            CopyInWindow(window + winPos, window + src_, length);                                  \
            winPos += length;                                                                      \
        } else {                                                                                   \
            winPos = CopyMatchAcross(winPos, src_, length, bitCnt);                                \
            if (winPos == WINDOW_SIZE)                                                             \
                goto fail;                                                                         \
        }                                                                                          \
    } while (0)

/* Follows link entries down to a code's entry when the buffer is known to
   hold the whole code. */
#define RESOLVE_HELD_CODE(entry, fail)                                                             \
    do {                                                                                           \
        while (entry->op > HUFF_LITERAL) {                                                         \
            if (entry->op == HUFF_INVALID)                                                         \
                goto fail;                                                                         \
            u32 subBits_ = (u32)entry->op - HUFF_LITERAL;                                          \
            DROP_BITS(entry->bits);                                                                \
            entry = entry->subtable + (bitBuf & (((BitWord)1 << subBits_) - 1));                   \
        }                                                                                          \
        DROP_BITS(entry->bits);                                                                    \
    } while (0)

/* The low n bits of the buffer, taken. */
#define TAKE_HELD_BITS(value, n)                                                                   \
    do {                                                                                           \
        value = (u32)bitBuf & (((u32)1 << (n)) - 1);                                               \
        DROP_BITS(n);                                                                              \
    } while (0)

/* A refill leaves at least REFILL_BITS bits. With a 64-bit buffer that is
   56: room for a whole symbol, the literal/length code, its extra bits, the
   distance code and its extra bits, so a symbol takes one refill. With the
   product's 32-bit buffer it is 24: the literal/length code and its extra
   bits, then after a second refill the distance code, and its extra bits
   unless both are long, which a third refill covers. Each refill loads a
   word and moves the input on by at most one byte less, so WIDE_INPUT bytes
   in the cursor's block hold a symbol. */
enum {
    MAX_LENGTH_BITS = 15 + 5,        /* a literal/length code and its extra bits */
    MAX_DISTANCE_BITS = 15 + 13,     /* a distance code and its extra bits */
    REFILL_BITS = BIT_WORD_BITS - 8, /* held after a refill, at least */
};
static const int OneRefillPerSymbol = REFILL_BITS >= MAX_LENGTH_BITS + MAX_DISTANCE_BITS;
enum : u32 {
    WIDE_INPUT = OneRefillPerSymbol ? sizeof(BitWord) : 2 * (sizeof(BitWord) - 1) + sizeof(BitWord)
};
static_assert(REFILL_BITS >= MAX_LENGTH_BITS,
              "a refill holds a literal/length code with its extra bits");
/* The next lookup after a literal uses the bits the literal left. Widths
   of dynamic literal/length tables stay at the asked 9 bits or below: the
   builder widens a table only to the shortest code, and a complete code
   over at most 286 symbols has one of 8 bits or less (incomplete ones are
   refused before decoding). */
static_assert(REFILL_BITS - 15 >= DYN_LITERAL_BITS && DYN_LITERAL_BITS >= FIXED_LITERAL_BITS,
              "a literal leaves the bits of the next first-level lookup");

/* How a run of a block body ends. */
enum { RUN_FAILED = 0, RUN_BLOCK_END = 1, RUN_WIDE = 2, RUN_NARROW = 3 };

/* Whether the wide run can take the next symbol. */
#define WIDE_READY() (inEnd - in >= (int)WIDE_INPUT)

/* Kept apart from the narrow run, so that each has the registers to itself. */
#define SFX_SEPARATE __attribute__((noinline))

/* The block body with refills at fixed points, while the cursor's block
   holds WIDE_INPUT bytes; then RUN_NARROW. The next code's first-level
   entry is looked up as soon as the previous literal is consumed, from bits
   already in the buffer, so the lookup does not wait for the refill.
   `Checked` holds matches to the bytes the stream has produced; once it has
   filled the window every distance reaches its bytes, and the unchecked
   build of this run takes over (with a 64-bit buffer). */
template <int Checked>
SFX_SEPARATE static int DecodeWide(const HuffEntry *lit, const HuffEntry *dist, u32 litMask,
                                   u32 distMask)
{
    LOAD_STATE();
    int result = RUN_NARROW;
    if (!WIDE_READY())
        goto done;
    REFILL_WORD();
    for (const HuffEntry *e = lit + (bitBuf & litMask);;) {
        if (!WIDE_READY())
            goto done;
        REFILL_WORD();
        result = RUN_FAILED;
        RESOLVE_HELD_CODE(e, done);
        u32 op = e->op;
        if (op == HUFF_LITERAL) {
            window[winPos++] = (u8)e->value;
            e = lit + (bitBuf & litMask);
            if (winPos == WINDOW_SIZE)
                WINDOW_FULL(done);
            result = RUN_NARROW;
            continue;
        }
        if (op == HUFF_END_BLOCK) {
            result = ConsumedPastEnd(bitCnt) ? RUN_FAILED : RUN_BLOCK_END;
            goto done;
        }
        u32 length, distance;
        TAKE_HELD_BITS(length, op);
        length += e->value;
        if (!dist)
            goto done;
        if (!OneRefillPerSymbol)
            REFILL_WORD();
        e = dist + (bitBuf & distMask);
        RESOLVE_HELD_CODE(e, done);
        op = e->op;
        if (!OneRefillPerSymbol && bitCnt < op)
            REFILL_WORD();
        TAKE_HELD_BITS(distance, op);
        distance += e->value;
        COPY_MATCH(length, distance, Checked, done);
        result = RUN_NARROW;
        if (!WIDE_READY())
            goto done;
        REFILL_WORD();
        e = lit + (bitBuf & litMask);
    }
done:
    SAVE_STATE();
    return result;
}

/* One code through `table`, whose first level is `bits` wide, a byte at a
   time: its entry, with its bits dropped, or null for an invalid pattern. */
static const HuffEntry *ReadCode(const HuffEntry *table, u32 bits)
{
    const HuffEntry *e = table + PeekBits(bits);
    while (e->op > HUFF_LITERAL) {
        if (e->op == HUFF_INVALID)
            return 0;
        DropBits(e->bits);
        e = e->subtable + PeekBits((u32)e->op - HUFF_LITERAL);
    }
    DropBits(e->bits);
    return e;
}

/* The block body symbol by symbol on the engine state, each field through
   the byte-wise reader, near the end of the cursor's block; RUN_WIDE once
   the wide run can go on. Matches go through CopyMatchAcross, which copies
   any match. */
SFX_SEPARATE static int DecodeNarrow(const HuffEntry *lit, const HuffEntry *dist, u32 litBits,
                                     u32 distBits)
{
    while (InputCursor.available < WIDE_INPUT) {
        u32 winPos = InflateState.windowPos;
        const HuffEntry *e = ReadCode(lit, litBits);
        if (!e)
            return RUN_FAILED;
        if (e->op == HUFF_LITERAL) {
            SlideWindow[winPos++] = (u8)e->value;
            if (winPos == WINDOW_SIZE) {
                if (ConsumedPastEnd(InflateState.bitCount))
                    return RUN_FAILED;
                FlushWindow(WINDOW_SIZE);
                winPos = 0;
            }
            InflateState.windowPos = winPos;
            continue;
        }
        if (e->op == HUFF_END_BLOCK)
            return ConsumedPastEnd(InflateState.bitCount) ? RUN_FAILED : RUN_BLOCK_END;
        u32 length = e->value + TakeBits(e->op);
        if (!dist || !(e = ReadCode(dist, distBits)))
            return RUN_FAILED;
        u32 distance = e->value + TakeBits(e->op);
        if (distance > winPos + InflateState.windowReach)
            return RUN_FAILED;
        winPos = CopyMatchAcross(winPos, winPos - distance, length, InflateState.bitCount);
        if (winPos == WINDOW_SIZE)
            return RUN_FAILED;
        InflateState.windowPos = winPos;
    }
    return RUN_WIDE;
}

/* The body of a fixed or dynamic block, up to its end-of-block code.
   Returns 1 at the end of the block, 0 for an invalid code or a stream that
   ran dry. `dist` may be null (an empty distance code): a length code then
   fails the block. */
static int DecodeCompressedData(const HuffEntry *lit, const HuffEntry *dist, u32 litBits,
                                u32 distBits)
{
    if (!lit)
        return 0;
    for (;;) {
        /* With a 32-bit buffer the checked run serves throughout: the
           product's image, kept small, holds one build of the wide run. */
        int result = OneRefillPerSymbol && InflateState.windowReach
                         ? DecodeWide<0>(lit, dist, BitMask[litBits], BitMask[distBits])
                         : DecodeWide<1>(lit, dist, BitMask[litBits], BitMask[distBits]);
        if (result == RUN_NARROW)
            result = DecodeNarrow(lit, dist, litBits, distBits);
        if (result != RUN_WIDE)
            return result;
    }
}

/* A stored block: LEN bytes after the byte boundary, with NLEN its check.
   Bytes still in the bit buffer go first; the rest are moved straight from
   the cursor's block in runs, the same bytes a byte-wise copy would take. */
static int CopyStoredBlock(void)
{
    DropBits(InflateState.bitCount & 7);
    u32 length = TakeBits(16);
    if (length != (TakeBits(16) ^ 0xFFFF))
        return INFLATE_BAD_DATA;
    while (length > 0) {
        u32 pos = InflateState.windowPos;
        u32 run = InputCursor.available;
        if (InflateState.bitCount == 0 && run > 0) {
            if (run > length)
                run = length;
            if (run > WINDOW_SIZE - pos)
                run = WINDOW_SIZE - pos;
            MemCopy(SlideWindow + pos, InputCursor.next, run);
            InputCursor.next += run;
            InputCursor.available -= run;
            inputByte = InputCursor.next[-1];
            InflateState.bitBuffer = 0; /* look-ahead bits of the next byte are stale now */
        } else {
            run = 1;
            SlideWindow[pos] = (u8)TakeBits(8);
        }
        length -= run;
        InflateState.windowPos = pos += run;
        if (pos == WINDOW_SIZE) {
            if (ConsumedPastEnd(InflateState.bitCount))
                return INFLATE_BAD_DATA;
            FlushWindow(WINDOW_SIZE);
            InflateState.windowPos = 0;
        }
    }
    return ConsumedPastEnd(InflateState.bitCount) ? INFLATE_BAD_DATA : INFLATE_OK;
}

/* ---------------------------------------------------------------- tables */

/* Frees the chains tables[first..end) and forgets them. */
static void ReleaseTables(int first, int end)
{
    for (int i = first; i < end; i++) {
        FreeHuffTables(InflateState.tables[i]);
        InflateState.tables[i] = 0;
    }
}

void ReleaseInflateTables(void)
{
    ReleaseTables(0, TABLE_COUNT);
}

/* A code's build result as a block result: the codes a block sends must be
   complete; an over-subscribed one is INFLATE_BAD_BLOCK. */
static int BlockResult(int built)
{
    return built == HUFF_INCOMPLETE ? INFLATE_BAD_DATA : built;
}
static_assert((int)HUFF_COMPLETE == (int)INFLATE_OK &&
                  (int)HUFF_OVERSUBSCRIBED == (int)INFLATE_BAD_BLOCK,
              "build results pass through as block results");

/* A block with the fixed codes of RFC 1951 3.2.6. Their tables are built
   on the first fixed block and kept: the code never changes, and a fixed
   block may be as short as 10 bits, so building them per block (106
   allocations each time) let a stream of empty blocks cost seconds. The
   builder's widths are the asked ones (7 lies within the lengths 7..9, and
   every distance length is 5). The distance code leaves two patterns free:
   it is incomplete by nature, and those decode as invalid. */
static int DecodeFixedBlock(void)
{
    HuffEntry **tables = InflateState.tables;
    if (!tables[FIXED_DISTANCE_TABLE]) {
        u16 lengths[FIXED_LITERAL_CODES];
        u32 i = 0;
        for (; i < 144; i++)
            lengths[i] = 8;
        for (; i < 256; i++)
            lengths[i] = 9;
        for (; i < 280; i++)
            lengths[i] = 7;
        for (; i < FIXED_LITERAL_CODES; i++)
            lengths[i] = 8;
        i32 bits = FIXED_LITERAL_BITS;
        if (!tables[FIXED_LITERAL_TABLE]) /* it may outlive a failed distance build */
            BuildHuffTables(lengths, FIXED_LITERAL_CODES, SIMPLE_LITERALS, LengthBase, LengthExtra,
                            &tables[FIXED_LITERAL_TABLE], &bits);
        for (i = 0; i < FIXED_DISTANCE_CODES; i++)
            lengths[i] = 5;
        bits = FIXED_DISTANCE_BITS;
        BuildHuffTables(lengths, FIXED_DISTANCE_CODES, 0, DistBase, DistExtra,
                        &tables[FIXED_DISTANCE_TABLE], &bits);
    }
    return DecodeCompressedData(tables[FIXED_LITERAL_TABLE], tables[FIXED_DISTANCE_TABLE],
                                FIXED_LITERAL_BITS, FIXED_DISTANCE_BITS)
               ? INFLATE_OK
               : INFLATE_BAD_DATA;
}

/* Reads the code lengths of a dynamic block's two codes through its
   code-length code. Returns INFLATE_OK or INFLATE_BAD_DATA. */
static int ReadCodeLengths(const HuffEntry *table, u32 tableBits, u16 *lengths, u32 total)
{
    u32 stored = 0;
    u16 previous = 0;
    while (stored < total) {
        const HuffEntry *e = table + PeekBits(tableBits);
        /* A single one-bit code leaves the other pattern free. */
        if (e->op == HUFF_INVALID)
            return INFLATE_BAD_DATA;
        DropBits(e->bits);
        u32 symbol = e->value, repeat;
        if (symbol < 16) {
            previous = (u16)symbol;
            lengths[stored++] = previous;
            continue;
        }
        if (symbol == 16) {
            repeat = 3 + TakeBits(2);
        } else {
            repeat = symbol == 17 ? 3 + TakeBits(3) : 11 + TakeBits(7);
            previous = 0;
        }
        if (stored + repeat > total)
            return INFLATE_BAD_DATA;
        while (repeat--)
            lengths[stored++] = previous;
    }
    return INFLATE_OK;
}

/* The header of a dynamic block (RFC 1951 3.2.7) into the block's tables;
   INFLATE_OK with the two widths, or the block's failure. The tables built
   so far are left to the caller to release, on every path. */
static int BuildDynamicTables(i32 *litBits, i32 *distBits)
{
    HuffEntry **tables = InflateState.tables;
    u16 lengths[MAX_LITERAL_CODES + MAX_DISTANCE_CODES];
    u32 literalCount = 257 + TakeBits(5);
    u32 distanceCount = 1 + TakeBits(5);
    u32 lengthCount = 4 + TakeBits(4);
    if (literalCount > MAX_LITERAL_CODES || distanceCount > MAX_DISTANCE_CODES)
        return INFLATE_BAD_DATA;

    u32 i = 0;
    for (; i < lengthCount; i++)
        lengths[CodeLengthOrder[i]] = (u16)TakeBits(3);
    for (; i < CODE_LENGTH_CODES; i++)
        lengths[CodeLengthOrder[i]] = 0;

    i32 tableBits = CODE_LENGTH_BITS;
    int result = BlockResult(BuildHuffTables(lengths, CODE_LENGTH_CODES, CODE_LENGTH_CODES, 0, 0,
                                             &tables[LENGTH_TABLE], &tableBits));
    if (result != INFLATE_OK)
        return result;
    /* An all-zero code-length code can describe no lengths at all. */
    if (!tables[LENGTH_TABLE])
        return INFLATE_BAD_DATA;
    result = ReadCodeLengths(tables[LENGTH_TABLE], (u32)tableBits, lengths,
                             literalCount + distanceCount);
    ReleaseTables(LENGTH_TABLE, LENGTH_TABLE + 1);
    if (result != INFLATE_OK)
        return result;

    result = BlockResult(BuildHuffTables(lengths, (u16)literalCount, SIMPLE_LITERALS, LengthBase,
                                         LengthExtra, &tables[LITERAL_TABLE], litBits));
    if (result != INFLATE_OK)
        return result;
    return BlockResult(BuildHuffTables(lengths + literalCount, (u16)distanceCount, 0, DistBase,
                                       DistExtra, &tables[DISTANCE_TABLE], distBits));
}

/* A block that sends its own codes; its tables are released however it ends. */
static int DecodeDynamicBlock(void)
{
    i32 litBits = DYN_LITERAL_BITS, distBits = DYN_DISTANCE_BITS;
    int result = BuildDynamicTables(&litBits, &distBits);
    if (result == INFLATE_OK &&
        !DecodeCompressedData(InflateState.tables[LITERAL_TABLE],
                              InflateState.tables[DISTANCE_TABLE], (u32)litBits, (u32)distBits))
        result = INFLATE_BAD_DATA;
    ReleaseTables(0, BLOCK_TABLE_COUNT);
    return result;
}

/* One block header and its body; *last gets the last-block bit. */
static int DecodeBlock(int *last)
{
    *last = (int)TakeBits(1);
    switch (TakeBits(2)) {
    case 0:
        return CopyStoredBlock();
    case 1:
        return DecodeFixedBlock();
    case 2:
        return DecodeDynamicBlock();
    default:
        return INFLATE_BAD_BLOCK;
    }
}

/* ---------------------------------------------------------------- stream */

int InflateStream(void)
{
    if (!BitMask[1])
        BuildDeflateTables();
    InflateState.windowPos = 0;
    InflateState.bitCount = 0;
    InflateState.bitBuffer = 0;
    InflateState.overrun = 0;
    InflateState.windowReach = 0;
    int last;
    do {
        int result = DecodeBlock(&last);
        if (result != INFLATE_OK)
            return result;
    } while (!last);
    FlushWindow(InflateState.windowPos);
    return INFLATE_OK;
}
