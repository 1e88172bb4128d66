/*
 * lzma_encoder.cpp -- liblzma's raw LZMA1 encoder for method-14 entries.
 *
 * The 32-bit test build is made without liblzma (SFX_HAVE_LIBLZMA unset):
 * it repacks LZMA entries of an input zip but cannot make new ones, and
 * says so.
 */
#include "builder/lzma_encoder.h"
#include "zip/stub_records.h"

#include <string>

#ifdef SFX_HAVE_LIBLZMA
#include <lzma.h>
#endif

enum {
    STREAM_SLICE_SIZE = 1 << 20, /* read and compressed at a time */
};

static bool LzmaChosen = false;
static uint32_t ChosenDictionary = LZMA_DICTIONARY_DEFAULT;

void ChooseLzmaEntries(uint32_t dictionary)
{
#ifndef SFX_HAVE_LIBLZMA
    Fail(FAIL_OPTION, "this sfx was built without an LZMA encoder: --method lzma is not available");
#endif
    LzmaChosen = true;
    ChosenDictionary = dictionary;
}

bool LzmaEntriesChosen()
{
    return LzmaChosen;
}

std::string LzmaEncoderName()
{
#ifdef SFX_HAVE_LIBLZMA
    return std::string("liblzma ") + lzma_version_string();
#else
    return "";
#endif
}

uint32_t LzmaDictionaryFor(uint64_t size)
{
    uint32_t dictionary = LZMA_DICTIONARY_MIN;
    while (dictionary < ChosenDictionary && dictionary < size)
        dictionary <<= 1;
    return dictionary < ChosenDictionary ? dictionary : ChosenDictionary;
}

#ifdef SFX_HAVE_LIBLZMA
static lzma_options_lzma OptionsFor(int level, uint64_t size)
{
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, uint32_t(level)))
        Fail("liblzma has no preset " + std::to_string(level));
    options.dict_size = LzmaDictionaryFor(size);
    options.ext_flags = 0; /* no end marker: the headers give the size */
    return options;
}

/* The 9-byte ZIP LZMA header of a stream made with `options`. */
static Bytes ZipLzmaHeader(const lzma_options_lzma &options)
{
    uint32_t d = options.dict_size;
    return Bytes{LZMA_VERSION_MAJOR,
                 LZMA_VERSION_MINOR,
                 LZMA_PROPERTIES_SIZE,
                 0,
                 uint8_t((options.pb * 5 + options.lp) * 9 + options.lc),
                 uint8_t(d),
                 uint8_t(d >> 8),
                 uint8_t(d >> 16),
                 uint8_t(d >> 24)};
}

bool LzmaWhole(const uint8_t *data, size_t size, int level, size_t limit, Bytes &out)
{
    lzma_options_lzma options = OptionsFor(level, size);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    out = ZipLzmaHeader(options);
    if (limit <= out.size())
        return false;
    size_t at = out.size();
    out.resize(limit);
    lzma_ret result = lzma_raw_buffer_encode(filters, nullptr, data, size, out.data(), &at, limit);
    if (result == LZMA_BUF_ERROR)
        return false;
    if (result != LZMA_OK)
        Fail("liblzma could not compress a file (error " + std::to_string(int(result)) + ")");
    out.resize(at);
    return at < limit;
}

void LzmaStream(int level, uint64_t size, const std::function<size_t(uint8_t *, size_t)> &read,
                const std::function<void(const uint8_t *, size_t)> &write)
{
    lzma_options_lzma options = OptionsFor(level, size);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&stream, filters) != LZMA_OK)
        Fail("liblzma could not start a stream (out of memory?)");
    Bytes header = ZipLzmaHeader(options);
    write(header.data(), header.size());
    Bytes in(STREAM_SLICE_SIZE), out(STREAM_SLICE_SIZE);
    lzma_action action = LZMA_RUN;
    for (;;) {
        if (stream.avail_in == 0 && action == LZMA_RUN) {
            stream.next_in = in.data();
            stream.avail_in = read(in.data(), in.size());
            if (stream.avail_in == 0)
                action = LZMA_FINISH;
        }
        stream.next_out = out.data();
        stream.avail_out = out.size();
        lzma_ret result = lzma_code(&stream, action);
        if (result != LZMA_OK && result != LZMA_STREAM_END) {
            lzma_end(&stream);
            Fail("liblzma could not compress a file (error " + std::to_string(int(result)) + ")");
        }
        if (stream.avail_out != out.size())
            write(out.data(), out.size() - stream.avail_out);
        if (result == LZMA_STREAM_END)
            break;
    }
    lzma_end(&stream);
}
#else
bool LzmaWhole(const uint8_t *, size_t, int, size_t, Bytes &)
{
    return false;
}

void LzmaStream(int, uint64_t, const std::function<size_t(uint8_t *, size_t)> &,
                const std::function<void(const uint8_t *, size_t)> &)
{
    Fail("this sfx was built without an LZMA encoder");
}
#endif
