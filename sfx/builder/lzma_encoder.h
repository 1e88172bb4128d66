/*
 * lzma_encoder.h -- LZMA entries (ZIP method 14) for `sfx build --method
 * lzma`, through liblzma's raw LZMA1 encoder.
 *
 * An entry's data is the 9-byte ZIP LZMA header (the encoder's version, the
 * properties' size, the 5 properties bytes) and the stream, without an end
 * marker: the sizes are in the headers. Each file's dictionary is the one
 * chosen (--dictionary), but no larger than the file rounded up to a power
 * of two, which bounds the encoder's memory by the file and keeps the
 * stub's window (SfxHeader.lzmaWindow) as small as the entries allow.
 * liblzma is deterministic: the same bytes, level and dictionary give the
 * same stream from the same library version.
 */
#ifndef SFX_TOOL_LZMA_ENCODER_H
#define SFX_TOOL_LZMA_ENCODER_H

#include "platform/bytes.h"
#include "zip/zip_lzma.h"

#include <cstdint>
#include <functional>
#include <string>

static const uint32_t LZMA_DICTIONARY_DEFAULT = uint32_t(8) << 20;
static const uint32_t LZMA_DICTIONARY_MIN = 4096;               /* liblzma's smallest */
static const uint32_t LZMA_DICTIONARY_MAX = uint32_t(64) << 20; /* the stub's largest window */

/* The method a build gives the files it compresses: deflate, unless
   ChooseLzmaEntries was called (once, before packing starts). */
void ChooseLzmaEntries(uint32_t dictionary);
bool LzmaEntriesChosen();

/* The encoder this tool links ("liblzma 5.4.1"), or "" when it has none:
   the same version on two systems writes the same streams. */
std::string LzmaEncoderName();

/* The dictionary a file of `size` bytes is compressed with. */
uint32_t LzmaDictionaryFor(uint64_t size);

/* Method-14 data of `size` bytes at `level` (1..9, liblzma's presets) into
   `out`. Returns false when it would not be smaller than `limit` bytes. */
bool LzmaWhole(const uint8_t *data, size_t size, int level, size_t limit, Bytes &out);

/* The same for a file of `size` bytes that arrives in pieces: `read` fills
   its buffer and returns the count (0 at the end); `write` takes each piece
   of the entry's data, its header first. */
void LzmaStream(int level, uint64_t size, const std::function<size_t(uint8_t *, size_t)> &read,
                const std::function<void(const uint8_t *, size_t)> &write);

#endif
