/*
 * inflate.h -- raw deflate (RFC 1951) from the InputCursor into the
 * OutputBuffer through the 32 KiB SlideWindow, and its Huffman table builder.
 */
#ifndef SFX_INFLATE_H
#define SFX_INFLATE_H

#include "../platform.h"

enum {
    WINDOW_SIZE = 32768,
    SLIDE_WINDOW_ALLOC = 32776, /* bytes allocated for SlideWindow at start-up */
};

enum { INFLATE_OK = 0, INFLATE_BAD_DATA = 1, INFLATE_BAD_BLOCK = 2 };
enum { HUFF_COMPLETE = 0, HUFF_INCOMPLETE = 1, HUFF_OVERSUBSCRIBED = 2 };

/* HuffEntry.op values besides extra-bit counts 0..13. */
enum {
    HUFF_END_BLOCK = 15,
    HUFF_LITERAL = 16,
    HUFF_LINK = 17, /* 17..32: link to a sub-table indexed by (op - 16) bits */
    HUFF_INVALID = 99,
};

struct HuffEntry {
    u8 op;
    u8 bits;
    union {
        u16 value;
        HuffEntry *subtable;
    };
};

extern u8 *SlideWindow; /* SLIDE_WINDOW_ALLOC bytes, zero-filled at start-up */
extern u16 inputByte;   /* where NextInputByte delivers each byte the engine asks for */

extern const u8 CodeLengthOrder[19];
/* Built by BuildDeflateTables, which InflateStream calls when they are not
   yet there; whoever reads them before that calls it first. */
extern u16 BitMask[17];
extern u16 LengthBase[31], LengthExtra[31];
extern u16 DistBase[30], DistExtra[30];
void BuildDeflateTables(void);

int InflateStream(void);
/* Releases every table the engine holds: a block's tables left by an
   unwind, and the fixed ones. Called when a run unwinds and at clean-up. */
void ReleaseInflateTables(void);
int BuildHuffTables(const u16 *lengths, u16 n, u16 s, const u16 *base, const u16 *extra,
                    HuffEntry **table_out, i32 *bits_inout);
int FreeHuffTables(HuffEntry *table);

#endif
