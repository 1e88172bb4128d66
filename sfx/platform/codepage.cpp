/*
 * codepage.cpp -- text in a code page, character by character, over the
 * platform's converter (codepage_codec.h). Each encoded character is
 * decoded again and compared, so a character that would come back as
 * another one (a yen sign stored as the backslash byte, say) is refused
 * rather than stored.
 */
#include "platform/codepage.h"
#include "platform/codepage_codec.h"

#include <algorithm>
#include <memory>

const char SupportedCodePagesText[] = "1250, 1251, 1252, 1253, 1254, 932, 437, 850";

bool IsSupportedCodePage(unsigned codePage)
{
    static const unsigned supported[] = {1250, 1251, 1252, 1253, 1254, 932, 437, 850};
    for (unsigned known : supported)
        if (known == codePage)
            return true;
    return false;
}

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
    if (!CodecKnows(codePage))
        return false;
    std::unique_ptr<CodePageCodec, void (*)(CodePageCodec *)> codec(nullptr, CloseCodec);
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
        if (!codec)
            codec.reset(OpenCodec(codePage)); /* at the first non-ASCII character */
        std::string back;
        if (!codec || !EncodeWithCodec(codec.get(), character.utf8, &character.bytes) ||
            character.bytes.empty() || !DecodeWithCodec(codec.get(), character.bytes, &back) ||
            back != character.utf8) {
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
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return (unsigned char)c < 0x80; })) {
        *utf8_out = bytes; /* ASCII is itself in every supported code page */
        return CodecKnows(codePage);
    }
    std::unique_ptr<CodePageCodec, void (*)(CodePageCodec *)> codec(OpenCodec(codePage),
                                                                    CloseCodec);
    return codec && DecodeWithCodec(codec.get(), bytes, utf8_out);
}
