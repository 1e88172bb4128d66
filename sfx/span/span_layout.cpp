/*
 * span_layout.cpp -- the archive of a spanned set cut into disk pieces.
 *
 * The archive is first written alone to a file (WriteStreamedZip, from
 * offset 0) and then seen as a list of units: each entry's header (with its
 * encryption header), its data and its descriptor, each central entry, the
 * end record. Units other than data are never cut. The pieces are filled
 * greedily, as ranges of that file; the central entries and the end record
 * are made again, patched with the disk and offset where their records
 * landed, which are known by the time they are placed since the directory
 * follows every local entry. So a set takes no more memory than its
 * directory, whatever the size of its data.
 */
#include "span/span_layout.h"
#include "zip/stub_records.h"
#include "zip/zip_layout.h"
#include "zip/zip_lzma.h"

#include "extract/crypt.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

enum : uint32_t {
    SPAN_SIGNATURE = ZIP_SIG_DESCRIPTOR, /* the first four bytes of a spanned archive */
};

enum {
    CENTRAL_DISK_FIELD = 34,   /* disk number start */
    CENTRAL_OFFSET_FIELD = 42, /* offset of the local header */
    END_THIS_DISK_FIELD = 4,   /* number of this disk */
    END_DIRECTORY_DISK_FIELD = 6,
    END_ENTRIES_HERE_FIELD = 8, /* central entries on this disk */
    END_OFFSET_FIELD = 16,      /* the directory's offset on its first disk */
};

/* ---------------------------------------------------------------------
 * The size of a disk
 * --------------------------------------------------------------------- */

/* Free space of a freshly formatted FAT12 floppy: sectors left after the
   boot sector, both FATs and the root folder, in whole clusters. */
struct FloppyFormat {
    const char *name;
    uint64_t bytes;
    uint64_t cluster;
};
static const FloppyFormat FLOPPY_FORMATS[] = {
    {"360K", 362496, 1024},   /* 720 sectors: 708 for data, 2 per cluster */
    {"720K", 730112, 1024},   /* 1,440 sectors: 1,426 for data */
    {"1.2M", 1213952, 512},   /* 2,400 sectors: 2,371 for data */
    {"1.44M", 1457664, 512},  /* 2,880 sectors: 2,847 for data */
    {"2.88M", 2931712, 1024}, /* 5,760 sectors: 5,726 for data */
};

bool ParseSpanSize(const std::string &text, SpanSize *size_out, std::string *problem_out)
{
    std::string upper = text;
    for (char &c : upper)
        c = char(std::toupper((unsigned char)c));
    for (const FloppyFormat &format : FLOPPY_FORMATS) {
        if (upper == format.name) {
            size_out->bytes = format.bytes;
            size_out->cluster = format.cluster;
            return true;
        }
    }
    const std::string usage = text + ": give bytes (1457664), a size with K or M (1440K, 1.5M) or "
                                     "a floppy format (360K, 720K, 1.2M, 1.44M, 2.88M)";
    size_t at = 0;
    uint64_t whole = 0, fraction = 0, scale = 1;
    for (; at < upper.size() && std::isdigit((unsigned char)upper[at]); at++)
        whole = std::min<uint64_t>(whole * 10 + uint64_t(upper[at] - '0'), SFX_FILE_SIZE_MAX + 1);
    if (at == 0) {
        *problem_out = usage;
        return false;
    }
    if (at < upper.size() && upper[at] == '.') {
        size_t digits = ++at;
        for (; at < upper.size() && std::isdigit((unsigned char)upper[at]) && scale < 1000000;
             at++, scale *= 10)
            fraction = fraction * 10 + uint64_t(upper[at] - '0');
        if (at == digits) {
            *problem_out = usage;
            return false;
        }
    }
    uint64_t unit = 1;
    if (at + 1 == upper.size() && upper[at] == 'K')
        unit = 1024;
    else if (at + 1 == upper.size() && upper[at] == 'M')
        unit = 1024 * 1024;
    else if (at != upper.size() || scale != 1) {
        *problem_out = usage;
        return false;
    }
    uint64_t bytes = whole * unit + fraction * unit / scale;
    if (bytes == 0 || bytes > SFX_FILE_SIZE_MAX) {
        *problem_out =
            text + ": a disk of 1 byte to 1 GiB (" + std::to_string(SFX_FILE_SIZE_MAX) + " bytes)";
        return false;
    }
    size_out->bytes = bytes;
    size_out->cluster = 1;
    return true;
}

std::string SpanDiskLabel(int number)
{
    char label[16];
    std::snprintf(label, sizeof label, "PKBACK# %03d", number);
    return label;
}

/* ---------------------------------------------------------------------
 * The archive as units
 * --------------------------------------------------------------------- */

enum UnitKind { UNIT_LOCAL, UNIT_DATA, UNIT_DESCRIPTOR, UNIT_CENTRAL, UNIT_END };

struct Unit {
    UnitKind kind;
    uint64_t at, length; /* in the archive file */
    size_t entry;        /* UNIT_LOCAL, UNIT_CENTRAL: the entry's index */
};

/* What the walk does at the unit's start: it reads a signature before
   local headers and the directory, so padding may stand in front of them. */
static bool WalkReadsSignature(UnitKind kind)
{
    return kind == UNIT_LOCAL || kind == UNIT_CENTRAL || kind == UNIT_END;
}

/* The records as written, in the order of the file; `central` and `end`
   are the directory's records as WriteStreamedZip wrote them. */
static std::vector<Unit> SplitIntoUnits(const ZipArchive &archive, const WrittenArchive &written,
                                        const std::vector<Bytes> &central, const Bytes &end)
{
    std::vector<Unit> units;
    uint64_t at = 0;
    for (size_t i = 0; i < archive.entries.size(); i++) {
        const ZipEntry &entry = archive.entries[i];
        uint64_t dataSize = written.entries[i].dataSize;
        uint64_t header = LOCAL_FIXED_SIZE + entry.name.size() + entry.localExtra.size();
        uint64_t encryption = 0;
        /* the stub reads what opens encrypted data on the header's disk */
        if (entry.flags & ZIP_FLAG_ENCRYPTED_BIT)
            encryption = std::min<uint64_t>(IsAesEntry(entry) ? AES_SALT_SIZE + AES_VERIFIER_SIZE
                                                              : ENCRYPTION_HEADER_SIZE,
                                            dataSize);
        if (written.entries[i].at != at)
            Fail("the archive's local entries do not follow one another");
        units.push_back({UNIT_LOCAL, at, header + encryption, i});
        units.push_back({UNIT_DATA, at + header + encryption, dataSize - encryption, i});
        at += header + dataSize;
        if (entry.flags & ZIP_FLAG_DESCRIPTOR_BIT) {
            units.push_back({UNIT_DESCRIPTOR, at, DESCRIPTOR_SKIP, i});
            at += DESCRIPTOR_SKIP;
        }
    }
    for (size_t i = 0; i < central.size(); i++) {
        units.push_back({UNIT_CENTRAL, at, central[i].size(), i});
        at += central[i].size();
    }
    if (at != written.endRecordAt || at + end.size() != written.size)
        Fail("the archive's records do not add up to its central directory");
    units.push_back({UNIT_END, at, end.size(), 0});
    return units;
}

/* ---------------------------------------------------------------------
 * Filling the pieces
 * --------------------------------------------------------------------- */

struct Placement {
    uint16_t disk;   /* 0-based, as ZIP counts disks */
    uint32_t offset; /* in that disk's file */
};

struct Layout {
    const std::vector<Unit> *units = nullptr;
    std::vector<Bytes> central;         /* by entry: the central entry as written */
    Bytes end;                          /* the end record as written */
    uint64_t firstOffset = 0;           /* where disk 1's piece starts in its file */
    std::vector<SpanFile> pieces;       /* by disk: its archive file, named at the end */
    std::vector<Placement> locals;      /* by entry */
    std::vector<uint16_t> centralDisks; /* by entry: the disk of its central entry */
    Placement directory = {0, 0};       /* the first central entry */
    size_t next = 0;                    /* the unit being placed */
    uint64_t placedOfNext = 0;          /* bytes of a data unit already placed */
};

static std::string DiskText(const SpanSize &size)
{
    return "a disk of " + std::to_string(size.bytes) + " bytes";
}

/* A record that must stay whole, for messages. */
static std::string RecordName(const ZipArchive &archive, const Unit &unit)
{
    std::string entry = " (" + EntryLabel(archive.entries[unit.entry]) + ")";
    switch (unit.kind) {
    case UNIT_LOCAL:
        return "local header" + entry;
    case UNIT_DESCRIPTOR:
        return "data descriptor" + entry;
    case UNIT_CENTRAL:
        return "central directory entry" + entry;
    default:
        return "end record";
    }
}

static void PutPart(SpanFile &piece, SpanPart part)
{
    piece.size += part.length;
    piece.parts.push_back(std::move(part));
}

/* Appends `length` bytes of the archive file from `at` to `piece`. */
static void PutRange(SpanFile &piece, uint64_t at, uint64_t length)
{
    SpanPart part;
    part.at = at;
    part.length = length;
    if (length != 0)
        PutPart(piece, std::move(part));
}

/* Appends bytes made for the disk to `piece`. */
static void PutMade(SpanFile &piece, Bytes bytes)
{
    SpanPart part;
    part.length = bytes.size();
    part.made = std::move(bytes);
    if (part.length != 0)
        PutPart(piece, std::move(part));
}

/* Appends a record unit to the last piece, patched with where it lands. */
static void PutRecord(Layout &layout, const Unit &unit)
{
    SpanFile &piece = layout.pieces.back();
    uint16_t disk = uint16_t(layout.pieces.size() - 1);
    uint64_t offset = (disk == 0 ? layout.firstOffset : 0) + piece.size;
    if (unit.kind == UNIT_LOCAL)
        layout.locals[unit.entry] = {disk, uint32_t(offset)};
    if (unit.kind == UNIT_LOCAL || unit.kind == UNIT_DESCRIPTOR)
        return PutRange(piece, unit.at, unit.length);
    if (unit.kind == UNIT_CENTRAL) {
        Bytes record = layout.central[unit.entry];
        const Placement &local = layout.locals[unit.entry];
        SetU16(record, CENTRAL_DISK_FIELD, local.disk);
        SetU32(record, CENTRAL_OFFSET_FIELD, local.offset);
        if (unit.entry == 0)
            layout.directory = {disk, uint32_t(offset)};
        layout.centralDisks[unit.entry] = disk;
        return PutMade(piece, std::move(record));
    }
    /* the end record: every central entry is placed for good by now (a
       piece that was cut back placed them again) */
    Bytes record = layout.end;
    auto here = std::count(layout.centralDisks.begin(), layout.centralDisks.end(), disk);
    SetU16(record, END_THIS_DISK_FIELD, disk);
    SetU16(record, END_DIRECTORY_DISK_FIELD, layout.directory.disk);
    SetU16(record, END_ENTRIES_HERE_FIELD, uint16_t(here));
    SetU32(record, END_OFFSET_FIELD, layout.directory.offset);
    PutMade(piece, std::move(record));
}

/* Fills the last piece up to `capacity` bytes: data flows on to the next
   piece, records that do not fit whole wait for it. With `wholeEntries`
   the piece ends before a unit at which the walk reads a signature, and
   nothing of a later entry is in it. */
static void FillPiece(Layout &layout, uint64_t capacity, bool wholeEntries)
{
    SpanFile &piece = layout.pieces.back();
    const std::vector<Unit> &units = *layout.units;
    size_t goodCut = layout.next, goodParts = piece.parts.size();
    uint64_t goodSize = piece.size;
    while (layout.next < units.size()) {
        const Unit &unit = units[layout.next];
        if (WalkReadsSignature(unit.kind)) {
            goodCut = layout.next;
            goodParts = piece.parts.size();
            goodSize = piece.size;
        }
        uint64_t room = capacity - piece.size;
        if (unit.kind == UNIT_DATA && !wholeEntries) {
            uint64_t take = std::min(room, unit.length - layout.placedOfNext);
            PutRange(piece, unit.at + layout.placedOfNext, take);
            layout.placedOfNext += take;
            if (layout.placedOfNext < unit.length)
                return;
            layout.placedOfNext = 0;
        } else if (unit.length <= room) {
            if (unit.kind == UNIT_DATA)
                PutRange(piece, unit.at, unit.length);
            else
                PutRecord(layout, unit);
        } else {
            break;
        }
        layout.next++;
    }
    if (wholeEntries && layout.next < units.size()) {
        layout.next = goodCut;
        piece.parts.resize(goodParts);
        piece.size = goodSize;
    }
}

/* ---------------------------------------------------------------------
 * The set
 * --------------------------------------------------------------------- */

static uint64_t RoundDown(uint64_t value, uint64_t unit)
{
    return value / unit * unit;
}

/* What disk 1 leaves for the first piece; fails when it cannot hold the
   program and the spanning signature. */
static uint64_t FirstCapacity(const SfxPlan &plan, const SpanSize &size, bool spanExe)
{
    uint64_t diskBytes = RoundDown(size.bytes, size.cluster);
    uint64_t capacity = 0;
    if (spanExe) {
        capacity = SfxArchiveRoom(plan, diskBytes);
    } else {
        uint64_t programBytes = AlignUp(SfxFileSize(plan, 0), size.cluster);
        if (diskBytes >= programBytes + SIGNATURE_SIZE)
            capacity = RoundDown(diskBytes - programBytes, size.cluster);
    }
    if (capacity < SIGNATURE_SIZE)
        Fail(FAIL_OPTION, "--span: " + DiskText(size) + " cannot hold the self-extractor (" +
                              std::to_string(plan.archiveStart) + " bytes before its archive)");
    return capacity;
}

static SfxPlan PlanSpanProgram(const Bytes &stub, SfxSettings &settings, bool spanExe)
{
    settings.flags |= SFXF_SPANNED | (spanExe ? uint32_t(SFXF_SPAN_EXE) : 0u);
    /* one CRC in the header cannot stand for pieces read disk by disk, and
       reading every disk twice would double the swaps */
    settings.flags &= ~uint32_t(SFXF_ARCHIVE_CRC);
    return PlanSfxFile(stub, settings);
}

void CheckSpanProgramFits(const Bytes &stub, const SfxSettings &settings, const SpanSize &size,
                          bool spanExe)
{
    SfxSettings spanned = settings;
    SfxPlan plan = PlanSpanProgram(stub, spanned, spanExe);
    FirstCapacity(plan, size, spanExe);
    MakeSfxHead(stub, plan, 0, SfxHeaderFields(), spanned);
}

/* The pieces: the first up to `firstCapacity`, the others up to a disk. */
static void FillPieces(Layout &layout, const ZipArchive &archive, const SpanSize &size,
                       uint64_t firstCapacity, bool spanExe)
{
    const std::vector<Unit> &units = *layout.units;
    layout.pieces.emplace_back();
    Bytes signature;
    PutU32(signature, SPAN_SIGNATURE);
    PutMade(layout.pieces.back(), signature);
    FillPiece(layout, firstCapacity, spanExe);
    uint64_t diskBytes = RoundDown(size.bytes, size.cluster);
    while (layout.next < units.size()) {
        if (layout.pieces.size() == SPAN_DISKS_MAX)
            Fail(FAIL_OPTION, "--span: the set would need more than " +
                                  std::to_string(int(SPAN_DISKS_MAX)) + " disks of " +
                                  std::to_string(size.bytes) + " bytes");
        layout.pieces.emplace_back();
        FillPiece(layout, diskBytes, false);
        if (layout.pieces.back().size == 0) {
            const Unit &unit = units[layout.next];
            Fail(FAIL_OPTION, "--span: " + DiskText(size) + " cannot hold the " +
                                  std::to_string(unit.length) + "-byte " +
                                  RecordName(archive, unit));
        }
    }
}

/* The directory's records as WriteStreamedZip wrote them, to be patched
   as they are placed. */
static void MakeDirectoryRecords(Layout &layout, const ZipArchive &archive,
                                 const WrittenArchive &written)
{
    for (size_t i = 0; i < archive.entries.size(); i++)
        layout.central.push_back(CentralHeaderOf(archive.entries[i], written.entries[i].dataSize,
                                                 written.entries[i].at));
    layout.end = EndRecordOf(archive.entries.size(), written.directoryAt,
                             written.endRecordAt - written.directoryAt, archive.comment);
}

/* The disks' files from the pieces: disk 1's program is AssembleSfxFile's
   bytes, with the first piece inside it or beside it as the .ZIP. */
static std::vector<SpanDisk> NameDisks(Layout &layout, const Bytes &stub, const SfxPlan &plan,
                                       const SfxHeaderFields &fields, const SfxSettings &settings,
                                       bool spanExe, const std::string &baseName)
{
    std::vector<SpanDisk> disks(layout.pieces.size());
    const std::string exeName = baseName + ".EXE", zipName = baseName + ".ZIP";
    for (size_t i = 0; i < disks.size(); i++) {
        disks[i].label = SpanDiskLabel(int(i + 1));
        SpanFile &piece = layout.pieces[i];
        piece.name = spanExe ? exeName : zipName;
        if (i == 0) {
            SpanFile program;
            program.name = exeName;
            program.isProgram = true;
            uint64_t inside = spanExe ? piece.size : 0;
            PutMade(program, MakeSfxHead(stub, plan, inside, fields, settings));
            if (spanExe)
                for (SpanPart &part : piece.parts)
                    PutPart(program, std::move(part));
            PutMade(program, Bytes(size_t(SfxPaddingAfter(plan, inside)), 0));
            disks[i].files.push_back(std::move(program));
            if (spanExe)
                continue;
        }
        disks[i].files.push_back(std::move(piece));
    }
    return disks;
}

std::vector<SpanDisk> LayOutSpanSet(const Bytes &stub, const ZipArchive &archive,
                                    const WrittenArchive &written, SfxSettings settings,
                                    const SpanSize &size, bool spanExe, const std::string &baseName)
{
    SfxPlan plan = PlanSpanProgram(stub, settings, spanExe);
    uint64_t firstCapacity = FirstCapacity(plan, size, spanExe);
    Layout layout;
    MakeDirectoryRecords(layout, archive, written);
    std::vector<Unit> units = SplitIntoUnits(archive, written, layout.central, layout.end);
    layout.units = &units;
    layout.firstOffset = spanExe ? plan.archiveStart : 0;
    layout.locals.resize(archive.entries.size());
    layout.centralDisks.resize(archive.entries.size());
    FillPieces(layout, archive, size, firstCapacity, spanExe);

    SfxHeaderFields fields;
    fields.totalSize = TotalUncompressedSize(archive);
    fields.flags = HeaderFlags(archive, settings);
    fields.lzmaWindow = LzmaWindowFor(archive);
    return NameDisks(layout, stub, plan, fields, settings, spanExe, baseName);
}
