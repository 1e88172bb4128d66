/*
 * init.cpp -- the start-up steps that prepare and release the process-wide
 * state: the ZIP signatures, the CRC table, the own file and its
 * self-check, the work blocks, the catalogue, the settings strings and the
 * end record; and the release of all of it again.
 *
 * None of it needs a window, so the host tool runs the very same steps
 * (`sfx extract`, `sfx test`); SfxMain (main.cpp) adds the Windows-only
 * parts around them.
 */
#include "startup.h"
#include "abort.h"
#include "catalogue.h"
#include "sfx_header.h"
#include "state.h"
#include "../crypto/aes.h"
#include "../extract/span.h"
#include "../extract/stream.h"
#include "../inflate/inflate.h"

enum {
    SHARE_DENY_WRITE = 0x20, /* OF_READ | OF_SHARE_DENY_WRITE */
    SIGNATURE_COUNT = 5,
};

/* The ZIP signatures' tails, each NUL-terminated; SfxInit puts the 'P' in
   front at run time so that no complete signature stands in the stub's
   bytes. The leading NUL keeps a 'P' that ends the data in front from
   completing the first one. The array is a plain global on purpose: the
   compiler must not fold the assembly into whole-signature constants. */
char SignatureTails[] = "\0K\x03\x04\0K\x01\x02\0K\x05\x06\0K\x30\x30\0K\x07\x08";

/* ------------------------------------------------------------ SfxInit */

/* In the order of their tails in SignatureTails. */
static u8 *const Signatures[SIGNATURE_COUNT] = {SigLocal, SigCentral, SigEnd, SigSpan,
                                                SigDescriptor};

void AssembleSignatures(void)
{
    for (int i = 0; i < SIGNATURE_COUNT; i++) {
        Signatures[i][0] = 'P';
        MemCopy(Signatures[i] + 1, SignatureTails + 1 + i * 4, 4); /* tail and NUL */
    }
}

static void AllocateWorkBlocks(void)
{
    SlideWindow = (u8 *)GlobalAlloc(GPTR, SLIDE_WINDOW_ALLOC);
    InputCursor.block = (u8 *)GlobalAlloc(GPTR, IO_BLOCK_RESERVE);
    OutputBuffer.staging = (u8 *)GlobalAlloc(GPTR, IO_BLOCK_RESERVE);
    if (!SlideWindow || !InputCursor.block || !OutputBuffer.staging)
        HeaderCorrupt();
}

/* The end record must stand where the header says; a spanned set keeps it
   on the last disk, so it is not looked for there. */
static void CheckEndRecord(void)
{
    u8 signature[4];
    u32 offset = SfxHeader.endRecordOffset;
    if (Spanned || offset == 0)
        return;
    if (!SeekFromStart(ArchiveFile, offset) || _lread(ArchiveFile, signature, 4) != 4 ||
        MemCompare(signature, SigEnd, 4) != 0)
        FatalError(CatalogueText(MSG_DAMAGED));
}

void SfxInit(void)
{
    AssembleSignatures();
    BuildCrcTable();
    BuildAesTables();
    ArchiveFile = _lopen(ModulePath, SHARE_DENY_WRITE);
    if (ArchiveFile == HFILE_ERROR)
        HeaderCorrupt();
    if (SfxHeader.stubCrc != 0)
        CheckStubCrc(SfxHeader.archiveStart, SfxHeader.stubCrc, SfxHeader.marker);
    Spanned = (SfxHeader.flags & SFXF_SPANNED) != 0;
    SpanExe = (SfxHeader.flags & SFXF_SPAN_EXE) != 0;
    AllocateWorkBlocks();
    DecodeCatalogue();
    if (Spanned)
        RequestDisk(1, 1);
    ReadSfxStrings();
    CheckEndRecord();
}

/* ------------------------------------------------------------ release */

/* Each frees a block when there is one and forgets it, so that a second
   release finds nothing to free. */
template <typename T> static void FreeGlobal(T *&block)
{
    if (block)
        GlobalFree((HGLOBAL)block);
    block = 0;
}

template <typename T> static void FreeLocal(T *&block)
{
    if (block)
        LocalFree((HLOCAL)block);
    block = 0;
}

void SfxRelease(void)
{
    ReleaseInflateTables();
    FreeGlobal(SlideWindow);
    FreeGlobal(InputCursor.block);
    FreeGlobal(OutputBuffer.staging);
    if (ArchiveFile != HFILE_ERROR)
        _lclose(ArchiveFile);
    ArchiveFile = HFILE_ERROR;
    if (OutputFile != 0 && OutputFile != HFILE_ERROR)
        _lclose(OutputFile);
    OutputFile = 0;
}

void SfxCleanUp(void)
{
    SfxRelease();
    FreeLocal(SfxTitle);
    FreeLocal(SfxInfo);
    FreeLocal(MessageBuffer);
    FreeLocal(StartupMessage);
    FreeGlobal(MessageCatalogue);
    if (ShellModule)
        FreeLibrary(ShellModule);
    ShellModule = 0;
    ShellBrowseForFolder = 0;
    ShellGetMalloc = 0;
    ShellGetPathFromIdList = 0;
    ShellExecuteProgram = 0;
    ShellExecuteWide = 0;
}
