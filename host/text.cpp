/*
 * text.cpp -- the lstr string calls, wsprintfA, and the code-page aware
 * character stepping (CharNextA, CharPrevA, IsDBCSLeadByte).
 *
 * Comparisons are byte order with ASCII letters folded for lstrcmpiA;
 * Windows sorts linguistically, so only equality is portable (which is all
 * the program asks). OemToCharBuffA and CharUpperA know ASCII only.
 *
 * wsprintfA knows what the USER32 one knows: %c %d %i %u %x %X %s and %%,
 * the flags "-", "0" and "#", a width, a precision, and the size prefixes
 * "l" and "h" (both ignored: int and long are both 32 bits on Windows).
 * Like USER32 it writes at most WSPRINTF_LIMIT bytes, the NUL included.
 * An unknown conversion is copied as its character.
 */
#include "host_state.h"

#include <stdarg.h>
#include <string.h>

enum {
    WSPRINTF_LIMIT = 1024, /* USER32's buffer limit, terminator included */
    NUMBER_DIGITS_MAX = 16,
};

/* ---------------------------------------------------------- lstr* */

int WINAPI lstrlenA(LPCSTR text)
{
    return text == nullptr ? 0 : (int)strlen(text);
}

LPSTR WINAPI lstrcpyA(LPSTR destination, LPCSTR source)
{
    memmove(destination, source, strlen(source) + 1);
    return destination;
}

LPSTR WINAPI lstrcpynA(LPSTR destination, LPCSTR source, int size)
{
    if (size <= 0)
        return destination;
    int count = 0;
    while (count < size - 1 && source[count] != '\0') {
        destination[count] = source[count];
        count++;
    }
    destination[count] = '\0';
    return destination;
}

LPSTR WINAPI lstrcatA(LPSTR destination, LPCSTR source)
{
    lstrcpyA(destination + strlen(destination), source);
    return destination;
}

static int FoldAscii(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

static int CompareBytes(LPCSTR a, LPCSTR b, bool foldCase)
{
    const unsigned char *x = (const unsigned char *)(a ? a : "");
    const unsigned char *y = (const unsigned char *)(b ? b : "");
    for (;; x++, y++) {
        int cx = foldCase ? FoldAscii(*x) : *x;
        int cy = foldCase ? FoldAscii(*y) : *y;
        if (cx != cy)
            return cx < cy ? -1 : 1;
        if (cx == 0)
            return 0;
    }
}

int WINAPI lstrcmpA(LPCSTR a, LPCSTR b)
{
    return CompareBytes(a, b, false);
}

int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b)
{
    return CompareBytes(a, b, true);
}

/* --------------------------------------------------- character steps */

/* Lead bytes of the double-byte ANSI code pages; the others have none. */
BOOL WINAPI IsDBCSLeadByte(BYTE byte)
{
    switch (HostState.codePage) {
    case 932: /* Shift JIS */
        return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case 936: /* GBK */
    case 949: /* Unified Hangul */
    case 950: /* Big5 */
        return byte >= 0x81 && byte <= 0xFE;
    default:
        return FALSE;
    }
}

/* Never steps past the terminator, also when a lead byte comes last. */
LPSTR WINAPI CharNextA(LPCSTR text)
{
    if (*text == '\0')
        return (LPSTR)text;
    if (IsDBCSLeadByte((BYTE)text[0]) && text[1] != '\0')
        return (LPSTR)text + 2;
    return (LPSTR)text + 1;
}

LPSTR WINAPI CharPrevA(LPCSTR start, LPCSTR current)
{
    const char *previous = start;
    while (previous < current) {
        const char *next = CharNextA(previous);
        if (next >= current || next == previous)
            break;
        previous = next;
    }
    return (LPSTR)previous;
}

/* A pointer whose high bits are zero carries one character, as on Windows. */
LPSTR WINAPI CharUpperA(LPSTR text)
{
    if (((UINT_PTR)text >> 16) == 0) {
        UINT_PTR c = (UINT_PTR)text & 0xFF;
        return (LPSTR)((c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c);
    }
    for (char *p = text; *p != '\0'; p = CharNextA(p)) {
        if (*p >= 'a' && *p <= 'z')
            *p = (char)(*p - 'a' + 'A');
    }
    return text;
}

BOOL WINAPI OemToCharBuffA(LPCSTR source, LPSTR destination, DWORD count)
{
    memmove(destination, source, count);
    return TRUE;
}

/* --------------------------------------------------------- wsprintfA */

/* One conversion: flags, width and precision as parsed. */
struct FormatSpec {
    bool leftAlign;
    bool zeroPad;
    bool alternate;
    int width;
    int precision; /* -1 when none was given */
    char type;
};

/* The output end of wsprintfA: bytes beyond the limit are dropped. */
struct FormatSink {
    char *buffer;
    int length; /* bytes stored, at most WSPRINTF_LIMIT - 1 */
};

static void PutByte(FormatSink *sink, char c)
{
    if (sink->length < WSPRINTF_LIMIT - 1)
        sink->buffer[sink->length++] = c;
}

static void PutPadding(FormatSink *sink, char c, int count)
{
    for (int i = 0; i < count; i++)
        PutByte(sink, c);
}

/* Writes prefix (sign or 0x) and body inside the field width. */
static void PutField(FormatSink *sink, const FormatSpec &spec, const char *prefix, const char *body,
                     int bodyLength, int zeroes)
{
    int prefixLength = (int)strlen(prefix);
    int padding = spec.width - prefixLength - zeroes - bodyLength;
    if (padding < 0)
        padding = 0;
    if (spec.zeroPad && !spec.leftAlign) {
        zeroes += padding;
        padding = 0;
    }
    if (!spec.leftAlign)
        PutPadding(sink, ' ', padding);
    for (int i = 0; i < prefixLength; i++)
        PutByte(sink, prefix[i]);
    PutPadding(sink, '0', zeroes);
    for (int i = 0; i < bodyLength; i++)
        PutByte(sink, body[i]);
    if (spec.leftAlign)
        PutPadding(sink, ' ', padding);
}

static void PutNumber(FormatSink *sink, FormatSpec spec, unsigned int bits)
{
    bool isSigned = spec.type == 'd' || spec.type == 'i';
    bool negative = isSigned && (int)bits < 0;
    unsigned int value = negative ? 0u - bits : bits;
    unsigned int base = (spec.type == 'x' || spec.type == 'X') ? 16 : 10;
    const char *digitSet = spec.type == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[NUMBER_DIGITS_MAX];
    int count = 0;
    do {
        digits[NUMBER_DIGITS_MAX - 1 - count++] = digitSet[value % base];
        value /= base;
    } while (value != 0);
    const char *prefix = negative ? "-" : "";
    if (spec.alternate && base == 16 && bits != 0)
        prefix = spec.type == 'X' ? "0X" : "0x";
    int zeroes = spec.precision > count ? spec.precision - count : 0;
    if (spec.precision >= 0)
        spec.zeroPad = false;
    PutField(sink, spec, prefix, digits + NUMBER_DIGITS_MAX - count, count, zeroes);
}

static void PutText(FormatSink *sink, FormatSpec spec, const char *text)
{
    if (text == nullptr)
        text = "(null)";
    int length = 0;
    while (text[length] != '\0' && (spec.precision < 0 || length < spec.precision))
        length++;
    spec.zeroPad = false;
    PutField(sink, spec, "", text, length, 0);
}

/* Parses one conversion after "%"; returns the position after it. */
static const char *ParseSpec(const char *format, FormatSpec *spec)
{
    *spec = FormatSpec{false, false, false, 0, -1, '\0'};
    for (;; format++) {
        if (*format == '-')
            spec->leftAlign = true;
        else if (*format == '0')
            spec->zeroPad = true;
        else if (*format == '#')
            spec->alternate = true;
        else
            break;
    }
    while (*format >= '0' && *format <= '9' && spec->width < WSPRINTF_LIMIT)
        spec->width = spec->width * 10 + (*format++ - '0');
    if (*format == '.') {
        spec->precision = 0;
        for (format++; *format >= '0' && *format <= '9'; format++) {
            if (spec->precision < WSPRINTF_LIMIT)
                spec->precision = spec->precision * 10 + (*format - '0');
        }
    }
    while (*format == 'l' || *format == 'h')
        format++;
    spec->type = *format;
    return *format != '\0' ? format + 1 : format;
}

static int FormatText(char *buffer, const char *format, va_list arguments)
{
    FormatSink sink = {buffer, 0};
    while (*format != '\0') {
        if (*format != '%') {
            PutByte(&sink, *format++);
            continue;
        }
        FormatSpec spec;
        format = ParseSpec(format + 1, &spec);
        switch (spec.type) {
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
            PutNumber(&sink, spec, va_arg(arguments, unsigned int));
            break;
        case 's':
            PutText(&sink, spec, va_arg(arguments, const char *));
            break;
        case 'c': {
            char c = (char)va_arg(arguments, int);
            spec.zeroPad = false;
            PutField(&sink, spec, "", &c, 1, 0);
            break;
        }
        case '\0':
            break;
        default:
            PutByte(&sink, spec.type);
            break;
        }
    }
    buffer[sink.length] = '\0';
    return sink.length;
}

int WINAPIV wsprintfA(LPSTR buffer, LPCSTR format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int length = FormatText(buffer, format, arguments);
    va_end(arguments);
    return length;
}
