/*
 * codepage.cpp -- the code page conversions through glibc's iconv.
 *
 * iconv is asked for exact conversions only: without //TRANSLIT it stops at
 * a character the target lacks (EILSEQ), and a non-zero count of
 * irreversible conversions is taken as a failure too. Each encoded
 * character is decoded again and compared, so a character that would come
 * back as another one (a yen sign stored as the backslash byte, say) is
 * refused rather than stored.
 */
#include "codepage.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>
#include <memory>

const char SupportedCodePagesText[] = "1250, 1251, 1252, 1253, 1254, 932, 437, 850";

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

bool IsSupportedCodePage(unsigned codePage)
{
    return IconvName(codePage) != nullptr;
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

/* Length of the UTF-8 character at `at`, or 0 when the bytes there are not
   one (overlong forms, surrogates and values past U+10FFFF included). */
static size_t Utf8CharacterLength(const std::string &text, size_t at)
{
    unsigned char lead = (unsigned char)text[at];
    if (lead < 0x80)
        return 1;
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; i++)
        if (((unsigned char)text[at + i] & 0xC0) != 0x80)
            return 0;
    unsigned char second = (unsigned char)text[at + 1];
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90))
        return 0;
    return length;
}

bool IsUtf8(const std::string &text)
{
    for (size_t at = 0; at < text.size();) {
        size_t length = Utf8CharacterLength(text, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

bool EncodeCharacters(unsigned codePage, const std::string &utf8,
                      std::vector<EncodedCharacter> *characters_out, std::string *unmappable_out)
{
    characters_out->clear();
    unmappable_out->clear();
    const char *name = IconvName(codePage);
    if (!name)
        return false;
    std::unique_ptr<Converter> encoder, decoder; /* opened at the first non-ASCII character */
    for (size_t at = 0; at < utf8.size();) {
        size_t length = Utf8CharacterLength(utf8, at);
        if (length == 0)
            return false;
        EncodedCharacter character;
        character.utf8 = utf8.substr(at, length);
        at += length;
        if (length == 1) {
            /* ASCII is itself in every supported code page */
            character.bytes = character.utf8;
            characters_out->push_back(character);
            continue;
        }
        if (!encoder) {
            encoder.reset(new Converter(name, "UTF-8"));
            decoder.reset(new Converter("UTF-8", name));
        }
        std::string back;
        if (!encoder->Run(character.utf8, &character.bytes) || character.bytes.empty() ||
            !decoder->Run(character.bytes, &back) || back != character.utf8) {
            *unmappable_out = character.utf8;
            return false;
        }
        characters_out->push_back(character);
    }
    return true;
}

std::string CharacterHidingSeparator(const std::vector<EncodedCharacter> &characters)
{
    for (const EncodedCharacter &character : characters)
        if (character.bytes.size() > 1 && character.bytes.find_first_of("\\/") != std::string::npos)
            return character.utf8;
    return "";
}

bool EncodeText(unsigned codePage, const std::string &utf8, std::string *bytes_out,
                std::string *unmappable_out)
{
    std::vector<EncodedCharacter> characters;
    if (!EncodeCharacters(codePage, utf8, &characters, unmappable_out))
        return false;
    bytes_out->clear();
    bytes_out->reserve(utf8.size() * 2);
    for (EncodedCharacter &character : characters) {
        *bytes_out += character.bytes;
        /* the text may be a password: leave no copy of its pieces behind */
        for (std::string *piece : {&character.utf8, &character.bytes})
            for (char &c : *piece)
                *(volatile char *)&c = 0;
    }
    return true;
}

bool DecodeText(unsigned codePage, const std::string &bytes, std::string *utf8_out)
{
    const char *name = IconvName(codePage);
    if (!name)
        return false;
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return (unsigned char)c < 0x80; })) {
        *utf8_out = bytes; /* ASCII is itself in every supported code page */
        return true;
    }
    Converter decoder("UTF-8", name);
    return decoder.Run(bytes, utf8_out);
}
