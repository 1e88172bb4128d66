/*
 * lzma_harness.h -- what the LZMA tests share: test data of several kinds
 * (text, binary records, noise, this program's own bytes) and method-14
 * entry data made by liblzma's raw LZMA1 encoder.
 */
#ifndef SFX_TEST_LZMA_HARNESS_H
#define SFX_TEST_LZMA_HARNESS_H

#include "inflate_harness.h"

#include "lzma/lzma.h"

#include <lzma.h>

#include <fstream>
#include <iterator>
#include <random>

namespace lzma_test
{

using extract_test::Bytes;

enum DataKind { TEXT, BINARY, RANDOM, REAL };

inline Bytes MakeData(DataKind kind, size_t size, uint32_t seed)
{
    if (kind == REAL) { /* this very program: machine code, tables, strings */
        std::ifstream in("/proc/self/exe", std::ios::binary);
        Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t from = all.size() > size ? (all.size() - size) / 2 : 0;
        return Bytes(all.begin() + (ptrdiff_t)from,
                     all.begin() + (ptrdiff_t)std::min(all.size(), from + size));
    }
    std::mt19937 rng(seed);
    Bytes out;
    static const char *words[] = {"range ", "coder ", "the ",      "of ",     "literal ",
                                  "stub\n", "match ", "distance ", "length ", "0123 "};
    while (out.size() < size) {
        if (kind == TEXT) {
            const char *w = words[rng() % 10];
            out.insert(out.end(), w, w + strlen(w));
        } else if (kind == BINARY) { /* records with slowly changing fields */
            uint32_t v = (uint32_t)out.size() / 16 + (rng() % 4);
            for (int i = 0; i < 4; i++)
                out.push_back((uint8_t)(v >> (8 * i)));
            out.push_back((uint8_t)(rng() % 3));
        } else {
            out.push_back((uint8_t)rng());
        }
    }
    out.resize(size);
    return out;
}

struct Encoding {
    uint32_t preset = 6;
    uint32_t dictionary = 0; /* 0: the preset's own, capped at 1 MiB for the encoder's memory */
    bool endMarker = false;
    uint32_t lc = 3, lp = 0, pb = 2;
};

inline lzma_options_lzma OptionsFor(const Encoding &e)
{
    lzma_options_lzma options;
    EXPECT_FALSE(lzma_lzma_preset(&options, e.preset));
    options.dict_size =
        e.dictionary ? e.dictionary : std::min<uint32_t>(options.dict_size, 1u << 20);
    options.lc = e.lc;
    options.lp = e.lp;
    options.pb = e.pb;
    options.ext_flags = e.endMarker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    return options;
}

/* A ZIP method-14 entry's data: version, properties size, properties, stream. */
inline Bytes ZipLzma(const Bytes &data, const Encoding &e)
{
    lzma_options_lzma options = OptionsFor(e);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    Bytes out(data.size() + data.size() / 2 + 1024);
    uint32_t d = options.dict_size;
    Bytes header = {9,
                    20,
                    5,
                    0,
                    (uint8_t)((e.pb * 5 + e.lp) * 9 + e.lc),
                    (uint8_t)d,
                    (uint8_t)(d >> 8),
                    (uint8_t)(d >> 16),
                    (uint8_t)(d >> 24)};
    size_t at = header.size();
    std::copy(header.begin(), header.end(), out.begin());
    EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), out.data(), &at,
                                     out.size()),
              LZMA_OK);
    out.resize(at);
    return out;
}

} // namespace lzma_test

#endif
