/*
 * fuzz_inflate.cpp -- arbitrary bytes as a raw deflate stream, decoded by
 * the engine (resource mode, from memory into memory) and by zlib. Whatever
 * the input, the engine must come back without touching memory it does not
 * own and hold no table that ReleaseInflateTables does not free (the fixed
 * codes' tables stay between streams); where zlib decodes the whole input
 * to the end of a stream, the engine must decode the same bytes with
 * INFLATE_OK.
 *
 * Resource mode has no output bound, so the input is capped: a deflate
 * stream yields at most 1,032 bytes per input byte (a 258-byte match per
 * two bits), and a failing one at most one more window before it stops.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "extract/stream.h"
#include "host_control.h"
#include "inflate/inflate.h"
#include "startup/state.h"

enum : size_t {
    FUZZ_MAX_INPUT = 4096,
    FUZZ_MAX_RATIO = 1032,
    FUZZ_OUTPUT_CAPACITY = FUZZ_MAX_INPUT * FUZZ_MAX_RATIO + 2 * WINDOW_SIZE,
};

static u8 Window[SLIDE_WINDOW_ALLOC], Block[IO_BLOCK_RESERVE], Staging[IO_BLOCK_RESERVE];

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static u8 *ours = (u8 *)malloc(FUZZ_OUTPUT_CAPACITY);
    static u8 *theirs = (u8 *)malloc(FUZZ_OUTPUT_CAPACITY);
    if (size > FUZZ_MAX_INPUT)
        return 0;
    if (!SlideWindow) {
        SlideWindow = Window;
        InputCursor.block = Block;
        OutputBuffer.staging = Staging;
        BuildCrcTable();
    }
    /* The window keeps the previous stream's bytes; start each input alike. */
    memset(Window, 0, sizeof Window);

    u8 *input = (u8 *)malloc(size ? size : 1); /* exact size: ASan sees any over-read */
    memcpy(input, data, size);
    int live = HostLiveAllocations();
    InputRemaining = 0;
    InputCursor.next = input;
    InputCursor.available = (u32)size;
    OutputBuffer.resourceMode = 1;
    OutputBuffer.writePos = ours;
    OutputBuffer.fill = 0;
    int result = InflateStream();
    OutputBuffer.resourceMode = 0;
    size_t produced = (size_t)(OutputBuffer.writePos - ours);
    ReleaseInflateTables(); /* the fixed codes' tables are kept between streams */
    if (produced > FUZZ_OUTPUT_CAPACITY || HostLiveAllocations() != live)
        abort();

    z_stream z;
    memset(&z, 0, sizeof z);
    inflateInit2(&z, -15);
    z.next_in = input;
    z.avail_in = (uInt)size;
    z.next_out = theirs;
    z.avail_out = (uInt)FUZZ_OUTPUT_CAPACITY;
    int zr = inflate(&z, Z_FINISH);
    if (zr == Z_STREAM_END && z.avail_in == 0) {
        if (result != INFLATE_OK || produced != z.total_out || memcmp(ours, theirs, produced))
            abort();
    }
    inflateEnd(&z);
    free(input);
    return 0;
}
