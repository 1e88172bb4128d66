/*
 * codepage.h -- text in a Windows ANSI code page: what the self-extractor's
 * ANSI calls see of entry names, passwords and settings strings.
 *
 * The tool works in UTF-8; the stub creates files with the ANSI functions
 * and reads the password from an ANSI edit control, so every byte it gets
 * must be that text in the code page of the Windows that runs it. The
 * conversion is exact or it fails: no best-fit letters (which would change
 * a name or a password without a word) and no replacement characters.
 *
 * This is the tool's only contact with a character-set library (glibc's
 * iconv on Linux); a Windows build puts MultiByteToWideChar and
 * WideCharToMultiByte without best fit behind the same three calls.
 */
#ifndef SFX_TOOL_CODEPAGE_H
#define SFX_TOOL_CODEPAGE_H

#include <string>
#include <vector>

enum {
    DEFAULT_CODE_PAGE = 1252,   /* Western European Windows */
    ZIP_LEGACY_CODE_PAGE = 437, /* names without the UTF-8 flag, by the ZIP rules */
};

/* The code pages the tool converts: 1250-1254, 932, 437 and 850. */
bool IsSupportedCodePage(unsigned codePage);
extern const char SupportedCodePagesText[]; /* for messages and --help */

/* True when `text` is UTF-8 (plain ASCII included). */
bool IsUtf8(const std::string &text);

/* One character of UTF-8 text and its bytes in a code page. */
struct EncodedCharacter {
    std::string utf8;
    std::string bytes;
};

/* Encodes `utf8` character by character. Returns false when the text is not
   UTF-8 (`unmappable_out` empty) or when a character has no exact bytes in
   the code page (`unmappable_out` holds that character); each character's
   bytes decode back to the same character. */
bool EncodeCharacters(unsigned codePage, const std::string &utf8,
                      std::vector<EncodedCharacter> *characters_out, std::string *unmappable_out);

/* The first character of a double-byte code page whose bytes hold "\\" or
   "/", or "" when there is none: code that walks a path byte by byte (the
   stub's does) would take that byte for a separator. */
std::string CharacterHidingSeparator(const std::vector<EncodedCharacter> &characters);

/* The same, joined: the text's bytes in the code page. */
bool EncodeText(unsigned codePage, const std::string &utf8, std::string *bytes_out,
                std::string *unmappable_out);

/* Code page bytes into UTF-8; false when a byte (sequence) means nothing in
   that code page. */
bool DecodeText(unsigned codePage, const std::string &bytes, std::string *utf8_out);

#endif
