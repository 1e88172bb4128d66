/*
 * codepage_iconv.cpp -- the code page conversions through glibc's iconv.
 *
 * iconv is asked for exact conversions only: without //TRANSLIT it stops at
 * a character the target lacks (EILSEQ), and a non-zero count of
 * irreversible conversions is taken as a failure too.
 */
#include "platform/codepage_codec.h"

#include <cerrno>
#include <iconv.h>

static const char *IconvName(unsigned codePage)
{
    switch (codePage) {
    case 437:
        return "CP437";
    case 850:
        return "CP850";
    case 932:
        return "WINDOWS-31J"; /* Microsoft's Shift JIS, as Windows has it */
    case 1250:
        return "CP1250";
    case 1251:
        return "CP1251";
    case 1252:
        return "CP1252";
    case 1253:
        return "CP1253";
    case 1254:
        return "CP1254";
    default:
        return nullptr;
    }
}

/* One direction of one code page, opened once for a whole text. */
struct Converter {
    iconv_t handle;
    Converter(const char *to, const char *from) : handle(iconv_open(to, from)) {}
    ~Converter()
    {
        if (handle != (iconv_t)-1)
            iconv_close(handle);
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    /* Runs one whole conversion; false on any byte that cannot be
       converted exactly. */
    bool Run(const std::string &in, std::string *out)
    {
        out->clear();
        if (handle == (iconv_t)-1)
            return false;
        iconv(handle, nullptr, nullptr, nullptr, nullptr); /* initial state */
        char *inPtr = const_cast<char *>(in.data());
        size_t inLeft = in.size();
        char buffer[256];
        while (inLeft > 0) {
            char *outPtr = buffer;
            size_t outLeft = sizeof buffer;
            size_t result = iconv(handle, &inPtr, &inLeft, &outPtr, &outLeft);
            out->append(buffer, size_t(outPtr - buffer));
            if (result == (size_t)-1 && errno != E2BIG)
                return false;
            if (result != (size_t)-1 && result > 0)
                return false; /* converted, but not reversibly */
        }
        return true;
    }
};

struct CodePageCodec {
    Converter encoder, decoder;
    explicit CodePageCodec(const char *name) : encoder(name, "UTF-8"), decoder("UTF-8", name) {}
};

bool CodecKnows(unsigned codePage)
{
    return IconvName(codePage) != nullptr;
}

CodePageCodec *OpenCodec(unsigned codePage)
{
    const char *name = IconvName(codePage);
    return name ? new CodePageCodec(name) : nullptr;
}

void CloseCodec(CodePageCodec *codec)
{
    delete codec;
}

bool EncodeWithCodec(CodePageCodec *codec, const std::string &utf8, std::string *bytes_out)
{
    return codec->encoder.Run(utf8, bytes_out);
}

bool DecodeWithCodec(CodePageCodec *codec, const std::string &bytes, std::string *utf8_out)
{
    return codec->decoder.Run(bytes, utf8_out);
}
