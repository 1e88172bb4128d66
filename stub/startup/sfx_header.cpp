/*
 * sfx_header.cpp -- SfxHeader, the configuration record that the builder
 * fills in inside the stub's initialised data, and the start-up checks that
 * read the file: the stub CRC, the entry point and the settings strings.
 *
 * The builder finds SfxHeader by its marker, so the record must sit in the
 * file's initialised data (not in a zero-filled section): the marker makes
 * it so. A raw stub has completeMark 0 and entryPoint 0.
 *
 * Everything read from the file is checked against the buffer it lands in
 * before use: a file that breaks a bound is treated as a damaged header.
 */
#include "sfx_header.h"
#include "abort.h"
#include "state.h"
#include "../extract/span.h"
#include "../extract/stream.h"

SfxHeaderRecord SfxHeader = {
    {'Q', 'Z', 'V', 0x01, 's', 'f', 'x', 0x02}, 0, 0, 0, 0, 0, 0, 0, 0, {0}, 0, {0}, 0, {0}, 0, {0}};

enum {
    DOS_HEADER_SIZE = 64, /* e_lfanew is its last field */
    STUB_CRC_FIELD_SIZE = 4,
    SFX_STRING_COUNT = 5, /* folder, run command, start-up text, title, info */
};

static u32 ReadU32(const u8 *bytes)
{
    return bytes[0] | (u32)bytes[1] << 8 | (u32)bytes[2] << 16 | (u32)bytes[3] << 24;
}

u32 SectionTableOffset(const u8 *fileStart)
{
    return ReadU32(fileStart + PE_LFANEW_OFFSET) + PE_NT_HEADERS_READ;
}

/* Where the CRC starts in a block of byteCount bytes: 0, or the section
   table when the builder asked for that; -1 when the section table would lie
   outside the block (or the block is too short to hold e_lfanew, or e_lfanew
   is so large that the sum would wrap). */
static i32 StubCrcStart(const u8 *block, u32 byteCount)
{
    if (!(SfxHeader.flags & SFXF_CRC_FROM_SECTIONS))
        return 0;
    if (byteCount < DOS_HEADER_SIZE)
        return -1;
    u32 lfanew = ReadU32(block + PE_LFANEW_OFFSET);
    if (lfanew > byteCount || byteCount - lfanew < PE_NT_HEADERS_READ)
        return -1;
    return (i32)SectionTableOffset(block);
}

/* First occurrence of the 8-byte marker at 0..byteCount-8, or -1. */
static i32 FindMarker(const u8 *block, u32 byteCount, const u8 *marker)
{
    if (byteCount < SFX_MARKER_SIZE)
        return -1;
    for (u32 at = 0; at <= byteCount - SFX_MARKER_SIZE; at++)
        if (MemCompare(block + at, marker, SFX_MARKER_SIZE) == 0)
            return (i32)at;
    return -1;
}

/* Reads the first byteCount bytes of ArchiveFile into block and tells
   whether their CRC, taken as the builder took it, is expectedCrc. */
static int StubCrcMatches(u8 *block, u32 byteCount, u32 expectedCrc, const u8 *marker)
{
    if (!SeekFromStart(ArchiveFile, 0) || _lread(ArchiveFile, block, byteCount) != byteCount)
        return 0;
    i32 at = FindMarker(block, byteCount, marker);
    if (at < 0)
        return 0;
    /* The builder computed the CRC with the stubCrc field zero. A marker in
       the block's last 12 bytes has part of that field beyond the block:
       only the part inside is cleared. */
    u32 field = (u32)at + SFX_MARKER_SIZE;
    u32 fieldBytes = STUB_CRC_FIELD_SIZE;
    if (byteCount - field < fieldBytes)
        fieldBytes = byteCount - field;
    MemFill(block + field, 0, fieldBytes);

    i32 start = StubCrcStart(block, byteCount);
    if (start < 0)
        return 0;
    CrcValue = 0xFFFFFFFF;
    UpdateCrc(block + start, byteCount - (u32)start);
    CrcValue = ~CrcValue;
    return CrcValue == expectedCrc;
}

void CheckStubCrc(u32 byteCount, u32 expectedCrc, const u8 *marker)
{
    /* From 2 GiB on the stub could not lie in front of a reachable archive. */
    if ((i32)byteCount <= 0)
        HeaderCorrupt();
    u8 *block = (u8 *)GlobalAlloc(GPTR, byteCount);
    if (!block)
        HeaderCorrupt();
    int matches = StubCrcMatches(block, byteCount, expectedCrc, marker);
    GlobalFree((HGLOBAL)block);
    if (!matches)
        HeaderCorrupt();
}

/* Reads the AddressOfEntryPoint through a second handle; the MZ and PE
   signatures are deliberately not tested. */
int CheckEntryPoint(void)
{
    u8 headers[PE_NT_HEADERS_READ];
    HFILE file = _lopen(ModulePath, OF_READ | OF_SHARE_DENY_NONE);
    if (file == HFILE_ERROR)
        return 0;
    int equal = 0;
    if (_lread(file, headers, DOS_HEADER_SIZE) == DOS_HEADER_SIZE) {
        u32 lfanew = ReadU32(headers + PE_LFANEW_OFFSET);
        if (SeekFromStart(file, lfanew) &&
            _lread(file, headers, PE_NT_HEADERS_READ) == PE_NT_HEADERS_READ)
            equal = ReadU32(headers + PE_ENTRY_POINT_OFFSET) == SfxHeader.entryPoint;
    }
    _lclose(file);
    return equal;
}

/* Length of the string at text, or -1 when it does not end before end. */
static i32 BoundedLength(const char *text, const char *end)
{
    for (const char *p = text; p < end; p++)
        if (*p == 0)
            return (i32)(p - text);
    return -1;
}

/* The five strings' starts and lengths; refuses a block without all five
   terminators and a string longer than the buffer it is copied into (the
   title and the run command only matter when their flags ask for them). */
static void SplitSfxStrings(const char *block, u32 length, const char **start_out, i32 *length_out)
{
    static const i32 MaxLength[SFX_STRING_COUNT] = {PATH_BUFFER_SIZE - 1, RUN_COMMAND_SIZE - 1,
                                                    STARTUP_TEXT_SIZE - 1, TITLE_BUFFER_SIZE - 1,
                                                    INFO_BUFFER_SIZE - 1};
    const char *end = block + length;
    const char *at = block;
    for (int i = 0; i < SFX_STRING_COUNT; i++) {
        i32 n = BoundedLength(at, end);
        if (n < 0)
            HeaderCorrupt();
        int copied = (i != 3 || (SfxHeader.flags & SFXF_HAS_TITLE)) &&
                     (i != 1 || (SfxHeader.flags & SFXF_RUN));
        if (copied && n > MaxLength[i])
            HeaderCorrupt();
        start_out[i] = at;
        length_out[i] = n;
        at += n + 1;
    }
}

void ReadSfxStrings(void)
{
    char block[SFX_STRINGS_MAX];
    const char *start[SFX_STRING_COUNT];
    i32 length[SFX_STRING_COUNT];

    if (SfxHeader.stringsStart == 0)
        return;
    if (SfxHeader.stringsStart > SfxHeader.archiveStart ||
        SfxHeader.archiveStart - SfxHeader.stringsStart > SFX_STRINGS_MAX)
        HeaderCorrupt();
    u32 size = SfxHeader.archiveStart - SfxHeader.stringsStart;
    if (Spanned)
        RequestDisk(1, 1);
    if (!SeekFromStart(ArchiveFile, SfxHeader.stringsStart))
        HeaderCorrupt();
    if (_lread(ArchiveFile, block, size) != size)
        HeaderCorrupt();
    SplitSfxStrings(block, size, start, length);

    MemCopy(DestFolder, start[0], (u32)length[0] + 1);
    if (SfxHeader.flags & SFXF_RUN)
        MemCopy(RunCommandText, start[1], (u32)length[1] + 1);
    StartupMessage = 0;
    if (length[2] > 0) {
        StartupMessage = (char *)LocalAlloc(LPTR, STARTUP_TEXT_SIZE);
        if (!StartupMessage)
            HeaderCorrupt();
        MemCopy(StartupMessage, start[2], (u32)length[2] + 1);
    }
    if (SfxHeader.flags & SFXF_HAS_TITLE)
        MemCopy(SfxTitle, start[3], (u32)length[3] + 1);
    if ((SfxHeader.flags & SFXF_TITLE_EVERYWHERE) && SfxTitle[0])
        WindowCaption = SfxTitle;
    MemCopy(SfxInfo, start[4], (u32)length[4] + 1);
}
