/*
 * lzma.cpp -- decodes one LZMA stream (ZIP method 14) from the InputCursor
 * into the OutputBuffer, written from the published LZMA format
 * description: a binary range decoder over adaptive 11-bit probabilities,
 * literals coded with the byte before them (and, after a match, with the
 * byte the last distance points at), matches with a 12-state history of
 * what came before and the four most recent distances.
 *
 * What it does not do: decode LZMA2 or the .lzma/.xz containers, or streams
 * whose literal context (lc + lp) exceeds LZMA_MAX_LITERAL_BITS.
 *
 * Traits worth knowing:
 *  - the window is allocated once per run (AllocateLzmaWindow), with the
 *    probability model in the same block; the builder sizes it to the
 *    largest dictionary an entry needs, capped by that entry's size, so a
 *    window smaller than a stream's declared dictionary is normal. Every
 *    match is checked against what the window really holds of this entry:
 *    a distance behind the entry's first byte or further back than the
 *    window is bad data, never a read of another entry's bytes;
 *  - the window leaves for the OutputBuffer only when it is full, and at
 *    the end of the stream, so the sink sees large copies;
 *  - a well-formed stream is read exactly to its last byte. The decoder
 *    never asks for more: a byte asked for past the end of the entry's data
 *    means the stream was cut, and decoding stops at the next symbol;
 *  - no 64-bit arithmetic and no divisions in the symbol loop (the i386
 *    product has no helper for the former and the 386 is slow at the
 *    latter); positions and sizes are 32-bit, as ZIP's sizes are.
 *
 * The result is informative: a damaged stream leaves wrong or missing bytes,
 * which the caller's CRC-32 check reports.
 */
#include "lzma.h"
#include "../extract/stream.h"
#include "../startup/state.h"

/* ---------------------------------------------------------------- limits */

enum {
    PROB_BITS = 11, /* probabilities are 11-bit fractions of one */
    PROB_ONE = 1 << PROB_BITS,
    PROB_MOVE_BITS = 5, /* each decoded bit moves its probability by 1/32 of the gap */
    STATE_COUNT = 12,   /* the match history: states 0..6 follow a literal */
    LITERAL_STATES = 7,
    MAX_POS_BITS = 4, /* pb and lp at most 4: 16 position states */
    POS_STATES = 1 << MAX_POS_BITS,
    MATCH_MIN = 2, /* the shortest match; lengths are coded from it */
    LEN_LOW_BITS = 3,
    LEN_MID_BITS = 3,
    LEN_HIGH_BITS = 8,
    LEN_LOW_COUNT = 1 << LEN_LOW_BITS,
    LEN_MID_COUNT = 1 << LEN_MID_BITS,
    LEN_STATES = 4, /* distance slots are coded in the context of min(length - 2, 3) */
    SLOT_BITS = 6,
    FIRST_MODELLED_SLOT = 4, /* slots below are the distance itself */
    END_MODELLED_SLOT = 14,  /* from this slot on, the middle bits are direct bits */
    MODELLED_DISTANCES = 128,
    ALIGN_BITS = 4, /* the low bits of a long distance have a model of their own */
    LITERAL_CODER_SIZE = 0x300,
    PROPERTY_BYTE_LIMIT = 9 * 5 * 5, /* (pb * 5 + lp) * 9 + lc, each within its range */
};
enum : u32 {
    RANGE_TOP = 1u << 24,             /* the range is kept at least this wide */
    END_MARKER_DISTANCE = 0xFFFFFFFF, /* a match with this distance ends the stream */
    INITIAL_RANGE = 0xFFFFFFFF,
};

/* ---------------------------------------------------------------- records */

struct LengthModel {
    u16 choice;  /* 0: length 2..9 */
    u16 choice2; /* 0: length 10..17, 1: 18..273 */
    u16 low[POS_STATES][LEN_LOW_COUNT];
    u16 mid[POS_STATES][LEN_MID_COUNT];
    u16 high[1 << LEN_HIGH_BITS];
};

/* Every probability of a stream; all start at one half. Only the first
   LITERAL_CODER_SIZE << (lc + lp) literal probabilities are in use. Trees
   are indexed from 1, as the bits decoded so far with a leading 1. */
struct LzmaModel {
    u16 isMatch[STATE_COUNT][POS_STATES];
    u16 isRep[STATE_COUNT];
    u16 isRepG0[STATE_COUNT];
    u16 isRepG1[STATE_COUNT];
    u16 isRepG2[STATE_COUNT];
    u16 isRep0Long[STATE_COUNT][POS_STATES];
    u16 slot[LEN_STATES][1 << SLOT_BITS];
    /* Reverse trees of the slots 4..13, each at (its base distance - slot):
       index 1 of slot 4 up to index 114 of slot 13. */
    u16 special[1 + MODELLED_DISTANCES - END_MODELLED_SLOT];
    u16 align[1 << ALIGN_BITS];
    LengthModel matchLength;
    LengthModel repLength;
    u16 literal[LITERAL_CODER_SIZE << LZMA_MAX_LITERAL_BITS];
};

struct RangeDecoder {
    u32 range;       /* at least RANGE_TOP between symbols' bits */
    u32 code;        /* the stream's bits within the range: code < range */
    const u8 *in;    /* next input byte, running ahead of InputCursor.next */
    const u8 *inEnd; /* end of the bytes the cursor's block holds */
    int cut;         /* 1 once a byte was asked for past the end of the data */
};

/* The window of this run, as the walker allocated it. */
struct LzmaWindowRecord {
    LzmaModel *model; /* the block's start; the window follows it. Null when none */
    u8 *bytes;
    u32 size; /* 0..LZMA_MAX_WINDOW */
};
static LzmaWindowRecord LzmaWindow;

/* Plain text: the message catalogue has no entry for it. */
const char LzmaWindowText[] = "Not enough memory to unzip: %lu KB needed.";

/* ---------------------------------------------------------------- window */

int AllocateLzmaWindow(u32 windowSize)
{
    ReleaseLzmaWindow();
    if (windowSize > LZMA_MAX_WINDOW)
        return 0;
    /* Not zero-filled: every byte is written before it is read, and the
       system need not touch a large block's pages up front. */
    u8 *block = (u8 *)GlobalAlloc(GMEM_FIXED, sizeof(LzmaModel) + windowSize);
    if (!block)
        return 0;
    LzmaWindow.model = (LzmaModel *)block;
    LzmaWindow.bytes = block + sizeof(LzmaModel);
    LzmaWindow.size = windowSize;
    return 1;
}

/* GlobalFree takes a null block and does nothing; without a model the
   decoder looks at nothing else of the record. */
void ReleaseLzmaWindow(void)
{
    GlobalFree((HGLOBAL)LzmaWindow.model);
    LzmaWindow.model = 0;
}

/* ---------------------------------------------------------------- range decoder */

/* The next byte once the cursor's block is used up: the block is refilled;
   past the end of the entry's data the stream was cut, and 0 stands in. */
SFX_NOINLINE static u32 RefillRangeInput(RangeDecoder *rc)
{
    InputCursor.available = 0;
    if (RefillInput() == 0) {
        rc->cut = 1;
        return 0;
    }
    rc->in = InputCursor.next;
    rc->inEnd = rc->in + InputCursor.available;
    return *rc->in++;
}

static inline u32 NextRangeByte(RangeDecoder *rc)
{
    if (rc->in == rc->inEnd)
        return RefillRangeInput(rc);
    return *rc->in++;
}

static inline void NormalizeRange(RangeDecoder *rc)
{
    if (rc->range < RANGE_TOP) {
        rc->range <<= 8;
        rc->code = (rc->code << 8) | NextRangeByte(rc);
    }
}

/* One bit under the probability *prob (of a 0), which learns from it. */
static inline u32 DecodeBit(RangeDecoder *rc, u16 *prob)
{
    u32 p = *prob;
    u32 bound = (rc->range >> PROB_BITS) * p;
    u32 bit;
    if (rc->code < bound) {
        rc->range = bound;
        *prob = (u16)(p + ((PROB_ONE - p) >> PROB_MOVE_BITS));
        bit = 0;
    } else {
        rc->range -= bound;
        rc->code -= bound;
        *prob = (u16)(p - (p >> PROB_MOVE_BITS));
        bit = 1;
    }
    NormalizeRange(rc);
    return bit;
}

/* `bits` bits, most significant first, through a tree of probabilities. */
static u32 DecodeTree(RangeDecoder *rc, u16 *probs, u32 bits)
{
    u32 m = 1;
    for (u32 i = 0; i < bits; i++)
        m = (m << 1) | DecodeBit(rc, probs + m);
    return m - (1u << bits);
}

/* `bits` bits, least significant first, through a tree of probabilities. */
SFX_NOINLINE static u32 DecodeReverseTree(RangeDecoder *rc, u16 *probs, u32 bits)
{
    u32 m = 1, value = 0;
    for (u32 i = 0; i < bits; i++) {
        u32 bit = DecodeBit(rc, probs + m);
        m = (m << 1) | bit;
        value |= bit << i;
    }
    return value;
}

/* `bits` (at least 1) bits of even probability, most significant first. */
static u32 DecodeDirectBits(RangeDecoder *rc, u32 bits)
{
    u32 value = 0;
    do {
        rc->range >>= 1;
        u32 bit = rc->code >= rc->range;
        if (bit)
            rc->code -= rc->range;
        value = (value << 1) | bit;
        NormalizeRange(rc);
    } while (--bits);
    return value;
}

/* ---------------------------------------------------------------- symbols */

/* A match length less MATCH_MIN: 0..271. */
static u32 DecodeLength(RangeDecoder *rc, LengthModel *m, u32 posState)
{
    if (!DecodeBit(rc, &m->choice))
        return DecodeTree(rc, m->low[posState], LEN_LOW_BITS);
    if (!DecodeBit(rc, &m->choice2))
        return LEN_LOW_COUNT + DecodeTree(rc, m->mid[posState], LEN_MID_BITS);
    return LEN_LOW_COUNT + LEN_MID_COUNT + DecodeTree(rc, m->high, LEN_HIGH_BITS);
}

/* A match distance less one, for a length of `length` + MATCH_MIN;
   END_MARKER_DISTANCE is the end marker. */
static u32 DecodeDistance(RangeDecoder *rc, LzmaModel *model, u32 length)
{
    u32 lenState = length < LEN_STATES - 1 ? length : LEN_STATES - 1;
    u32 slot = DecodeTree(rc, model->slot[lenState], SLOT_BITS);
    if (slot < FIRST_MODELLED_SLOT)
        return slot;
    u32 directBits = (slot >> 1) - 1;
    u32 distance = (2 | (slot & 1)) << directBits;
    if (slot < END_MODELLED_SLOT)
        return distance + DecodeReverseTree(rc, model->special + distance - slot, directBits);
    distance += DecodeDirectBits(rc, directBits - ALIGN_BITS) << ALIGN_BITS;
    return distance + DecodeReverseTree(rc, model->align, ALIGN_BITS);
}

/* A literal byte in the context of the byte before it; after a match (state
   7 and up), also of the byte at the last distance, bit by bit for as long
   as the two agree. */
static u32 DecodeLiteral(RangeDecoder *rc, u16 *probs, u32 state, u32 matchByte)
{
    u32 symbol = 1;
    if (state >= LITERAL_STATES) {
        do {
            u32 matchBit = (matchByte >> 7) & 1;
            matchByte <<= 1;
            u32 bit = DecodeBit(rc, probs + ((1 + matchBit) << 8) + symbol);
            symbol = (symbol << 1) | bit;
            if (matchBit != bit)
                break;
        } while (symbol < 0x100);
    }
    while (symbol < 0x100)
        symbol = (symbol << 1) | DecodeBit(rc, probs + symbol);
    return symbol & 0xFF;
}

/* ---------------------------------------------------------------- stream */

/* Where a stream stands: the window position and how much of the window
   holds this stream's bytes. */
struct LzmaCursor {
    u32 pos;   /* next write position in the window, 0..size - 1 */
    u32 reach; /* 0, or the window's size once it wrapped */
};

static inline void PutByte(LzmaCursor *at, u32 byte)
{
    LzmaWindow.bytes[at->pos++] = (u8)byte;
    if (at->pos == LzmaWindow.size) {
        PutOutputBytes(LzmaWindow.bytes, at->pos);
        at->pos = 0;
        at->reach = LzmaWindow.size;
    }
}

/* The window position `distance` + 1 bytes back, which the caller has
   checked lies in the window. */
static u32 PositionBack(const LzmaCursor *at, u32 distance)
{
    return at->pos > distance ? at->pos - distance - 1 : at->pos + LzmaWindow.size - distance - 1;
}

/* Copies `length` bytes from `distance` + 1 bytes back. A match that
   neither wraps nor fills the window (nearly all) goes byte by byte
   without the checks; bytes it writes may be its own source, as LZMA
   means them to be. */
static void CopyMatch(LzmaCursor *at, u32 distance, u32 length)
{
    u32 size = LzmaWindow.size;
    u32 from = PositionBack(at, distance);
    while (length--) {
        PutByte(at, LzmaWindow.bytes[from]);
        if (++from == size)
            from = 0;
    }
}

/* The stream's literal and position settings, from the properties byte. */
struct LzmaSettings {
    u32 lc, lpMask, pbMask;
};

/* Reads the 9-byte ZIP LZMA header; 0 when its properties are refused. */
static int ReadLzmaHeader(RangeDecoder *rc, LzmaSettings *settings_out)
{
    u8 header[ZIP_LZMA_HEADER_SIZE];
    for (u32 i = 0; i < ZIP_LZMA_HEADER_SIZE; i++)
        header[i] = (u8)NextRangeByte(rc);
    /* header[0..1]: the encoder's version, of no concern. The properties
       byte is (pb * 5 + lp) * 9 + lc, taken apart by subtraction: it is
       read once per entry, and the loops are smaller than divisions. */
    u32 lc = header[4], lp = 0, pb = 0;
    if (header[2] != LZMA_PROPERTIES_SIZE || header[3] != 0 || lc >= PROPERTY_BYTE_LIMIT)
        return 0;
    for (; lc >= 9 * 5; lc -= 9 * 5)
        pb++;
    for (; lc >= 9; lc -= 9)
        lp++;
    if (lc + lp > LZMA_MAX_LITERAL_BITS)
        return 0;
    settings_out->lc = lc;
    settings_out->lpMask = (1u << lp) - 1;
    settings_out->pbMask = (1u << pb) - 1;
    /* Every probability in use starts at one half. */
    u16 *prob = (u16 *)LzmaWindow.model;
    u32 count = (u32)(sizeof(LzmaModel) - sizeof LzmaWindow.model->literal) / 2 +
                (LITERAL_CODER_SIZE << (lc + lp));
    while (count--)
        *prob++ = PROB_ONE / 2;
    return 1;
}

int DecodeLzmaStream(u32 size, int endMarker)
{
    RangeDecoder rc;
    rc.in = InputCursor.next;
    rc.inEnd = rc.in + InputCursor.available;
    rc.cut = 0;
    LzmaSettings settings;
    if (!LzmaWindow.model)
        return LZMA_STREAM_BAD_DATA;
    if (!ReadLzmaHeader(&rc, &settings))
        return LZMA_STREAM_BAD_PROPERTIES;
    int result = LZMA_STREAM_BAD_DATA;
    /* The encoder's first byte is always 0; the next four start the code. */
    rc.range = INITIAL_RANGE;
    u32 first = NextRangeByte(&rc);
    rc.code = 0;
    for (int i = 0; i < 4; i++)
        rc.code = (rc.code << 8) | NextRangeByte(&rc);

    LzmaModel *model = LzmaWindow.model;
    LzmaCursor at = {0, 0};
    u32 state = 0, total = 0;
    u32 rep0 = 0, rep1 = 0, rep2 = 0, rep3 = 0;
    if (first == 0 && rc.code != INITIAL_RANGE && LzmaWindow.size > 0) {
        u32 limit = size;
        while (!rc.cut) {
            if (total == limit) { /* an end marker that may follow is not read */
                result = LZMA_STREAM_OK;
                break;
            }
            u32 posState = total & settings.pbMask;
            if (!DecodeBit(&rc, &model->isMatch[state][posState])) {
                u32 previous = at.pos | at.reach ? LzmaWindow.bytes[PositionBack(&at, 0)] : 0;
                u16 *probs = model->literal +
                             LITERAL_CODER_SIZE * (((total & settings.lpMask) << settings.lc) +
                                                   (previous >> (8 - settings.lc)));
                u32 matchByte = 0;
                if (state >= LITERAL_STATES) /* rep0 was checked when its match was made */
                    matchByte = LzmaWindow.bytes[PositionBack(&at, rep0)];
                PutByte(&at, DecodeLiteral(&rc, probs, state, matchByte));
                state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
                total++;
                continue;
            }
            u32 length;
            if (!DecodeBit(&rc, &model->isRep[state])) {
                rep3 = rep2;
                rep2 = rep1;
                rep1 = rep0;
                length = DecodeLength(&rc, &model->matchLength, posState);
                state = state < LITERAL_STATES ? 7 : 10;
                rep0 = DecodeDistance(&rc, model, length);
                if (rep0 == END_MARKER_DISTANCE) {
                    result = endMarker ? LZMA_STREAM_OK : LZMA_STREAM_BAD_DATA;
                    break;
                }
            } else if (!DecodeBit(&rc, &model->isRepG0[state])) {
                if (!DecodeBit(&rc, &model->isRep0Long[state][posState])) {
                    /* one byte from the last distance: a length of 1 once
                       MATCH_MIN is added below */
                    state = state < LITERAL_STATES ? 9 : 11;
                    length = (u32)(1 - MATCH_MIN);
                } else {
                    length = DecodeLength(&rc, &model->repLength, posState);
                    state = state < LITERAL_STATES ? 8 : 11;
                }
            } else {
                u32 distance;
                if (!DecodeBit(&rc, &model->isRepG1[state])) {
                    distance = rep1;
                } else {
                    if (!DecodeBit(&rc, &model->isRepG2[state])) {
                        distance = rep2;
                    } else {
                        distance = rep3;
                        rep3 = rep2;
                    }
                    rep2 = rep1;
                }
                rep1 = rep0;
                rep0 = distance;
                length = DecodeLength(&rc, &model->repLength, posState);
                state = state < LITERAL_STATES ? 8 : 11;
            }
            length += MATCH_MIN;
            /* the bytes of this stream the window holds: those before pos,
               or all of it once it wrapped */
            if (rep0 >= (at.reach ? at.reach : at.pos) || length > limit - total)
                break;
            CopyMatch(&at, rep0, length);
            total += length;
        }
    }
    if (rc.cut)
        result = LZMA_STREAM_BAD_DATA;
    PutOutputBytes(LzmaWindow.bytes, at.pos);
    InputCursor.next = (u8 *)rc.in;
    InputCursor.available = (u32)(rc.inEnd - rc.in);
    return result;
}
