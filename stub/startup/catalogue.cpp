/*
 * catalogue.cpp -- decodes the message catalogue once at start-up and hands
 * out its entries by number.
 *
 * The catalogue (texts 0..51, then the main dialog template as entry 52) is
 * stored as one raw deflate stream in initialised data. It is decoded with
 * the program's own inflate engine, which in resource mode writes straight
 * into memory. Decoding goes into a block with two guard bytes at its end; a
 * stream that reaches them is reported as a damaged header. Because nothing
 * bounds the engine's output in resource mode, the stored bytes are first
 * checked against their CRC-32: a damaged stream is refused before it is
 * decoded, and a sound one is known to fit (tools/make_resources.py checks
 * the size at build time). The password dialog's template is a second
 * stream beside it, decoded the same way each time the dialog is shown.
 */
#include "catalogue.h"
#include "abort.h"
#include "state.h"
#include "../extract/stream.h"
#include "../inflate/inflate.h"

u8 *MessageCatalogue;

enum {
    GUARD_FIRST = 0xDE,  /* at CATALOGUE_GUARD_INDEX */
    GUARD_SECOND = 0xAD, /* at CATALOGUE_GUARD_INDEX + 1 */
};
static_assert(CATALOGUE_GUARD_INDEX + 2 == CATALOGUE_BLOCK_SIZE, "guards end the block");

static void CheckStoredCrc(const u8 *bytes, u32 count, u32 expectedCrc)
{
    CrcValue = 0xFFFFFFFF;
    UpdateCrc(bytes, count);
    CrcValue = ~CrcValue;
    if (CrcValue != expectedCrc)
        HeaderCorrupt();
}

/* Runs the inflate engine over one stored stream in resource mode, writing
   straight into block. Resource mode never refills the input, so the stored
   bytes are only read. Not inlined: one copy serves both streams. */
static SFX_NOINLINE void InflateResource(const u8 *compressed, u32 compressedSize, u8 *block)
{
    InputCursor.next = (u8 *)compressed;
    InputCursor.available = compressedSize;
    InputRemaining = 0;
    OutputBuffer.writePos = block;
    OutputBuffer.fill = 0;
    OutputBuffer.resourceMode = 1;
    InflateStream();           /* the result is not examined: the guards and the CRC decide */
    AbandonResourceDecoding(); /* the same state to leave, and no tables are left */
}

void DecodeCatalogueStream(const u8 *compressed, u32 compressedSize)
{
    u8 *block = (u8 *)GlobalAlloc(GPTR, CATALOGUE_BLOCK_SIZE);
    if (!block)
        HeaderCorrupt();
    block[CATALOGUE_GUARD_INDEX] = GUARD_FIRST;
    block[CATALOGUE_GUARD_INDEX + 1] = GUARD_SECOND;
    InflateResource(compressed, compressedSize, block);
    if (block[CATALOGUE_GUARD_INDEX] != GUARD_FIRST ||
        block[CATALOGUE_GUARD_INDEX + 1] != GUARD_SECOND) {
        GlobalFree((HGLOBAL)block);
        HeaderCorrupt();
    }

    /* The texts are stored in the OEM code page; the template is binary. */
    OemToCharBuffA((const char *)block, (char *)block, CatalogueTextLength);
    MessageCatalogue = block;
}

void DecodeCatalogue(void)
{
    CheckStoredCrc(CatalogueCompressed, CatalogueCompressedSize, CatalogueCompressedCrc);
    DecodeCatalogueStream(CatalogueCompressed, CatalogueCompressedSize);
}

/* Decoded afresh for each showing; its size is checked at build time. */
/* What an unwind out of InflateResource leaves behind: the cursors still
   point into the resource and the block, and a block's tables may be built. */
void AbandonResourceDecoding(void)
{
    OutputBuffer.resourceMode = 0;
    OutputBuffer.writePos = 0;
    InputCursor.next = 0;
    InputCursor.available = 0;
    ReleaseInflateTables();
}

void DecodePasswordTemplate(u8 *block)
{
    CheckStoredCrc(PasswordTemplateCompressed, PasswordTemplateCompressedSize,
                   PasswordTemplateCompressedCrc);
    InflateResource(PasswordTemplateCompressed, PasswordTemplateCompressedSize, block);
}

/* The entries stand one after the other, each ended by its NUL, so entry
   id starts behind the first id terminators. Counting them costs less than
   the table of offsets would (CatalogueOffsets is left to the tests). */
const char *CatalogueText(int id)
{
    const char *text = (const char *)MessageCatalogue;
    for (; id > 0; id--)
        text += lstrlenA(text) + 1;
    return text;
}
