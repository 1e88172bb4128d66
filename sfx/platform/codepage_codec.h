/*
 * codepage_codec.h -- what each platform supplies to codepage.cpp: exact
 * conversions between UTF-8 and one code page. glibc's iconv on Linux
 * (codepage_iconv.cpp), MultiByteToWideChar and WideCharToMultiByte on
 * Windows (codepage_win32.cpp). Neither may substitute: no best-fit
 * letters, no replacement characters, no transliteration.
 */
#ifndef SFX_TOOL_CODEPAGE_CODEC_H
#define SFX_TOOL_CODEPAGE_CODEC_H

#include <string>

struct CodePageCodec; /* both directions of one code page, opened once for a text */

/* True when the platform can convert this code page at all. */
bool CodecKnows(unsigned codePage);

/* Null when the code page is unknown. */
CodePageCodec *OpenCodec(unsigned codePage);
void CloseCodec(CodePageCodec *codec); /* null is allowed */

/* Whole-text conversions; false on any character that has no exact
   counterpart (the output is then meaningless). */
bool EncodeWithCodec(CodePageCodec *codec, const std::string &utf8, std::string *bytes_out);
bool DecodeWithCodec(CodePageCodec *codec, const std::string &bytes, std::string *utf8_out);

#endif
