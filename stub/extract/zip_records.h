/*
 * zip_records.h -- the ZIP records as the walker reads them, front to back,
 * and the state of the entry being extracted.
 *
 * The walker never consults the central directory; central entries and the
 * end record are read only to be passed over. All fields little-endian; the
 * records are read straight into these packed structs (every target is
 * little-endian x86).
 */
#ifndef SFX_ZIP_RECORDS_H
#define SFX_ZIP_RECORDS_H

#include "../platform.h"

enum {
    SIGNATURE_SIZE = 4,       /* in front of every record */
    MAX_ENTRY_NAME = 200,     /* longer names end the run with catalogue entry 50 */
    ENTRY_PATH_SIZE = 264,    /* EntryPath, CurrentFileName: 263 characters and a NUL */
    DESCRIPTOR_SKIP = 16,     /* a data descriptor is passed over as exactly 16 bytes */
    LOCAL_HEADER_SIZE = 26,   /* bytes after the local header signature */
    CENTRAL_HEADER_SIZE = 42, /* bytes after the central directory signature */
    END_RECORD_SIZE = 18,     /* bytes after the end-of-central-directory signature */
};

/* The signatures as little-endian numbers, for the tool and the tests that
   read and write these records. Nothing compiled into the stub may use them:
   no complete signature may stand in its bytes, so the stub assembles
   SigLocal and the others at start-up, and a test holds those against these. */
enum : u32 {
    ZIP_SIG_LOCAL = 0x04034b50,      /* "PK\3\4" */
    ZIP_SIG_CENTRAL = 0x02014b50,    /* "PK\1\2" */
    ZIP_SIG_END = 0x06054b50,        /* "PK\5\6" */
    ZIP_SIG_SPAN = 0x30304b50,       /* "PK00": a spanned set that fitted on one disk */
    ZIP_SIG_DESCRIPTOR = 0x08074b50, /* "PK\7\10", also the first bytes of a spanned set */
};

enum : u16 {
    ZIP_FLAG_ENCRYPTED = 0x0001,
    ZIP_FLAG_DESCRIPTOR = 0x0008,
    ZIP_FLAG_UTF8 = 0x0800, /* the name is UTF-8; honoured only under SFXF_UTF8_NAMES */
    ZIP_METHOD_STORED = 0,
    ZIP_METHOD_DEFLATED = 8,
};

#pragma pack(push, 1)
struct LocalEntryRecord {
    u16 versionNeeded;
    u16 flags;
    u16 method;
    u16 modTime;        /* DOS time; with flag bit 3 its high byte is the password check byte */
    u16 modDate;        /* DOS date */
    u32 crc32;          /* without flag bit 3 its high byte is the password check byte */
    u32 compressedSize; /* counted down in place as the InputCursor's `remaining` */
    u32 uncompressedSize;
    u16 nameLength;
    u16 extraLength;
};
struct CentralEntryRecord {
    u16 versionMadeBy;
    u16 versionNeeded;
    u16 flags;
    u16 method;
    u16 modTime;
    u16 modDate;
    u32 crc32;
    u32 compressedSize;
    u32 uncompressedSize;
    u16 nameLength;
    u16 extraLength;
    u16 commentLength;
    u16 diskNumberStart;
    u16 internalAttributes;
    u32 externalAttributes;
    u32 localHeaderOffset;
};
struct EndRecord {
    u16 diskNumber;
    u16 centralDirectoryDisk;
    u16 entriesOnDisk;
    u16 entriesTotal;
    u32 centralDirectorySize;
    u32 centralDirectoryOffset;
    u16 commentLength;
};
#pragma pack(pop)
static_assert(sizeof(LocalEntryRecord) == LOCAL_HEADER_SIZE, "local header is 26 bytes");
static_assert(sizeof(CentralEntryRecord) == CENTRAL_HEADER_SIZE, "central entry is 42 bytes");
static_assert(sizeof(EndRecord) == END_RECORD_SIZE, "end record is 18 bytes");

extern LocalEntryRecord LocalEntryHeader;     /* the current entry */
extern char CurrentFileName[ENTRY_PATH_SIZE]; /* raw name, then the full path, for messages */
extern HFILE OutputFile;                      /* 0 when no file is open */
extern int FilesUnzipped;
extern int FilesKept; /* existing files the user (or -silent) chose to keep, this run */
extern int RunActive;

/* The status line's text: "Unzipping %s" with the file-name part, at most
   211 bytes; the walker's and the meter's buffers for it are this size. */
enum { PROGRESS_TEXT_SIZE = ENTRY_PATH_SIZE + 32 };

int RunExtraction(void); /* 0 walked to the end; else the abort code (1 or 2) */
void FormatProgressText(char *buffer);

#endif
