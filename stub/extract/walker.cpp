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
#include "created.h"
#include "crypt.h"
#include "names.h"
#include "paths.h"
#include "span.h"
#include "stream.h"
#include "../inflate/inflate.h"
#include "../lzma/lzma.h"
#include "../startup/abort.h"
#include "../startup/catalogue.h"
#include "../startup/exit_codes.h"
#include "../startup/harden.h"
#include "../startup/log.h"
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

/* The temporary names beside a file that is replaced: "SFX", four hex
   digits and ".TMP", built here so that they need only their own length
   of room beside a deep folder (GetTempFileName wanted 14 characters and
   made its file before the program could record it). A killed run leaves
   such a file; a later run does not delete it, since nothing proves that
   it made it (a file of that name may be anyone's). */
static const char TempNameFormat[] = "SFX%04X.TMP";
enum {
    TEMP_NAME_TRIES = 64,  /* free names looked for before the create is given up */
    TEMP_NAME_LENGTH = 11, /* "SFX", four hex digits, ".TMP" */
};

LocalEntryRecord LocalEntryHeader;
char CurrentFileName[ENTRY_PATH_SIZE];
HFILE OutputFile;
int FilesUnzipped;
int FilesKept;
int RunActive;

/* 1 when the entry's name is taken by a file (not a folder), which is then
   replaced only once the new one is whole; NameExists when by anything.
   Both set by AskOverwrite. */
static int NameTaken, NameExists;
/* The temporary name of a replacement, built beside EntryPath. */
static char ReplacementPath[UTF8_PATH_SIZE];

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
        FailWith(SFX_EXIT_UNSAFE_NAME, CatalogueText(MSG_NAME_TOO_LONG));
    ReadEntryName(length, EntryPath);
}

/* The extra field of an encrypted entry whose method is AES: the 0x9901
   block tells the AE version and the method of the plain data, which takes
   the place of the mark 99. Any other strength, vendor or version leaves
   the mark, which the method check then refuses. Other entries' extra
   fields are passed over unread. */
static void ReadExtraField(u16 length)
{
    EntryAesVersion = 0;
    while (LocalEntryHeader.method == ZIP_METHOD_AES_MARK && PasswordNeeded && length >= 4) {
        u16 block[2]; /* id, payload size */
        AesExtraRecord aes;
        if (!ReadRecord(block, sizeof block))
            ReadError(READ_ERROR_LOCAL);
        length -= 4;
        u16 size = block[1] < length ? block[1] : length;
        length -= size;
        if (block[0] == AES_EXTRA_ID && size == AES_EXTRA_SIZE) {
            if (!ReadRecord(&aes, AES_EXTRA_SIZE))
                ReadError(READ_ERROR_LOCAL);
            if (aes.vendor == AES_VENDOR_ID && aes.strength == AES_STRENGTH_256 &&
                aes.version - 1u < AES_VERSION_NO_CRC) {
                EntryAesVersion = aes.version;
                LocalEntryHeader.method = aes.method;
            }
        } else {
            SkipForward(size);
        }
    }
    SkipForward(length);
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

/* 1 to write the file, 0 to keep the one there (counted in FilesKept);
   Cancel ends the run (code 1). -overwrite and -keep (or Yes/No to All)
   answer without asking. */
static int AskOverwrite(void)
{
    int isFolder = 0;
    int exists = NameExists = PathExists(EntryPath, &isFolder);
    NameTaken = exists && !isFolder;
    if (OverwriteAll || !exists)
        return 1;
    int answer = IDNO;
    if (!KeepAll) {
        ShowProgressOnMeter();
        lstrcpyA(CurrentFileName, EntryPath);
        wsprintfA(MessageBuffer, CatalogueText(MSG_ASK_OVERWRITE), DisplayName(CurrentFileName));
        answer = AskOverwriteQuestion(MessageBuffer); /* silent: No, the file stays */
    }
    if (answer == IDCANCEL)
        UnwindToAbortPoint(ABORT_CANCELLED);
    if (answer == IDYES)
        return 1;
    FilesKept++;
    LogLine("kept ", EntryPath, NameIsUtf8);
    return 0;
}

SFX_NORETURN static void ReportCantCreate(void)
{
    FailWithSubject(SFX_EXIT_WRITE, CatalogueText(MSG_CANT_CREATE), DisplayName(CurrentFileName));
}

/* path_out := EntryPath's folder and the temporary name of `number`; 0
   when that would not fit MAX_FULL_PATH. */
static int BuildTempName(char *path_out, u32 number)
{
    lstrcpyA(path_out, EntryPath);
    char *part = FileNamePart(path_out);
    if (part - path_out > MAX_FULL_PATH - TEMP_NAME_LENGTH)
        return 0;
    wsprintfA(part, TempNameFormat, number & 0xFFFF);
    return 1;
}

/* Makes `path` as the entry's new output file, recorded as this run's. */
static int OpenNewFile(const char *path)
{
    OutputFile = CreateNewNamedFile(path);
    if (OutputFile == HFILE_ERROR) {
        OutputFile = 0;
        return 0;
    }
    RecordUnfinishedFile(path);
    return 1;
}

/* Finds a free temporary name beside EntryPath, into path_out, and puts
   there a new output file, or (moveOld) the file now at EntryPath. Either
   fails on a name that is taken, and the next one is tried; a folder where
   nothing can be made fails every try. */
static int TakeTempName(char *path_out, int moveOld)
{
    /* Names taken within one tick (the replacement, then the old file put
       aside) start past each other instead of meeting first. */
    static u32 namesTaken;
    u32 seed = GetTickCount() + namesTaken++;
    for (u32 i = 0; i < TEMP_NAME_TRIES && BuildTempName(path_out, seed + i); i++)
        if (moveOld ? MoveFileA(EntryPath, path_out) : OpenNewFile(path_out))
            return 1;
    return 0;
}

/* Opens the file the entry is written to: a temporary one beside a file
   that is to be replaced, else the entry's own name (a folder of that name
   fails here, as it should). Every file is made new: a file that appeared
   under the entry's name since AskOverwrite looked is asked about now, and
   never truncated. 0 when the user keeps it. */
static int CreateOutputFile(void)
{
    lstrcpyA(CurrentFileName, EntryPath);
    /* An AES entry is written aside too: under its own name it would stand
       there before its authentication code is checked. */
    if (!NameTaken && !EntryAesVersion) {
        if (OpenNewFile(EntryPath))
            return 1;
        if (GetLastError() != ERROR_FILE_EXISTS || NameExists)
            ReportCantCreate();
        if (!AskOverwrite())
            return 0;
        if (!NameTaken)
            ReportCantCreate();
    }
    if (!TakeTempName(ReplacementPath, 0))
        ReportCantCreate();
    return 1;
}

/* The 95 family has no rename that replaces: the old file is moved aside
   under a free temporary name, the new one moved in, and only then is the
   old one deleted; when the new one cannot be moved in, the old one goes
   back. One of the two always stands under a name. */
static int SwapInReplacement(void)
{
    char aside[PATH_BUFFER_SIZE];
    if (!TakeTempName(aside, 1))
        return 0;
    if (!MoveFileA(ReplacementPath, EntryPath)) {
        MoveFileA(aside, EntryPath);
        return 0;
    }
    DeleteFileA(aside);
    return 1;
}

/* Puts a whole, checked replacement in the old file's place: NT replaces
   in one call, written through; the 95 family swaps. An AES entry written
   aside moves to its name, which it never takes from another file. */
static void PlaceOutputFile(void)
{
    BOOL placed = 1;
    if (NameTaken)
        placed =
            HasWideFileCalls() ? ReplaceNamedFile(ReplacementPath, EntryPath) : SwapInReplacement();
    else if (EntryAesVersion) /* authenticated: it may stand under its name now */
        placed = MoveNamedFile(ReplacementPath, EntryPath);
    if (!placed)
        ReportCantCreate();
    ForgetUnfinishedFile();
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
    DeleteUnfinishedFile();
}

/* A stored entry: its compressed bytes are the file. Whole runs are moved
   from the input block to the staging block, which is byte for byte what a
   loop over NextInputByte would put there, with the same flushes. */
static void CopyStoredEntry(void)
{
    while (InputCursor.available > 0 || RefillInput() > 0) {
        const u8 *from = InputCursor.next;
        u32 count = InputCursor.available;
        InputCursor.next += count;
        InputCursor.available = 0;
        PutOutputBytes(from, count);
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

/* 1 when the entry was written and stands under its name; 0 when a file
   that appeared under its name was kept. */
static int ExtractEntry(void)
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
    if (InputRemaining > 0 && method != ZIP_METHOD_STORED && method != ZIP_METHOD_DEFLATED &&
        method != ZIP_METHOD_LZMA)
        FatalError(CatalogueText(MSG_BAD_METHOD));
    if (!CreateOutputFile())
        return 0;
    if (InputRemaining > 0) {
        ShowProgressText();
        /* damaged data shows in the CRC below */
        if (method == ZIP_METHOD_STORED)
            CopyStoredEntry();
        else if (method == ZIP_METHOD_LZMA)
            DecodeLzmaStream(OutputBuffer.room, /* the stated size, or unbounded */
                             (LocalEntryHeader.flags & ZIP_FLAG_LZMA_END_MARKER) != 0);
        else
            InflateStream();
    }
    if (EntryAesVersion)
        CheckAuthenticationCode();
    FinishOutput();
    SetEntryFileTime(); /* on the open file; a rename keeps the times */
    /* A replacement is on the disk before it takes the old file's place:
       a power cut then leaves the one or the other, whole. */
    if ((NameTaken || EntryAesVersion) && !FlushFileBuffers((HANDLE)(INT_PTR)OutputFile))
        ReportCantCreate();
    CloseOutputFile();
    ForgetKeys();
    u32 crc = ~CrcValue;
    /* AE-2 leaves the CRC-32 field 0: its code has checked the data. */
    if (crc != LocalEntryHeader.crc32 && EntryAesVersion != AES_VERSION_NO_CRC) {
        wsprintfA(MessageBuffer, CatalogueText(MSG_BAD_CRC), DisplayName(CurrentFileName), crc,
                  LocalEntryHeader.crc32);
        /* An encrypted entry that fails its CRC-32 had a wrong password
           that passed the one check byte by chance. */
        FailWith((LocalEntryHeader.flags & ZIP_FLAG_ENCRYPTED) ? SFX_EXIT_PASSWORD
                                                               : SFX_EXIT_DAMAGED,
                 MessageBuffer);
    }
    PlaceOutputFile();
    FilesUnzipped++;
    LogLine("written ", CurrentFileName, NameIsUtf8);
    return 1;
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
    ReadExtraField(LocalEntryHeader.extraLength);
    /* The name as the builder stored it: the run command names it so. */
    int isProgram = IsRunProgram(EntryPath);
    TakeNameInFolderEncoding();

    lstrcpyA(CurrentFileName, EntryPath);
    /* The name's own length: on the 95 family a UTF-8 name has become a
       shorter ANSI one, under a UTF-8 folder an ANSI name a longer one. */
    char last = EntryPath[lstrlenA(EntryPath) - 1];
    if (last == '/' || last == '\\') {
        MakeFolders();
    } else {
        JoinEntryPath();
        MakeFolders();
        if (AskOverwrite()) {
            if (PasswordNeeded && !ReadEncryptionHeader())
                FailWith(SFX_EXIT_PASSWORD,
                         CatalogueText(PasswordText ? MSG_BAD_PASSWORD : MSG_NO_PASSWORD));
            if (ExtractEntry() && isProgram)
                Created.programWritten = 1;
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

/* The LZMA window, once for the whole run and before any file is made, so
   that a lack of memory leaves nothing half-written. */
static void AllocateRunWindow(void)
{
    u32 size = SfxHeader.lzmaWindow;
    if (size == 0 || AllocateLzmaWindow(size))
        return;
    wsprintfA(MessageBuffer, LzmaWindowText, (unsigned long)((size >> 10) + 1));
    FailWith(SFX_EXIT_WRITE, MessageBuffer);
}

/* GetDiskFreeSpaceExA: the 95 family has it from OSR2 on, so it is looked
   up, and the check skipped without it (GetDiskFreeSpaceA's figures stop
   at 2 GB). Its byte counts are 64-bit: low word, then high word. */
typedef BOOL(WINAPI *FreeSpaceProc)(LPCSTR folder, u32 *available_out, u32 *total_out,
                                    u32 *free_out);
static const char FreeSpaceCallName[] = "GetDiskFreeSpaceExA";

/* The bytes this user may still write on DestFolder's volume, into
   available_out: asked of the deepest level of the folder that exists
   (the folder itself is most often still to be made). 0 when the call is
   missing or no level answers; a relative folder counts from the current
   one. */
static int FindFreeSpace(u32 *available_out)
{
    FreeSpaceProc query = reinterpret_cast<FreeSpaceProc>(
        reinterpret_cast<void (*)(void)>(KernelEntry(FreeSpaceCallName)));
    char folder[PATH_BUFFER_SIZE + 1]; /* the folder and a separator */
    lstrcpyA(folder, DestFolder);
    AppendSeparator(folder); /* a share's root is asked for with one */
    while (query && !query(folder, available_out, 0, 0)) {
        folder[lstrlenA(folder) - 1] = 0;
        char *level = FileNamePart(folder);
        if (level == folder)
            return 0;
        *level = 0;
    }
    return query != 0;
}

/* Before the first file is made: the archive's files, all of them (a file
   kept is not known to be kept until the walk reaches it), against the
   free space. Too little ends the run, as a failure to write would, but
   before anything is written; an attended user may go on anyway (the
   figure is the user's quota, and a volume may free space meanwhile). */
SFX_NOINLINE static void CheckFreeSpace(void)
{
    u32 available[2]; /* 4 GB and more is always enough: the sizes are 32-bit */
    u32 needed = SfxHeader.totalSize;
    if (!FindFreeSpace(available) || available[1] || available[0] >= needed)
        return;
    wsprintfA(MessageBuffer, CatalogueText(AutoMode ? MSG_LOW_SPACE : MSG_LOW_SPACE_ASK),
              (unsigned long)((needed >> 10) + 1), (unsigned long)(available[0] >> 10));
    UINT type = AutoMode ? MB_ICONERROR : MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2;
    if (ShowBox(MessageBuffer, type) != IDYES) /* the error box's OK too */
        FailAfterBox(SFX_EXIT_WRITE, MessageBuffer);
}

int RunExtraction(void)
{
    RunActive = 1;
    Created.programWritten = 0;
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
        AllocateRunWindow();
        CheckFreeSpace();
        WalkArchive();
    } else {
        /* An unwind can leave a file open or unfinished and a block's
           tables built. */
        DiscardOutputFile();
        ReleaseInflateTables();
    }
    ReleaseLzmaWindow();
    NameIsUtf8 = 0; /* the paths of the default folder are ANSI */
    ForgetKeys();
    DisarmRunAbortPoint();
    SetCursor(ArrowCursor);
    RunActive = 0;
    return code;
}
