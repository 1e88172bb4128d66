/*
 * zip_lzma.h -- what the tool must know of an LZMA entry (ZIP method 14)
 * without decoding it: whether the stub can decode its stream, and how
 * much history (the stub's window) the stream needs.
 */
#ifndef SFX_TOOL_ZIP_LZMA_H
#define SFX_TOOL_ZIP_LZMA_H

#include "zip/zip_archive.h"

#include <cstdint>
#include <string>

/* The history an LZMA entry's stream needs, from its 9-byte header: its
   dictionary, capped at the entry's size. An entry whose header cannot be
   read (encrypted) needs its whole size, up to the stub's largest window. */
uint32_t LzmaWindowOf(const uint8_t *header, size_t available, uint64_t uncompressedSize);

/* Why the stub cannot decode the stream of this 9-byte header, or "". */
std::string LzmaHeaderProblem(const uint8_t *header, size_t available);

/* SfxHeader.lzmaWindow of an archive: the largest of its entries'. */
uint32_t LzmaWindowFor(const ZipArchive &archive);

#endif
