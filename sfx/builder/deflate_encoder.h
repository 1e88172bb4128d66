/*
 * deflate_encoder.h -- the raw deflate encoder behind `sfx build --level`.
 *
 * A self-extractor is built once and downloaded many times, so the default
 * spends time for size: libdeflate's near-optimal parser, which gives
 * streams a few per cent smaller than zlib's strongest level. libdeflate
 * compresses whole buffers only, so a file larger than DEFLATE_WHOLE_MAX
 * goes through zlib in slices instead (DeflateStream), which keeps the
 * memory a file takes bounded. Both encoders are deterministic: the same
 * bytes and level give the same stream on every machine, core count and
 * operating system that builds them from the same library versions.
 */
#ifndef SFX_TOOL_DEFLATE_ENCODER_H
#define SFX_TOOL_DEFLATE_ENCODER_H

#include "platform/bytes.h"

#include <cstddef>
#include <functional>

enum {
    DEFLATE_LEVEL_STORE = 0,   /* every file stored */
    DEFLATE_LEVEL_MAX = 9,     /* the strongest, and the default */
    DEFLATE_LEVEL_DEFAULT = 9, /* a self-extractor is built once and read many times */
};

/* Files up to this size are compressed whole by libdeflate: it holds the
   file and its stream at once (about twice this), per worker. */
static const size_t DEFLATE_WHOLE_MAX = size_t(8) << 20;

/* The level of the library that does the work for one of ours, 1..9; and
   the text --help shows for each of ours. */
int LibdeflateLevelFor(int level);
extern const char DeflateLevelsHelp[];

/* Raw deflate of `size` bytes at `level` (1..DEFLATE_LEVEL_MAX) into
   `out`. Returns false, leaving `out` unspecified, when the stream would
   not be smaller than the data: the entry is then better stored. */
bool DeflateWhole(const uint8_t *data, size_t size, int level, Bytes &out);

/* zlib's raw deflate at the nearest level for data that arrives in
   pieces: `read` fills its buffer and returns the count (0 at the end);
   `write` takes each piece of the stream. */
void DeflateStream(int level, const std::function<size_t(uint8_t *, size_t)> &read,
                   const std::function<void(const uint8_t *, size_t)> &write);

#endif
