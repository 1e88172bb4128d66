/*
 * walker.cpp -- the extraction run: walks the archive front to back, one
 * 4-byte signature at a time, and extracts every local entry where it is met.
 *
 * The central directory is never consulted, so a run needs no memory that
 * grows with the number of entries; central entries and the end record are
 * read only to be passed over. Skipped bytes (extra fields, comments, data
 * of entries the user chose to keep, descriptors) are passed with forward
 * seeks. Every failure ends the whole run through the AbortPoint; files
 * extracted before stay, and the entry that failed leaves nothing behind.
 *
 * A failed entry must not cost the user a file they had: an existing file
 * is replaced only once its replacement is whole and its CRC-32 checks.
 * The new bytes go to a temporary file in the same folder (so the final
 * rename stays on one volume), which then takes the old file's name; an
 * unsupported method is refused before anything is opened. A new name is
 * written under its own name. Whatever was being written when the run
 * unwinds (bad CRC, cut data, a failed write, the user's abort) is closed
 * and deleted there, in RunExtraction.
 *
 * Every step moves the file position forward, so any input, however
 * damaged, ends the walk at the end of the file: sizes are skipped in
 * forward steps that fit a signed seek distance, never as one negative one.
 */
#include "zip_records.h"
#include "crypt.h"
#include "names.h"
#include "paths.h"
#include "span.h"
#include "stream.h"
#include "../inflate/inflate.h"
#include "../startup/abort.h"
#include "../startup/catalogue.h"
#include "../startup/sfx_header.h"
#include "../startup/state.h"
#include "../ui/ui.h"

enum {
    MAX_SEEK_STEP = 0x7FFFFFFF, /* _llseek takes a signed 32-bit distance */
};

/* DOS time and date fields, with the largest values a clock can show. */
enum {
    DOS_SECONDS_MASK = 0x001F, /* seconds / 2, bits 0-4 */
    DOS_MINUTES_MASK = 0x07E0, /* bits 5-10 */
    DOS_HOURS_MASK = 0xF800,   /* bits 11-15 */
    DOS_DAY_MASK = 0x001F,     /* bits 0-4 */
    DOS_MONTH_MASK = 0x01E0,   /* bits 5-8 */
    DOS_MAX_HALF_SECONDS = 29,
    DOS_MAX_MINUTES = 59,
    DOS_MAX_HOURS = 23,
    DOS_MAX_MONTH = 12,
};

/* The prefix of the temporary names; GetTempFileNameA adds up to four hex
   digits and ".TMP". */
static const char TempPrefix[] = "SFX";

LocalEntryRecord LocalEntryHeader;
char CurrentFileName[ENTRY_PATH_SIZE];
HFILE OutputFile;
int FilesUnzipped;
int RunActive;

/* 1 when the entry's name is taken by a file (not a folder), which is then
   replaced only once the new one is whole; set by AskOverwrite. */
static int NameTaken;
/* The temporary name of a replacement: MAX_PATH, as GetTempFileNameA asks,
   or that many UTF-16 units as UTF-8 on the wide route. */
static char ReplacementPath[UTF8_PATH_SIZE];
/* The name of the file being written, from its creation until it stands
   whole under the entry's own name: EntryPath or ReplacementPath. Null
   when there is none; what it names is deleted if the run unwinds. */
static const char *UnfinishedFile;

/* ---------------------------------------------------------------- reading */

/* Reads n bytes of a fixed-size record; 1 when all came. */
static int ReadRecord(void *record, u32 n)
{
    return _lread(ArchiveFile, record, n) == n;
}

/* Reads a record whose short read, in a spanned set, means the disk ended:
   the record is read again from the next disk. Reports `codeNextDisk` or
   `code` when it still comes short. */
static void ReadRecordOrNextDisk(void *record, u32 n, int codeNextDisk, int code)
{
    if (ReadRecord(record, n))
        return;
    if (!Spanned)
        ReadError(code);
    RequestDisk(CurrentDisk + 1, SpanExe);
    if (!ReadRecord(record, n))
        ReadError(codeNextDisk);
}

static void SkipForward(u32 distance)
{
    /* A skip past the end of a disk's file goes on on the next disk: taking
       the rest of a kept file's data for records could find entries in it. */
    if (Spanned) {
        SkipOnDisks(distance);
        return;
    }
    while (distance > MAX_SEEK_STEP) {
        _llseek(ArchiveFile, MAX_SEEK_STEP, FILE_CURRENT);
        distance -= MAX_SEEK_STEP;
    }
    if (distance > 0)
        _llseek(ArchiveFile, (LONG)distance, FILE_CURRENT);
}

/* The name of a local or central entry, into EntryPath; `length` is at most
   MAX_ENTRY_NAME, else the run ends with catalogue entry 50. */
static void ReadNameChecked(u16 length)
{
    if (length > MAX_ENTRY_NAME)
        FatalError(CatalogueText(MSG_NAME_TOO_LONG));
    ReadEntryName(length, EntryPath);
}

/* ---------------------------------------------------------------- progress */

void FormatProgressText(char *buffer)
{
    wsprintfA(buffer, CatalogueText(MSG_UNZIPPING), DisplayName(FileNamePart(CurrentFileName)));
}

static void ShowProgressText(void)
{
    char text[PROGRESS_TEXT_SIZE];
    FormatProgressText(text);
    if (MeterShown || !MainDialog) /* a silent run has no status line to show it in */
        return;
    SetDlgItemTextA(MainDialog, IDC_STATUS_LINE, text);
    InvalidateRect(GetDlgItem(MainDialog, IDC_STATUS_LINE), 0, FALSE);
}

/* ---------------------------------------------------------------- one file */

/* 1 to write the file, 0 to keep the one there; Cancel ends the run (code 1). */
static int AskOverwrite(void)
{
    int isFolder = 0;
    int exists = PathExists(EntryPath, &isFolder);
    NameTaken = exists && !isFolder;
    if (OverwriteAll || !exists)
        return 1;
    ShowProgressOnMeter();
    lstrcpyA(CurrentFileName, EntryPath);
    wsprintfA(MessageBuffer, CatalogueText(MSG_ASK_OVERWRITE), DisplayName(CurrentFileName));
    int answer = ShowBox(MessageBuffer, MB_YESNOCANCEL); /* silent: No, the file stays */
    if (answer == IDCANCEL)
        UnwindToAbortPoint(ABORT_CANCELLED);
    return answer == IDYES;
}

SFX_NORETURN static void ReportCantCreate(void)
{
    wsprintfA(MessageBuffer, CatalogueText(MSG_CANT_CREATE), DisplayName(CurrentFileName));
    FatalError(MessageBuffer);
}

/* Opens the file the entry is written to: a temporary one beside a file
   that is to be replaced, else the entry's own name (a folder of that name
   fails here, as it should). GetTempFileNameA makes its file, so the name
   is marked unfinished before the create that may still fail. */
static void CreateOutputFile(void)
{
    lstrcpyA(CurrentFileName, EntryPath);
    const char *name = EntryPath;
    if (NameTaken) {
        char *filePart = FileNamePart(EntryPath);
        char first = *filePart;
        *filePart = 0; /* EntryPath is now its folder */
        UINT made = MakeTempFile(EntryPath, TempPrefix, ReplacementPath);
        *filePart = first;
        if (!made)
            ReportCantCreate();
        name = UnfinishedFile = ReplacementPath;
    }
    OutputFile = CreateNamedFile(name);
    if (OutputFile == HFILE_ERROR) {
        OutputFile = 0;
        ReportCantCreate();
    }
    UnfinishedFile = name;
}

/* Puts a whole, checked replacement in the old file's place. NT replaces
   in one call; in the 95 family the old file is deleted first, and a
   rename that then fails is the one moment a file can be lost there. */
static void PlaceOutputFile(void)
{
    if (UnfinishedFile == ReplacementPath) {
        BOOL placed;
        if (!HasWideFileCalls()) { /* the 95 family: MoveFileExA does nothing there */
            DeleteFileA(EntryPath);
            placed = MoveFileA(ReplacementPath, EntryPath);
        } else {
            placed = ReplaceNamedFile(ReplacementPath, EntryPath);
        }
        if (!placed)
            ReportCantCreate();
    }
    UnfinishedFile = 0;
}

/* Closes the output file; OutputFile is 0 first, so that a failure the
   close reports (and unwinds with) does not close it twice. */
static void CloseOutputFile(void)
{
    HFILE file = OutputFile;
    OutputFile = 0;
    _lclose(file);
}

/* After an unwind: the entry that failed leaves nothing, neither a part of
   a new file nor a temporary one; a file it was to replace stays as it was. */
static void DiscardOutputFile(void)
{
    if (OutputFile)
        CloseOutputFile();
    if (UnfinishedFile) {
        DeleteNamedFile(UnfinishedFile);
        UnfinishedFile = 0;
    }
}

/* A stored entry: its compressed bytes are the file. Whole runs are moved
   from the input block to the staging block, which is byte for byte what a
   loop over NextInputByte would put there, with the same flushes. */
static void CopyStoredEntry(void)
{
    for (;;) {
        if (InputCursor.available == 0 && RefillInput() == 0)
            return;
        u32 room = (u32)(OUTPUT_BLOCK_SIZE - OutputBuffer.fill);
        u32 count = InputCursor.available < room ? InputCursor.available : room;
        MemCopy(OutputBuffer.writePos, InputCursor.next, count);
        InputCursor.next += count;
        InputCursor.available -= count;
        OutputBuffer.writePos += count;
        OutputBuffer.fill += (i32)count;
        if (OutputBuffer.fill == OUTPUT_BLOCK_SIZE)
            FlushOutput();
    }
}

/* Gives the open file the entry's DOS time, each field clamped into range,
   taken as local time. */
static void SetEntryFileTime(void)
{
    u16 time = LocalEntryHeader.modTime;
    u16 date = LocalEntryHeader.modDate;
    if ((time & DOS_SECONDS_MASK) > DOS_MAX_HALF_SECONDS)
        time = (u16)((time & ~DOS_SECONDS_MASK) | DOS_MAX_HALF_SECONDS);
    if (((time & DOS_MINUTES_MASK) >> 5) > DOS_MAX_MINUTES)
        time = (u16)((time & ~DOS_MINUTES_MASK) | (DOS_MAX_MINUTES << 5));
    if (((time & DOS_HOURS_MASK) >> 11) > DOS_MAX_HOURS)
        time = (u16)((time & ~DOS_HOURS_MASK) | (DOS_MAX_HOURS << 11));
    if ((date & DOS_DAY_MASK) == 0)
        date = (u16)(date | 1);
    u16 month = (u16)((date & DOS_MONTH_MASK) >> 5);
    if (month == 0)
        date = (u16)(date | (1 << 5));
    else if (month > DOS_MAX_MONTH)
        date = (u16)((date & ~DOS_MONTH_MASK) | (DOS_MAX_MONTH << 5));

    /* A day the month does not have (31 April, 29 February of a common
       year) survives the clamping, and the conversion refuses it, leaving
       no time at all. Such a date becomes the month's last day: the nearest
       real date, in the month the archive names. Every clamped date with a
       day up to 28 converts, so the loop ends there at the latest. */
    FILETIME local, utc;
    while (!DosDateTimeToFileTime(date, time, &local) && (date & DOS_DAY_MASK) > 28)
        date--;
    LocalFileTimeToFileTime(&local, &utc);
    SetFileTime((HANDLE)(INT_PTR)OutputFile, &utc, &utc, &utc);
}

static void ExtractEntry(void)
{
    CrcValue = 0xFFFFFFFF;
    InputCursor.available = 0;
    OutputBuffer.fill = 0;
    OutputBuffer.writePos = OutputBuffer.staging;
    /* Without a descriptor the local header states the size, and the entry
       may write no more; with one, the size comes only after the data. */
    OutputBuffer.room = entryHasDescriptor ? OUTPUT_UNBOUNDED : LocalEntryHeader.uncompressedSize;
    /* An entry with no data is never decoded, so its method does not matter. */
    u16 method = LocalEntryHeader.method;
    if (InputRemaining > 0 && method != ZIP_METHOD_STORED && method != ZIP_METHOD_DEFLATED)
        FatalError(CatalogueText(MSG_BAD_METHOD));
    CreateOutputFile();
    if (InputRemaining > 0) {
        ShowProgressText();
        if (method == ZIP_METHOD_STORED)
            CopyStoredEntry();
        else
            InflateStream(); /* damaged data shows in the CRC below */
    }
    FinishOutput();
    SetEntryFileTime(); /* on the open file; a rename keeps the times */
    CloseOutputFile();
    ForgetKeys();
    u32 crc = ~CrcValue;
    if (crc != LocalEntryHeader.crc32) {
        wsprintfA(MessageBuffer, CatalogueText(MSG_BAD_CRC), DisplayName(CurrentFileName), crc,
                  LocalEntryHeader.crc32);
        FatalError(MessageBuffer);
    }
    PlaceOutputFile();
    FilesUnzipped++;
}

/* ---------------------------------------------------------------- records */

static void ProcessLocalEntry(void)
{
    ReadRecordOrNextDisk(&LocalEntryHeader, LOCAL_HEADER_SIZE, READ_ERROR_LOCAL_NEXT_DISK,
                         READ_ERROR_LOCAL);
    PasswordNeeded = (LocalEntryHeader.flags & ZIP_FLAG_ENCRYPTED) != 0;
    entryHasDescriptor = (LocalEntryHeader.flags & ZIP_FLAG_DESCRIPTOR) != 0;
    /* A nameless entry can name nothing below the destination. */
    if (LocalEntryHeader.nameLength == 0)
        FatalError(CatalogueText(MSG_BAD_HEADER));
    ReadNameChecked(LocalEntryHeader.nameLength);
    NameIsUtf8 = EntryNameIsUtf8();
    CheckEntryName(LocalEntryHeader.nameLength);
    SkipForward(LocalEntryHeader.extraLength);

    lstrcpyA(CurrentFileName, EntryPath);
    /* The name's own length: on the 95 family a UTF-8 name has become a
       shorter ANSI one. */
    char last = EntryPath[lstrlenA(EntryPath) - 1];
    if (last == '/' || last == '\\') {
        MakeFolders();
    } else {
        JoinEntryPath();
        MakeFolders();
        if (AskOverwrite()) {
            if (PasswordNeeded && !ReadEncryptionHeader())
                FatalError(CatalogueText(PasswordText ? MSG_BAD_PASSWORD : MSG_NO_PASSWORD));
            ExtractEntry();
        }
    }
    /* The next record follows the entry's compressed data, whatever of it
       is still unread: bytes behind the end of a deflate stream, a kept
       file's data, a folder's data. Reading on from where the decoder
       stopped would take those bytes for records, and could find entries
       there that no other tool sees. */
    SkipForward(InputRemaining);
    if (entryHasDescriptor)
        SkipForward(DESCRIPTOR_SKIP);
}

static void SkipCentralEntry(void)
{
    CentralEntryRecord central;
    if (!ReadRecord(&central, CENTRAL_HEADER_SIZE))
        ReadError(READ_ERROR_CENTRAL);
    ReadNameChecked(central.nameLength);
    SkipForward(central.extraLength);
    SkipForward(central.commentLength);
}

static void ReadEndRecord(void)
{
    EndRecord end;
    if (!ReadRecord(&end, END_RECORD_SIZE))
        ReadError(READ_ERROR_END);
    SkipForward(end.commentLength);
}

static int IsSignature(const u8 *read, const u8 *signature)
{
    return MemCompare(read, signature, SIGNATURE_SIZE) == 0;
}

static void WalkArchive(void)
{
    u8 signature[SIGNATURE_SIZE];
    for (;;) {
        ReadRecordOrNextDisk(signature, SIGNATURE_SIZE, READ_ERROR_SIGNATURE_NEXT_DISK,
                             READ_ERROR_SIGNATURE);
        if (IsSignature(signature, SigLocal)) {
            ProcessLocalEntry();
        } else if (IsSignature(signature, SigCentral)) {
            if (Spanned)
                return;
            SkipCentralEntry();
        } else if (IsSignature(signature, SigEnd)) {
            ReadEndRecord();
            return;
        } else if (IsSignature(signature, SigSpan)) {
            continue;
        } else if (!Spanned) {
            /* A descriptor signature is out of place here too: the walker
               passes over descriptors itself. */
            FatalError(CatalogueText(MSG_BAD_HEADER));
        }
        /* Spanned: bytes it cannot place are dropped, 4 at a time. */
    }
}

/* ---------------------------------------------------------------- the run */

int RunExtraction(void)
{
    RunActive = 1;
    int code = ARM_RUN_ABORT_POINT();
    SetCursor(WaitCursor);
    if (code == 0) {
        CheckArchiveCrc();
        int seekToStart = 1;
        if (Spanned) {
            RequestDisk(1, SpanExe);
            seekToStart = SpanExe; /* a .ZIP disk holds archive data from its first byte */
        }
        if (seekToStart && !SeekFromStart(ArchiveFile, SfxHeader.archiveStart))
            FatalError(CatalogueText(MSG_IO_ERROR));
        WalkArchive();
    } else {
        /* An unwind can leave a file open or unfinished and a block's
           tables built. */
        DiscardOutputFile();
        ReleaseInflateTables();
    }
    NameIsUtf8 = 0; /* the paths of the default folder are ANSI */
    ForgetKeys();
    DisarmRunAbortPoint();
    SetCursor(ArrowCursor);
    RunActive = 0;
    return code;
}
