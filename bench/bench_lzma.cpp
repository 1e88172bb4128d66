/*
 * bench_lzma.cpp -- decode speed of the stub's LZMA decoder against
 * liblzma's raw LZMA1 decoder, on the same streams.
 *
 * The corpus is the files named on the command line (folders walked, in
 * sorted path order), up to --mb megabytes. It is cut into chunks of
 * --chunk-mb MiB, each compressed on its own by liblzma at preset 6 with a
 * dictionary of the chunk's size and no end marker, as `sfx build --method
 * lzma` makes an entry. Both decoders then decode every chunk from memory
 * into memory; ours as the stub decodes an entry's data (the InputCursor on
 * the compressed bytes, the OutputBuffer in resource mode), with its window
 * allocated once for the run; the output is compared with the corpus.
 * Each repetition times the two one after the other in thread CPU time; the
 * median of the repetitions and of their ratios is reported.
 *
 * Run (optimised build):
 *   cmake --build build/release --target bench_lzma
 *   build/release/bench/bench_lzma [--mb 100] [--reps 5] [--chunk-mb 8] PATH...
 */
#include <lzma.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "corpus.h"
#include "extract/stream.h"
#include "lzma/lzma.h"
#include "startup/state.h"

struct Chunk {
    size_t offset, size;
    Bytes packed; /* the ZIP LZMA header and the stream */
};

static lzma_options_lzma OptionsFor(size_t size)
{
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    options.dict_size = (uint32_t)std::max<size_t>(size, 4096);
    options.ext_flags = 0;
    return options;
}

static Bytes Compress(const unsigned char *data, size_t size)
{
    lzma_options_lzma options = OptionsFor(size);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    uint32_t d = options.dict_size;
    Bytes out = {5,
                 4,
                 5,
                 0,
                 (unsigned char)((options.pb * 5 + options.lp) * 9 + options.lc),
                 (unsigned char)d,
                 (unsigned char)(d >> 8),
                 (unsigned char)(d >> 16),
                 (unsigned char)(d >> 24)};
    size_t at = out.size();
    out.resize(size + size / 2 + 4096);
    if (lzma_raw_buffer_encode(filters, nullptr, data, size, out.data(), &at, out.size()) !=
        LZMA_OK) {
        fprintf(stderr, "liblzma could not compress a chunk\n");
        exit(1);
    }
    out.resize(at);
    return out;
}

static size_t DecodeOurs(const Chunk &c, unsigned char *out)
{
    InputRemaining = 0;
    InputCursor.next = const_cast<u8 *>(c.packed.data());
    InputCursor.available = (u32)c.packed.size();
    OutputBuffer.resourceMode = 1;
    OutputBuffer.writePos = out;
    OutputBuffer.fill = 0;
    DecodeLzmaStream((u32)c.size, 0);
    OutputBuffer.resourceMode = 0;
    return (size_t)(OutputBuffer.writePos - out);
}

static size_t DecodeLiblzma(const Chunk &c, unsigned char *out)
{
    lzma_options_lzma options = OptionsFor(c.size);
    lzma_set_ext_size(options, (uint64_t)c.size);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    size_t inPos = ZIP_LZMA_HEADER_SIZE, outPos = 0;
    lzma_raw_buffer_decode(filters, nullptr, c.packed.data(), &inPos, c.packed.size(), out, &outPos,
                           c.size);
    return outPos;
}

static double CpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int main(int argc, char **argv)
{
    size_t megabytes = 100, chunkMb = 8;
    int reps = 5;
    std::vector<std::string> roots;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--mb") && i + 1 < argc)
            megabytes = strtoul(argv[++i], nullptr, 10);
        else if (!strcmp(argv[i], "--reps") && i + 1 < argc)
            reps = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--chunk-mb") && i + 1 < argc)
            chunkMb = strtoul(argv[++i], nullptr, 10);
        else
            roots.push_back(argv[i]);
    }
    if (roots.empty())
        roots = {"/usr/lib"};
    static u8 block[IO_BLOCK_RESERVE], staging[IO_BLOCK_RESERVE];
    InputCursor.block = block;
    OutputBuffer.staging = staging;
    BuildCrcTable();

    Bytes corpus = ReadCorpus(roots, megabytes * 1000000);
    size_t chunkBytes = chunkMb << 20, packedTotal = 0;
    std::vector<Chunk> chunks;
    for (size_t off = 0; off < corpus.size(); off += chunkBytes) {
        Chunk c;
        c.offset = off;
        c.size = std::min(chunkBytes, corpus.size() - off);
        c.packed = Compress(corpus.data() + off, c.size);
        packedTotal += c.packed.size();
        chunks.push_back(std::move(c));
    }
    printf("corpus %zu bytes in %zu chunks, LZMA %zu bytes (%.1f%%)\n", corpus.size(),
           chunks.size(), packedTotal, 100.0 * (double)packedTotal / (double)corpus.size());
    if (!AllocateLzmaWindow((u32)chunkBytes)) {
        fprintf(stderr, "no memory for the window\n");
        return 1;
    }
    Bytes out(chunkBytes + OUTPUT_BLOCK_SIZE);
    std::vector<double> ours, theirs, ratios;
    int mismatches = 0;
    for (int rep = 0; rep < reps; rep++) {
        double times[2];
        for (int which = 0; which < 2; which++) {
            double start = CpuSeconds();
            for (const Chunk &c : chunks) {
                size_t n = which == 0 ? DecodeOurs(c, out.data()) : DecodeLiblzma(c, out.data());
                if (n != c.size || memcmp(out.data(), corpus.data() + c.offset, n))
                    mismatches++;
            }
            times[which] = CpuSeconds() - start;
        }
        ours.push_back(times[0]);
        theirs.push_back(times[1]);
        ratios.push_back(times[1] / times[0]);
    }
    ReleaseLzmaWindow();
    double mb = (double)corpus.size() / 1e6;
    printf("ours     %.3f s  %.1f MB/s\n", Median(ours), mb / Median(ours));
    printf("liblzma  %.3f s  %.1f MB/s\n", Median(theirs), mb / Median(theirs));
    std::sort(ratios.begin(), ratios.end());
    printf("ours / liblzma speed: %.2fx (median of %d; %.2fx to %.2fx)\n", Median(ratios), reps,
           ratios.front(), ratios.back());
    if (mismatches)
        printf("MISMATCHES: %d\n", mismatches);
    return mismatches ? 1 : 0;
}
