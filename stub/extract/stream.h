/*
 * stream.h -- the byte plumbing between the archive file, the decoder and
 * the output file: the InputCursor, the OutputBuffer and the CRC-32.
 *
 * Input is read in blocks of at most INPUT_BLOCK_SIZE bytes and never past
 * the current entry's compressed data; output leaves through a staging block
 * of OUTPUT_BLOCK_SIZE bytes, each full block counted for progress, run
 * through the CRC and written. In resource mode the sink leaves the bytes in
 * memory instead. All of it is process-wide, single-instance state.
 */
#ifndef SFX_STREAM_H
#define SFX_STREAM_H

#include "../platform.h"
#include "zip_records.h"

enum : u32 {
    /* OutputBuffer.room of an entry whose sizes follow its data: all that a
       32-bit size can state. */
    OUTPUT_UNBOUNDED = 0xFFFFFFFF,
};

enum {
    INPUT_BLOCK_SIZE = 2048,
    OUTPUT_BLOCK_SIZE = 2048,
    IO_BLOCK_RESERVE = 2068,  /* bytes reserved for each block; the first 2048 are used */
    METER_STEP_BYTES = 65536, /* the meter moves at most once per this many bytes */
};

struct InputCursorRecord {
    u8 *block;     /* IO_BLOCK_RESERVE bytes, allocated at start-up */
    u8 *next;      /* next byte to hand out */
    u32 available; /* bytes at next not yet handed out */
};
/* `remaining` -- compressed bytes of the current entry not yet read from the
   archive -- is not a copy: it is LocalEntryHeader.compressedSize, counted
   down in place. A resource decoding sets it to 0. */
#define InputRemaining (LocalEntryHeader.compressedSize)

struct OutputBufferRecord {
    u8 *staging;      /* IO_BLOCK_RESERVE bytes, allocated at start-up */
    u8 *writePos;     /* where the next output byte goes */
    i32 fill;         /* bytes put at writePos since the last flush, 0..OUTPUT_BLOCK_SIZE */
    int resourceMode; /* set only while a resource is decoded into memory */
    u32 room;         /* bytes the entry may still write: its stated size, counted down */
};

extern InputCursorRecord InputCursor;
extern OutputBufferRecord OutputBuffer;
extern u32 BytesDone;         /* uncompressed bytes written by full-block flushes this run */
extern u32 BytesAtLastUpdate; /* BytesDone when the meter last moved */

extern u32 CrcTable[256];
extern u32 CrcValue;

int NextInputByte(u16 *cell);   /* 8 with the byte in *cell, 0 at the end (cell untouched) */
u32 RefillInput(void);          /* bytes now available, 0 at the end of the entry's data */
void ShowProgressOnMeter(void); /* BytesDone as a share of the header's total, when shown */
void ReadEntryName(u32 n, char *buffer);   /* exactly n bytes + NUL; read error 1 when short */
int SeekFromStart(HFILE file, u32 offset); /* 1 when the file now stands at offset */

void FlushOutput(void); /* always with fill == OUTPUT_BLOCK_SIZE */
/* Moves n bytes into the staging block, flushing each full block (which may
   end the run: a write error, the user's abort). The source must not lie in
   the staging block. */
void PutOutputBytes(const u8 *from, u32 n);
void FinishOutput(void); /* the partial last block; progress not counted */
void CheckWrite(i32 result);

/* With SFXF_ARCHIVE_CRC (not spanned): reads the whole archive once and
   ends the run as damaged unless its CRC-32 is the header's archiveCrc. */
void CheckArchiveCrc(void);

void BuildCrcTable(void);
void UpdateCrc(const u8 *bytes, u32 n);

#endif
