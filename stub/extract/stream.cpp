/*
 * stream.cpp -- the byte plumbing between the archive file, the decoder and
 * the output file: the InputCursor, the OutputBuffer and the CRC-32.
 *
 * Input is read in blocks of at most 2,048 bytes and never past the current
 * entry's compressed data (LocalEntryHeader.compressedSize, counted down in
 * place), decrypted block by block when the entry is encrypted; in a spanned
 * set a disk that ends inside an entry brings the prompt for the next one.
 * Output is staged in 2,048-byte blocks: each full block counts toward the
 * progress, runs through the CRC-32, is written, and then gives the user a
 * chance to abort. In resource mode the sink leaves the bytes in memory.
 *
 * The CRC-32 is the reflected one of ZIP. CrcTable is the standard 256-entry
 * table, also used by the decryption; UpdateCrc reads eight bytes per step
 * (sixteen where registers are 64 bits wide and the tables can be bigger)
 * through as many tables derived from it (slicing by eight or sixteen),
 * which gives the same register as the byte-wise rule at a fraction of the
 * cost.
 * Nothing here allocates memory after start-up.
 */
#include "stream.h"
#include "crypt.h"
#include "span.h"
#include "../startup/abort.h"
#include "../startup/catalogue.h"
#include "../startup/sfx_header.h"
#include "../startup/state.h"
#include "../inflate/inflate.h"
#include "../ui/ui.h"

enum : u32 {
    CRC_POLYNOMIAL = 0xEDB88320,      /* reflected CRC-32 polynomial (ISO 3309, ITU-T V.42) */
    CRC_SLICES = 2 * sizeof(SfxWord), /* bytes per UpdateCrc step: 8, or 16 with 64-bit words */
};

/* Plain text: the message catalogue has no entry for it. */
static const char OversizeText[] = "ZIP damaged: file %s is larger than its stated size.";

InputCursorRecord InputCursor;
OutputBufferRecord OutputBuffer;
u32 BytesDone;
u32 BytesAtLastUpdate;
u32 CrcTable[256];
u32 CrcValue;

/* CrcSlices[0] is a copy of CrcTable; slice i advances a byte that still has
   i bytes of the step to pass. Built with CrcTable, never changed. */
static u32 CrcSlices[CRC_SLICES][256];

/* ---------------------------------------------------------------- CRC-32 */

void BuildCrcTable(void)
{
    for (u32 i = 0; i < 256; i++) {
        u32 r = 0, d = i;
        for (int bit = 0; bit < 8; bit++) {
            r = ((r ^ d) & 1) ? (r >> 1) ^ CRC_POLYNOMIAL : r >> 1;
            d >>= 1;
        }
        CrcTable[i] = r;
    }
    for (u32 i = 0; i < 256; i++) {
        u32 r = CrcTable[i];
        for (u32 slice = 0; slice < CRC_SLICES; slice++) {
            CrcSlices[slice][i] = r;
            r = CrcTable[r & 0xFF] ^ (r >> 8);
        }
    }
}

/* The four bytes of a little-endian word at p. */
static inline u32 LoadWord(const u8 *p)
{
    return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

/* One word of a step, whose lowest byte still has `after` + 3 bytes of the
   step to pass. */
#define CRC_SLICE_WORD(word, after)                                                                \
    (CrcSlices[(after) + 3][(word)&0xFF] ^ CrcSlices[(after) + 2][((word) >> 8) & 0xFF] ^          \
     CrcSlices[(after) + 1][((word) >> 16) & 0xFF] ^ CrcSlices[after][(word) >> 24])

void UpdateCrc(const u8 *bytes, u32 n)
{
    u32 crc = CrcValue;
    for (; n >= CRC_SLICES; n -= CRC_SLICES, bytes += CRC_SLICES) {
        /* Only the first word waits for the register; the rest go alongside. */
        u32 rest = 0;
        for (u32 at = 4; at < CRC_SLICES; at += 4) {
            u32 word = LoadWord(bytes + at);
            rest ^= CRC_SLICE_WORD(word, CRC_SLICES - 4 - at);
        }
        u32 first = crc ^ LoadWord(bytes);
        crc = CRC_SLICE_WORD(first, CRC_SLICES - 4) ^ rest;
    }
    for (; n > 0; n--)
        crc = CrcTable[(crc ^ *bytes++) & 0xFF] ^ (crc >> 8);
    CrcValue = crc;
}

/* ---------------------------------------------------------------- input */

u32 RefillInput(void)
{
    if (InputRemaining == 0) {
        InputCursor.available = 0;
        return 0;
    }
    u32 want = InputRemaining < (u32)INPUT_BLOCK_SIZE ? InputRemaining : (u32)INPUT_BLOCK_SIZE;
    UINT got = _lread(ArchiveFile, InputCursor.block, want);
    if (got == (UINT)HFILE_ERROR || (!Spanned && got != want))
        ReadError(READ_ERROR_DATA);
    if (got < want) {
        /* The disk's file ended inside the entry. What came is delivered
           now; if nothing came, the block is read from the next disk. */
        RequestDisk(CurrentDisk + 1, SpanExe);
        if (got == 0) {
            got = _lread(ArchiveFile, InputCursor.block, want);
            if (got == (UINT)HFILE_ERROR)
                ReadError(READ_ERROR_DATA);
        }
    }
    InputRemaining -= got;
    InputCursor.next = InputCursor.block;
    if (PasswordNeeded)
        DecryptBuffer(InputCursor.block, got);
    InputCursor.available = got;
    return got;
}

int NextInputByte(u16 *cell)
{
    if (InputCursor.available == 0 && RefillInput() == 0)
        return 0;
    *cell = *InputCursor.next++;
    InputCursor.available--;
    return 8;
}

/* _llseek takes a signed 32-bit distance, so offsets from 2^31 on cannot be
   reached at all; and a failed seek returns -1, which read as an offset
   would be 0xFFFFFFFF. Both fail here, so that no check passes on a seek
   that did not happen. */
int SeekFromStart(HFILE file, u32 offset)
{
    return (i32)offset >= 0 && _llseek(file, (LONG)offset, FILE_BEGIN) == (LONG)offset;
}

void ReadEntryName(u32 n, char *buffer)
{
    if (_lread(ArchiveFile, buffer, n) != n)
        ReadError(READ_ERROR_NAME);
    buffer[n] = 0;
}

/* ---------------------------------------------------------------- output */

/* done * 100 / total, truncated, exactly, in 32-bit steps: the stub links no
   helper for 64-bit division. 0 when total is 0. */
static u32 MeterPercent(u32 done, u32 total)
{
    if (total == 0)
        return 0;
    u32 quotient = done / total;
    u32 rest = done % total; /* fraction rest / total still to be scaled by 100 */
    u32 scaled = 0, scaledRest = 0;
    /* Horner over the bits of 100 (binary 1100100), keeping
       scaled * total + scaledRest == rest * (bits so far) with scaledRest < total. */
    for (int bit = 6; bit >= 0; bit--) {
        scaled <<= 1;
        if (scaledRest >= total - scaledRest) {
            scaledRest -= total - scaledRest;
            scaled++;
        } else {
            scaledRest <<= 1;
        }
        if ((100 >> bit) & 1) {
            if (scaledRest >= total - rest) {
                scaledRest -= total - rest;
                scaled++;
            } else {
                scaledRest += rest;
            }
        }
    }
    return quotient * 100 + scaled;
}

/* The meter stands for the status line only once a run has shown it; a
   meter that is not shown is neither moved nor repainted. */
static void ShowShareOnMeter(u32 done, u32 total)
{
    if (!MeterShown)
        return;
    SendDlgItemMessageA(MainDialog, IDC_METER, MTR_SETPOS, (WPARAM)(u16)MeterPercent(done, total),
                        0);
    InvalidateRect(GetDlgItem(MainDialog, IDC_METER), 0, FALSE);
    UpdateWindow(MainDialog);
}

void ShowProgressOnMeter(void)
{
    ShowShareOnMeter(BytesDone, SfxHeader.totalSize);
}

void CheckWrite(i32 result)
{
    if (result == HFILE_ERROR || result != OutputBuffer.fill)
        FailWithSubject(SFX_EXIT_WRITE, CatalogueText(MSG_WRITE_ERROR), CurrentFileName);
    if (PumpAndCheckAbort())
        UnwindToAbortPoint(ABORT_FAILED);
}

/* Checksums and writes the staged bytes; CheckWrite may end the run. An
   entry stops at once, before the block that would take it past its stated
   size: nothing beyond that size reaches the file, however much a damaged
   or hostile stream would still decode to. */
static void WriteStaging(void)
{
    u32 n = (u32)OutputBuffer.fill;
    if (n > OutputBuffer.room)
        FailWithSubject(SFX_EXIT_DAMAGED, OversizeText, CurrentFileName);
    OutputBuffer.room -= n;
    UpdateCrc(OutputBuffer.staging, (u32)OutputBuffer.fill);
    CheckWrite(
        (i32)_lwrite(OutputFile, (const char *)OutputBuffer.staging, (UINT)OutputBuffer.fill));
}

void FlushOutput(void)
{
    if (OutputBuffer.resourceMode) {
        OutputBuffer.fill = 0;
        return;
    }
    BytesDone += (u32)OutputBuffer.fill;
    if (BytesDone >= BytesAtLastUpdate + METER_STEP_BYTES) {
        BytesAtLastUpdate = BytesDone;
        ShowProgressOnMeter();
    }
    WriteStaging();
    OutputBuffer.writePos = OutputBuffer.staging;
    OutputBuffer.fill = 0;
}

void PutOutputBytes(const u8 *from, u32 n)
{
    while (n > 0) {
        u32 piece = (u32)(OUTPUT_BLOCK_SIZE - OutputBuffer.fill);
        if (piece > n)
            piece = n;
        MemCopy(OutputBuffer.writePos, from, piece);
        OutputBuffer.writePos += piece;
        OutputBuffer.fill += (i32)piece;
        from += piece;
        n -= piece;
        if (OutputBuffer.fill == OUTPUT_BLOCK_SIZE)
            FlushOutput();
    }
}

void FinishOutput(void)
{
    if (OutputBuffer.fill > 0)
        WriteStaging();
}

/* ---------------------------------------------------------------- the archive's CRC */

/* Bytes per read of the archive check. The check runs before the walk, so
   the inflate window is free to hold them: nothing of it is read before a
   stream writes it (distances before a stream's start fail). */
static const u32 ArchiveCheckBlock = 32768;
static_assert(ArchiveCheckBlock <= (u32)SLIDE_WINDOW_ALLOC, "the check reads into SlideWindow");

SFX_NORETURN static void ReportDamagedArchive(void)
{
    FatalError(CatalogueText(MSG_DAMAGED));
}

/* A damaged download must write nothing, while the walk finds damage only
   when it reaches it, files before it already written. So the archive, from
   its first byte to the end record's fixed part, is read once and its CRC-32
   compared with the builder's before the walk; the meter shows the pass,
   and the user may abort it as any run. A comment behind the end record is
   not covered: the walk passes over it unread. Spanned sets carry no such
   CRC (the header has room for one, not one per disk). */
void CheckArchiveCrc(void)
{
    if (!(SfxHeader.flags & SFXF_ARCHIVE_CRC) || Spanned)
        return;
    u32 start = SfxHeader.archiveStart;
    if (SfxHeader.endRecordOffset < start || !SeekFromStart(ArchiveFile, start))
        ReportDamagedArchive();
    u32 total = SfxHeader.endRecordOffset - start + SIGNATURE_SIZE + END_RECORD_SIZE;
    CrcValue = 0xFFFFFFFF;
    for (u32 done = 0; done < total;) {
        u32 want = total - done < ArchiveCheckBlock ? total - done : ArchiveCheckBlock;
        if (_lread(ArchiveFile, SlideWindow, want) != want)
            ReportDamagedArchive();
        UpdateCrc(SlideWindow, want);
        done += want;
        ShowShareOnMeter(done, total);
        if (PumpAndCheckAbort())
            UnwindToAbortPoint(ABORT_FAILED);
    }
    ShowShareOnMeter(0, total);
    if (~CrcValue != SfxHeader.archiveCrc)
        ReportDamagedArchive();
}
