/*
 * codepage_win32.cpp -- the code page conversions on Windows, through
 * UTF-16: MultiByteToWideChar refusing invalid bytes, WideCharToMultiByte
 * without best fit (which would store "a" for "ā" without a word) and
 * failing when it had to use its default character.
 */
#include "platform/codepage_codec.h"
#include "platform/system.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

struct CodePageCodec {
    UINT codePage;
};

bool CodecKnows(unsigned codePage)
{
    return IsValidCodePage(codePage) != 0;
}

CodePageCodec *OpenCodec(unsigned codePage)
{
    return CodecKnows(codePage) ? new CodePageCodec{codePage} : nullptr;
}

void CloseCodec(CodePageCodec *codec)
{
    delete codec;
}

/* `text` in code page `from` as UTF-16; false on bytes that mean nothing. */
static bool ToWide(UINT from, const std::string &text, std::wstring *wide_out)
{
    wide_out->clear();
    if (text.empty())
        return true;
    int length =
        MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0);
    if (length <= 0)
        return false;
    wide_out->resize(size_t(length));
    return MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text.data(), int(text.size()),
                               &(*wide_out)[0], length) == length;
}

/* UTF-16 in code page `to`; false when a character has no exact bytes. */
static bool FromWide(UINT to, const std::wstring &wide, std::string *text_out)
{
    text_out->clear();
    if (wide.empty())
        return true;
    DWORD flags = to == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL *defaultUsed = to == CP_UTF8 ? nullptr : &usedDefault;
    int length = WideCharToMultiByte(to, flags, wide.data(), int(wide.size()), nullptr, 0, nullptr,
                                     defaultUsed);
    if (length <= 0 || usedDefault)
        return false;
    text_out->resize(size_t(length));
    return WideCharToMultiByte(to, flags, wide.data(), int(wide.size()), &(*text_out)[0], length,
                               nullptr, defaultUsed) == length &&
           !usedDefault;
}

bool EncodeWithCodec(CodePageCodec *codec, const std::string &utf8, std::string *bytes_out)
{
    std::wstring wide;
    return ToWide(CP_UTF8, utf8, &wide) && FromWide(codec->codePage, wide, bytes_out);
}

bool DecodeWithCodec(CodePageCodec *codec, const std::string &bytes, std::string *utf8_out)
{
    std::wstring wide;
    return ToWide(codec->codePage, bytes, &wide) && FromWide(CP_UTF8, wide, utf8_out);
}

std::wstring WideOf(const std::string &utf8)
{
    std::wstring wide; /* empty for text that is not UTF-8: it names no file */
    ToWide(CP_UTF8, utf8, &wide);
    return wide;
}

std::string Utf8Of(const std::wstring &wide)
{
    std::string utf8;
    FromWide(CP_UTF8, wide, &utf8);
    return utf8;
}
