/*
 * deflate_encoder.cpp -- libdeflate for whole files, zlib for the large
 * ones that arrive in slices.
 *
 * A libdeflate compressor allocates its match finder once (several
 * hundred KiB at the near-optimal levels), so each thread keeps one for
 * the level it last used; compressors are never shared between threads.
 */
#include "builder/deflate_encoder.h"

#include <cstring>
#include <libdeflate.h>
#include <memory>
#include <vector>
#include <zlib.h>

enum {
    ZLIB_RAW_WINDOW_BITS = -15, /* negative: raw deflate, no zlib wrapper */
    ZLIB_MEMORY_LEVEL = 9,
    STREAM_SLICE_SIZE = 1 << 20, /* read and deflated at a time */
};

/* Ours 1..9 to libdeflate's 1..12: its 10 to 12 are the near-optimal
   parser with more passes, where most of the gain over zlib lies. */
static const int LIBDEFLATE_LEVELS[DEFLATE_LEVEL_MAX + 1] = {0, 1, 2, 4, 5, 6, 8, 10, 11, 12};

const char DeflateLevelsHelp[] =
    "Compression levels (--level):\n"
    "  0    store every file\n"
    "  1-3  fast greedy or lazy matching, larger than zip -6\n"
    "  4-6  lazy matching; 6 is about as small as zip -9, and faster\n"
    "  7-9  near-optimal parsing, a few per cent smaller than zip -9;\n"
    "       9 (the default) is the smallest and about twice zip -9's time\n"
    "  Files over 8 MiB are deflated by zlib at the same level number.\n\n";

int LibdeflateLevelFor(int level)
{
    return LIBDEFLATE_LEVELS[level];
}

namespace
{
struct CompressorRelease {
    void operator()(libdeflate_compressor *compressor) const
    {
        libdeflate_free_compressor(compressor);
    }
};
struct ThreadCompressor {
    int level = -1;
    std::unique_ptr<libdeflate_compressor, CompressorRelease> compressor;
};
thread_local ThreadCompressor ThisThreadsCompressor;
} // namespace

static libdeflate_compressor *CompressorFor(int level)
{
    ThreadCompressor &kept = ThisThreadsCompressor;
    if (kept.level != level || !kept.compressor) {
        kept.compressor.reset(libdeflate_alloc_compressor(LibdeflateLevelFor(level)));
        kept.level = level;
        if (!kept.compressor)
            Fail("out of memory for the deflate encoder");
    }
    return kept.compressor.get();
}

bool DeflateWhole(const uint8_t *data, size_t size, int level, Bytes &out)
{
    if (size == 0)
        return false;
    /* a stream that reaches the data's size is of no use: stored wins */
    out.resize(size - 1);
    size_t made =
        libdeflate_deflate_compress(CompressorFor(level), data, size, out.data(), out.size());
    if (made == 0)
        return false;
    out.resize(made);
    return true;
}

void DeflateStream(int level, const std::function<size_t(uint8_t *, size_t)> &read,
                   const std::function<void(const uint8_t *, size_t)> &write)
{
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (deflateInit2(&stream, level, Z_DEFLATED, ZLIB_RAW_WINDOW_BITS, ZLIB_MEMORY_LEVEL,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        Fail("zlib could not start a deflate stream");
    std::vector<uint8_t> slice(STREAM_SLICE_SIZE), piece(STREAM_SLICE_SIZE);
    int result = Z_OK;
    try {
        while (result != Z_STREAM_END) {
            size_t got = read(slice.data(), slice.size());
            stream.next_in = slice.data();
            stream.avail_in = uInt(got);
            int flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
            do {
                stream.next_out = piece.data();
                stream.avail_out = uInt(piece.size());
                result = deflate(&stream, flush);
                if (result == Z_STREAM_ERROR)
                    Fail("zlib could not deflate a file");
                write(piece.data(), piece.size() - stream.avail_out);
            } while (stream.avail_out == 0 && result != Z_STREAM_END);
        }
    } catch (...) {
        deflateEnd(&stream);
        throw;
    }
    deflateEnd(&stream);
}
