/*
 * bench_inflate.cpp -- decode throughput of the stub's inflate engine with
 * its CRC-32, against zlib (inflate + crc32) and libdeflate
 * (libdeflate_deflate_decompress + libdeflate_crc32).
 *
 * The corpus is deterministic for a given machine: the regular files under
 * /usr/share and /usr/lib, in sorted path order, read until 100 MB (or
 * --mb N). It is cut into chunks of 1 MiB, each compressed on its own as a
 * raw deflate stream with zlib level 6, much as an archiver stores files.
 * Every decoder then decodes every chunk into memory and checksums it; the
 * CRCs are compared with the corpus's own. Each repetition times the three
 * decoders one after the other in thread CPU time; the median of the
 * repetitions is reported.
 *
 * Our engine runs exactly as the stub decodes a resource: the InputCursor
 * points at the compressed bytes (nothing left to read from a file), the
 * OutputBuffer is in resource mode and points at the output memory; UpdateCrc
 * then runs over the decoded chunk.
 *
 * Run (optimised build):
 *   cmake --preset release -B build/release && cmake --build build/release --target bench_inflate
 *   build/release/bench/bench_inflate [--mb 100] [--reps 5] [--chunk-kb 1024]
 */
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "corpus.h"
#include "extract/stream.h"
#include "inflate/inflate.h"
#include "startup/state.h"

struct Chunk {
    size_t offset, size; /* within the corpus */
    Bytes compressed;
    uint32_t crc;
};

static Bytes RawDeflate(const unsigned char *data, size_t size, int level)
{
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, (uLong)size) + 16);
    z.next_in = const_cast<unsigned char *>(data);
    z.avail_in = (uInt)size;
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

/* ---------------------------------------------------------------- decoders */

static uint32_t DecodeOurs(const Chunk &c, unsigned char *out)
{
    InputRemaining = 0;
    InputCursor.next = const_cast<u8 *>(c.compressed.data());
    InputCursor.available = (u32)c.compressed.size();
    OutputBuffer.resourceMode = 1;
    OutputBuffer.writePos = out;
    OutputBuffer.fill = 0;
    InflateStream();
    OutputBuffer.resourceMode = 0;
    CrcValue = 0xFFFFFFFF;
    UpdateCrc(out, (u32)(OutputBuffer.writePos - out));
    return ~CrcValue;
}

static uint32_t DecodeZlib(z_stream *z, const Chunk &c, unsigned char *out)
{
    inflateReset(z);
    z->next_in = const_cast<unsigned char *>(c.compressed.data());
    z->avail_in = (uInt)c.compressed.size();
    z->next_out = out;
    z->avail_out = (uInt)c.size;
    inflate(z, Z_FINISH);
    return (uint32_t)crc32(0, out, (uInt)(c.size - z->avail_out));
}

static uint32_t DecodeLibdeflate(libdeflate_decompressor *d, const Chunk &c, unsigned char *out)
{
    size_t produced = 0;
    libdeflate_deflate_decompress(d, c.compressed.data(), c.compressed.size(), out, c.size,
                                  &produced);
    return libdeflate_crc32(0, out, produced);
}

/* The thread's CPU time: on a shared machine it is far steadier than the
   wall clock, and the decoders neither sleep nor wait. */
static double CpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

/* ---------------------------------------------------------------- main */

int main(int argc, char **argv)
{
    size_t megabytes = 100, chunkKb = 1024;
    int reps = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--mb"))
            megabytes = strtoul(argv[i + 1], nullptr, 10);
        else if (!strcmp(argv[i], "--reps"))
            reps = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--chunk-kb"))
            chunkKb = strtoul(argv[i + 1], nullptr, 10);
    }

    static u8 window[SLIDE_WINDOW_ALLOC], block[IO_BLOCK_RESERVE], staging[IO_BLOCK_RESERVE];
    SlideWindow = window;
    InputCursor.block = block;
    OutputBuffer.staging = staging;
    BuildCrcTable();

    Bytes corpus = ReadCorpus({"/usr/share", "/usr/lib"}, megabytes * 1000000);
    std::vector<Chunk> chunks;
    size_t compressedTotal = 0;
    for (size_t off = 0; off < corpus.size(); off += chunkKb * 1024) {
        Chunk c;
        c.offset = off;
        c.size = std::min(chunkKb * 1024, corpus.size() - off);
        c.compressed = RawDeflate(corpus.data() + off, c.size, 6);
        c.crc = (uint32_t)crc32(0, corpus.data() + off, (uInt)c.size);
        compressedTotal += c.compressed.size();
        chunks.push_back(std::move(c));
    }
    printf("corpus %zu bytes in %zu chunks, compressed to %zu bytes (%.1f%%)\n", corpus.size(),
           chunks.size(), compressedTotal, 100.0 * compressedTotal / (double)corpus.size());

    Bytes out(chunkKb * 1024 + WINDOW_SIZE);
    z_stream z{};
    inflateInit2(&z, -15);
    libdeflate_decompressor *ld = libdeflate_alloc_decompressor();
    const char *names[3] = {"ours (inflate+crc)", "zlib (inflate+crc32)", "libdeflate"};
    std::vector<double> seconds[3];
    int mismatches = 0;
    for (int rep = 0; rep < reps; rep++) {
        for (int which = 0; which < 3; which++) {
            double start = CpuSeconds();
            for (const Chunk &c : chunks) {
                uint32_t crc = which == 0   ? DecodeOurs(c, out.data())
                               : which == 1 ? DecodeZlib(&z, c, out.data())
                                            : DecodeLibdeflate(ld, c, out.data());
                if (crc != c.crc)
                    mismatches++;
            }
            seconds[which].push_back(CpuSeconds() - start);
        }
    }
    inflateEnd(&z);
    libdeflate_free_decompressor(ld);

    double median[3];
    for (int which = 0; which < 3; which++) {
        std::sort(seconds[which].begin(), seconds[which].end());
        median[which] = seconds[which][seconds[which].size() / 2];
        printf("%-22s %8.1f MB/s  (median of %d, %.3f s)\n", names[which],
               (double)corpus.size() / median[which] / 1e6, reps, median[which]);
    }
    printf("ours / zlib       = %.2fx\n", median[1] / median[0]);
    printf("ours / libdeflate = %.2fx\n", median[2] / median[0]);
    if (mismatches) {
        printf("CRC MISMATCHES: %d\n", mismatches);
        return 1;
    }
    return 0;
}
