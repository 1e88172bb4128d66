/*
 * lzma.h -- LZMA streams (ZIP method 14) from the InputCursor into the
 * OutputBuffer through a window allocated once per run.
 *
 * The window is as large as the builder says the archive's entries need
 * (SfxHeader.lzmaWindow: the largest dictionary, but never more than the
 * entry that uses it), so an archive without LZMA entries costs nothing.
 */
#ifndef SFX_LZMA_H
#define SFX_LZMA_H

#include "../platform.h"
#include "../extract/zip_records.h"

enum { LZMA_STREAM_OK = 0, LZMA_STREAM_BAD_DATA = 1, LZMA_STREAM_BAD_PROPERTIES = 2 };

#ifdef SFX_WITHOUT_LZMA
/* The build that measures the stub without the decoder (stub/stub.cmake).
   Method 14 is then no method the walker knows: its name stands for one the
   walker takes already, so the walker's test refuses 14 as any unknown
   method, and its LZMA branch, never reached, drops out. No window is ever
   needed. */
#define ZIP_METHOD_LZMA ZIP_METHOD_STORED
static inline int AllocateLzmaWindow(u32)
{
    return 1;
}
static const char LzmaWindowText[] = "";
static inline void ReleaseLzmaWindow(void) {}
static inline int DecodeLzmaStream(u32, int)
{
    return LZMA_STREAM_BAD_DATA;
}
#else

/* Allocates the window (and the probability model beside it) for entries
   that need up to `windowSize` bytes of history. Returns 1, or 0 when the
   memory is not there (nothing is then held). */
int AllocateLzmaWindow(u32 windowSize);
/* The report when it cannot: wsprintfA's format, with the KB needed. The
   failure is the system's, not the archive's: exit code 5, as for a file
   that cannot be written. */
extern const char LzmaWindowText[];
/* Frees what AllocateLzmaWindow holds; harmless when it holds nothing. */
void ReleaseLzmaWindow(void);

/* Decodes one entry's data: the 9-byte ZIP LZMA header, then the stream,
   up to `size` bytes (OUTPUT_UNBOUNDED when the size is not known). With
   `endMarker` the stream may end earlier, with its end marker; a marker
   after exactly `size` bytes is not read. A match that reaches behind the
   entry's first byte or further back than the window, a stream cut short,
   a match past `size` or a marker where none may be is LZMA_STREAM_BAD_DATA
   (what was decoded so far is in the OutputBuffer): the caller's CRC-32
   check catches it. */
int DecodeLzmaStream(u32 size, int endMarker);
#endif

#endif
