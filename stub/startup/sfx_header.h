/*
 * sfx_header.h -- the configuration record that the builder writes into
 * the stub, its flag bits, and the start-up checks that read the file.
 *
 * File layout: [stub PE image | section _ombrex_: SfxStrings | ZIP archive].
 * SfxHeader sits in the stub's initialised data and is found by its marker;
 * the builder (sfx build) fills it in place. All numbers little-endian.
 */
#ifndef SFX_HEADER_H
#define SFX_HEADER_H

#include "../platform.h"

#pragma pack(push, 1)
struct SfxHeaderRecord {
    u8 marker[8];        /* "QZV" 0x01 "sfx" 0x02 */
    u32 stubCrc;         /* CRC-32 of bytes 0..archiveStart with this field 0; 0 = no check */
    u32 archiveStart;    /* file offset of the archive's first byte, end of SfxStrings */
    u32 stringsStart;    /* file offset of SfxStrings; 0 = none */
    u32 endRecordOffset; /* file offset of the end-of-central-directory record; 0 = no check */
    u32 totalSize;       /* sum of uncompressed sizes: the meter's full scale */
    u32 flags;           /* SFXF_* */
    u32 archiveCrc;      /* CRC-32 of archiveStart..endRecordOffset + 22, with SFXF_ARCHIVE_CRC */
    u16 codePage; /* the Windows code page of the names and texts; 0 = 1252 (files built before) */
    u8 reserved38[4];
    u16 completeMark; /* 0 = incomplete self-extractor */
    u8 reserved44[4]; /* the builder writes the u32 8 here */
    /* Bytes of history the LZMA entries need: the largest dictionary, each
       capped at its entry's size; 0 when there are none. Allocated once per
       run, at most LZMA_MAX_WINDOW. */
    u32 lzmaWindow;
    u8 reserved52[2];
    u32 entryPoint; /* AddressOfEntryPoint the file's optional header must hold */
    u8 reserved58[2];
};
#pragma pack(pop)
static_assert(sizeof(SfxHeaderRecord) == 60, "SfxHeader is a packed 60-byte record");

enum {
    SFX_HEADER_SIZE = 60,
    SFX_MARKER_SIZE = 8,
    SFX_STUBCRC_OFFSET = 8, /* stubCrc follows the marker */
};

/* Flag bits of SfxHeader.flags; the stub acts on no others. */
enum : u32 {
    SFXF_OVERWRITE = 0x00000002,
    SFXF_HAS_TITLE = 0x00000010,
    SFXF_PASSWORD = 0x00000100,
    SFXF_AUTO = 0x00000200,
    SFXF_CRC_FROM_SECTIONS = 0x00000800,
    SFXF_SPANNED = 0x00001000,
    SFXF_SPAN_EXE = 0x00008000,
    SFXF_TITLE_WINDOW = 0x00040000,
    SFXF_PROMPT_ASK = 0x00080000,
    SFXF_PROMPT_OKCANCEL = 0x00100000,
    /* Our own additions; no file built without them sets them. */
    SFXF_RUN = 0x01000000,      /* the second settings string is a run command */
    SFXF_RUN_WAIT = 0x02000000, /* wait for that program, exit with its code */
    SFXF_RUN_TEMP = 0x04000000, /* extract into a new temporary folder, removed afterwards */
    /* archiveCrc holds the archive's CRC-32, checked before anything is
       written. The one addition that sfx build sets by default: ZIP readers
       never see it, and a file without it extracts as it always did. */
    SFXF_ARCHIVE_CRC = 0x08000000,
    /* Entry names with flag bit 11 are UTF-8. No file built before sets
       it, so their names keep the code page they always had. */
    SFXF_UTF8_NAMES = 0x10000000,
    /* The main dialog without the button that starts the archiver, and the
       help text without its mention. */
    SFXF_NO_ARCHIVER_BUTTON = 0x20000000,
    /* The title (SFXF_HAS_TITLE) is the caption of every window and box,
       not only of the start-up message: files built before keep the
       product caption elsewhere. */
    SFXF_TITLE_EVERYWHERE = 0x40000000,
};

/* SfxStrings: five NUL-terminated strings in front of the archive. */
enum {
    SFX_STRINGS_MAX = 1256,      /* the whole block, all five terminators included */
    SFX_STRINGS_WORK_SIZE = 4100 /* work buffer the block is copied into before splitting */
};

/* PE fields that the checks read. */
enum {
    PE_LFANEW_OFFSET = 0x3C,
    PE_NT_HEADERS_READ = 248,   /* signature + file header + 224-byte optional header */
    PE_ENTRY_POINT_OFFSET = 40, /* AddressOfEntryPoint within those 248 bytes */
};

/* The record of the loaded image, in initialised data. */
extern SfxHeaderRecord SfxHeader;

void CheckStubCrc(u32 byteCount, u32 expectedCrc, const u8 *marker); /* returns only on success */
int CheckEntryPoint(void);                                           /* 1 equal, 0 otherwise */
void ReadSfxStrings(void);                                           /* header-corrupt on failure */
u32 SectionTableOffset(const u8 *fileStart);                         /* e_lfanew + 248 */

#endif
