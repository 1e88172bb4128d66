/*
 * fuzz_lzma.cpp -- arbitrary bytes as a ZIP LZMA entry's data, decoded by
 * the stub's LZMA decoder (resource mode, from memory into memory) and by
 * liblzma. The first three bytes choose the run: byte 0 bit 0 lets the
 * stream end with its end marker, bit 1 gives a window larger than the
 * entry, else bits 2-5 a window of 1 + n * 4,096 bytes; bits 6-7 and bytes
 * 1-2 give the entry's size (below FUZZ_MAX_OUTPUT). Whatever the input, the
 * decoder must come back without touching memory it does not own, write
 * no more than the size, and give its window back; where liblzma decodes
 * the whole size and the window holds the stream's dictionary, the decoder
 * must give the same bytes with LZMA_STREAM_OK.
 */
#include <lzma.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "extract/stream.h"
#include "host_control.h"
#include "lzma/lzma.h"
#include "startup/state.h"

enum : size_t {
    FUZZ_MAX_INPUT = 4096,
    FUZZ_MAX_OUTPUT = 1 << 18,
    FUZZ_RUN_BYTES = 3, /* the run's settings, in front of the entry's data */
};

static u8 Block[IO_BLOCK_RESERVE], Staging[IO_BLOCK_RESERVE];

/* liblzma's reading of the entry: 1 when it decoded exactly `size` bytes. */
static int ReferenceDecode(const u8 *entry, size_t n, size_t size, int endMarker, u8 *out)
{
    /* liblzma sees the properties only: the size in front of them, which
       the stub checks, is checked here so that both read the same entries. */
    if (n < ZIP_LZMA_HEADER_SIZE || entry[2] != LZMA_PROPERTIES_SIZE || entry[3] != 0)
        return 0;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, entry + 4, LZMA_PROPERTIES_SIZE) != LZMA_OK)
        return 0;
    lzma_options_lzma *options = (lzma_options_lzma *)filters[0].options;
    options->ext_flags = endMarker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    /* liblzma allocates the whole dictionary the header asks for, up to
       4 GiB; a dictionary as large as the output decodes the same bytes. */
    if (options->dict_size > size && options->dict_size > LZMA_DICT_SIZE_MIN)
        options->dict_size = size > LZMA_DICT_SIZE_MIN ? (uint32_t)size : LZMA_DICT_SIZE_MIN;
    lzma_set_ext_size(*options, (uint64_t)size);
    size_t inPos = ZIP_LZMA_HEADER_SIZE, outPos = 0;
    lzma_ret r = lzma_raw_buffer_decode(filters, nullptr, entry, &inPos, n, out, &outPos, size);
    free(options);
    return r == LZMA_OK && outPos == size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static u8 *ours = (u8 *)malloc(FUZZ_MAX_OUTPUT + OUTPUT_BLOCK_SIZE);
    static u8 *theirs = (u8 *)malloc(FUZZ_MAX_OUTPUT + 1);
    if (size < FUZZ_RUN_BYTES || size > FUZZ_MAX_INPUT)
        return 0;
    if (!InputCursor.block) {
        InputCursor.block = Block;
        OutputBuffer.staging = Staging;
        BuildCrcTable();
    }
    u32 entrySize = (u32)(data[0] >> 6) << 16 | (u32)data[2] << 8 | data[1];
    int endMarker = data[0] & 1;
    u32 window = (data[0] & 2) ? entrySize + 1 : 1u + ((u32)(data[0] >> 2 & 15) << 12);
    size_t n = size - FUZZ_RUN_BYTES;
    u8 *input = (u8 *)malloc(n ? n : 1); /* exact size: ASan sees any over-read */
    memcpy(input, data + FUZZ_RUN_BYTES, n);

    int live = HostLiveAllocations();
    if (!AllocateLzmaWindow(window))
        abort();
    InputRemaining = 0;
    InputCursor.next = input;
    InputCursor.available = (u32)n;
    OutputBuffer.resourceMode = 1;
    OutputBuffer.writePos = ours;
    OutputBuffer.fill = 0;
    int result = DecodeLzmaStream(entrySize, endMarker);
    OutputBuffer.resourceMode = 0;
    size_t produced = (size_t)(OutputBuffer.writePos - ours);
    ReleaseLzmaWindow();
    if (produced > entrySize || HostLiveAllocations() != live)
        abort();

    u32 dictionary = n >= ZIP_LZMA_HEADER_SIZE ? (u32)input[5] | (u32)input[6] << 8 |
                                                     (u32)input[7] << 16 | (u32)input[8] << 24
                                               : 0;
    if ((window >= dictionary || window > entrySize) &&
        ReferenceDecode(input, n, entrySize, endMarker, theirs)) {
        if (result != LZMA_STREAM_OK || produced != entrySize || memcmp(ours, theirs, produced))
            abort();
    }
    free(input);
    return 0;
}
