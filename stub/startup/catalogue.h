/*
 * catalogue.h -- the stub's texts and dialog templates, stored
 * deflate-compressed in initialised data and decoded at start-up with the
 * program's own inflate engine.
 *
 * The compressed blocks are generated at build time from stub/resources/
 * (tools/make_resources.py) into sfx_resources.cpp.
 */
#ifndef SFX_CATALOGUE_H
#define SFX_CATALOGUE_H

#include "../platform.h"

/* Message numbers. The numbers are fixed; unused numbers stay reserved. */
enum MsgId {
    MSG_INCOMPLETE = 0,
    MSG_INSERT_DISK = 1,
    MSG_INSERT_LAST_DISK = 2,
    MSG_WRONG_DISK = 4,
    MSG_NO_PASSWORD = 5,
    MSG_BAD_PASSWORD = 6,
    MSG_KEYWORD_NOAUTO = 7,
    MSG_DEFAULT_TITLE = 8,
    MSG_KEYWORD_AUTO = 9,
    MSG_NEEDS_WIN32 = 10,
    MSG_ASK_ABORT = 11,
    MSG_UNZIP_ABORTED = 13,
    MSG_ASK_OVERWRITE = 16,
    MSG_NO_FOLDER = 17,
    MSG_UNZIPPED_COUNT = 21,
    MSG_PROMPT_UNZIP = 22,
    MSG_ARCHIVER_NOT_FOUND = 27,
    MSG_CANT_CREATE = 28,
    MSG_BAD_METHOD = 29,
    MSG_BAD_CRC = 30,
    MSG_BAD_HEADER = 31,
    MSG_CANT_MAKE_FOLDER = 32,
    MSG_UNZIPPING = 34,
    MSG_WRITE_ERROR = 35,
    MSG_READ_ERROR = 36,
    MSG_IO_ERROR = 37,
    MSG_HELP = 38,
    MSG_DAMAGED = 39,
    MSG_USAGE = 40,
    MSG_UNKNOWN_SWITCH = 41, /* the word, then the usage */
    MSG_UNSET_VARIABLE = 42, /* "%NAME%" of the folder */
    MSG_ABOUT = 43,
    MSG_NEEDS_FILE = 44, /* -log without its file, then the usage */
    MSG_BAD_DRIVE = 45,
    MSG_LOW_SPACE = 46,     /* KB needed, KB free */
    MSG_LOW_SPACE_ASK = 47, /* the same, and the question whether to go on */
    MSG_FOLDER_LABEL = 48,
    MSG_KEYWORD_TEMP = 49,
    MSG_NAME_TOO_LONG = 50,
    MSG_THIS_FILE = 51,
    MSG_MAIN_TEMPLATE = 52,
    MSG_COUNT = 53,
};

enum {
    CATALOGUE_BLOCK_SIZE = 5619, /* decoded catalogue lives here; guards at the last two bytes */
    CATALOGUE_GUARD_INDEX = 5617,
    MAIN_TEMPLATE_COPY_SIZE = 1024, /* copied out of entry 52 to a 4-byte aligned block */
    DIALOGS_BLOCK_SIZE = 1024,      /* the password and overwrite templates, decoded together */
};

/* Generated at build time (sfx_resources.cpp). */
extern const i32 CatalogueOffsets[MSG_COUNT];
extern const u32 CatalogueTextLength; /* bytes of entries 0..51 */
extern const u32 CatalogueCompressedSize;
extern const u32 CatalogueCompressedCrc; /* CRC-32 of the compressed bytes, checked first */
extern const u8 CatalogueCompressed[];
extern const u32 PasswordTemplateCompressedSize;
extern const u32 PasswordTemplateSize;
extern const u32 PasswordTemplateCompressedCrc;
extern const u8 PasswordTemplateCompressed[];
extern const u32 OverwriteTemplateOffset; /* in the decoded block, 4-byte aligned */

extern u8 *MessageCatalogue; /* decoded block, or null before DecodeCatalogue */

void DecodeCatalogue(void); /* header-corrupt report on failure */
/* The decoding step of DecodeCatalogue for any stored stream (tests feed
   their own); the input is trusted to decode to at most CATALOGUE_BLOCK_SIZE. */
void DecodeCatalogueStream(const u8 *compressed, u32 compressedSize);
const char *CatalogueText(int id);
/* The password dialog's template, and behind it the overwrite question's,
   into a block of DIALOGS_BLOCK_SIZE zero-filled bytes; a damaged stored stream is a header-corrupt
   report. */
void DecodePasswordTemplate(u8 *block);
/* Resets the decoding state after an unwind out of DecodePasswordTemplate. */
void AbandonResourceDecoding(void);

#endif
