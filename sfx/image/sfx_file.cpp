/*
 * sfx_file.cpp -- the self-extractor's assembly and its inspection.
 *
 * Order matters in the assembly: the archive's offsets depend on where the
 * strings end, the section header on the payload's length, and stubCrc on
 * every byte in front of the archive, so it is computed last.
 */
#include "image/sfx_file.h"
#include "image/pe_image.h"
#include "zip/stub_records.h"
#include "platform/codepage.h"
#include "zip/zip_archive.h"
#include "zip/zip_lzma.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

const uint8_t HEADER_MARKER[SFX_MARKER_SIZE] = {'Q', 'Z', 'V', 1, 's', 'f', 'x', 2};
static_assert(int(HEADER_MARKER_SIZE) == int(SFX_MARKER_SIZE), "the stub's marker");

enum {
    SECTION_TABLE_DISTANCE = PE_NT_HEADERS_READ, /* the stub's start of the CRC with
                                                    SFXF_CRC_FROM_SECTIONS: e_lfanew + 248 */
    HEADER_FIXED_VALUE_OFFSET = 44,              /* holds the u32 8 */
    HEADER_FIXED_VALUE = 8,
    COMPLETE = 0xFFFF,
};

/* ---------------------------------------------------------------------
 * Strings
 * --------------------------------------------------------------------- */

struct StringBound {
    const char *what;
    size_t maximum;
};

/* In block order. */
static const StringBound STRING_BOUNDS[SFX_STRING_COUNT] = {
    {"default folder", SFX_DEFAULT_FOLDER_MAX},
    {"run command", SFX_RUN_COMMAND_MAX},
    {"start-up text", SFX_STARTUP_TEXT_MAX},
    {"title", SFX_TITLE_MAX},
    {"info text", SFX_INFO_MAX},
};

/* Why `text` cannot be string `index`, or "" when it can. */
static std::string StringProblem(int index, const std::string &text)
{
    const StringBound &bound = STRING_BOUNDS[index];
    if (text.find('\0') != std::string::npos)
        return std::string("the ") + bound.what + " holds a NUL byte";
    if (text.size() > bound.maximum)
        return std::string("the ") + bound.what + " has " + std::to_string(text.size()) +
               " bytes: the stub holds at most " + std::to_string(bound.maximum);
    return "";
}

Bytes MakeStringsBlock(const SfxSettings &settings)
{
    const std::string *texts[SFX_STRING_COUNT] = {&settings.defaultFolder, &settings.runCommand,
                                                  &settings.startupText, &settings.titleText,
                                                  &settings.infoText};
    Bytes block;
    for (int i = 0; i < SFX_STRING_COUNT; i++) {
        std::string text = texts[i] ? *texts[i] : "";
        std::string problem = StringProblem(i, text);
        if (!problem.empty())
            Fail(FAIL_OPTION, problem);
        PutText(block, text);
        block.push_back(0);
    }
    if (block.size() > SFX_STRINGS_MAX)
        Fail(FAIL_OPTION, "the five strings take " + std::to_string(block.size()) +
                              " bytes with their terminators: the stub reads at most " +
                              std::to_string(SFX_STRINGS_MAX));
    return block;
}

/* ---------------------------------------------------------------------
 * Header and CRC
 * --------------------------------------------------------------------- */

uint64_t FindHeaderMarker(const Bytes &data, uint64_t from, uint64_t limit)
{
    limit = std::min<uint64_t>(limit, data.size());
    if (from >= limit)
        return NO_MARKER;
    auto at = std::search(data.begin() + from, data.begin() + limit, HEADER_MARKER,
                          HEADER_MARKER + SFX_MARKER_SIZE);
    if (at == data.begin() + limit)
        return NO_MARKER;
    return uint64_t(at - data.begin());
}

uint32_t ComputeStubCrc(const Bytes &data, uint64_t markerAt, uint32_t archiveStart, uint32_t flags)
{
    if (archiveStart > data.size() || markerAt + SFX_HEADER_SIZE > archiveStart)
        Fail("archiveStart lies outside the file");
    uint64_t start = 0;
    if (flags & SFXF_CRC_FROM_SECTIONS)
        start = uint64_t(GetU32(data, PE_LFANEW_OFFSET, "DOS header")) + SECTION_TABLE_DISTANCE;
    if (start > archiveStart)
        Fail("the section table lies behind archiveStart");
    Bytes covered(data.begin() + start, data.begin() + archiveStart);
    uint64_t crcAt = markerAt + SFX_STUBCRC_OFFSET;
    for (uint64_t i = crcAt; i < crcAt + 4; i++)
        if (i >= start)
            covered[i - start] = 0;
    return Crc32(covered.data(), covered.size());
}

struct HeaderValues {
    uint32_t archiveStart, stringsStart, endRecordOffset, totalSize, flags, entryPoint, lzmaWindow,
        archiveCrc;
    uint16_t completeMark, codePage;
};

static void WriteHeader(Bytes &out, uint64_t at, const HeaderValues &values)
{
    std::fill(out.begin() + at + SFX_MARKER_SIZE, out.begin() + at + SFX_HEADER_SIZE, 0);
    SetU32(out, at + offsetof(SfxHeaderRecord, archiveStart), values.archiveStart);
    SetU32(out, at + offsetof(SfxHeaderRecord, stringsStart), values.stringsStart);
    SetU32(out, at + offsetof(SfxHeaderRecord, endRecordOffset), values.endRecordOffset);
    SetU32(out, at + offsetof(SfxHeaderRecord, totalSize), values.totalSize);
    SetU32(out, at + offsetof(SfxHeaderRecord, flags), values.flags);
    SetU32(out, at + offsetof(SfxHeaderRecord, archiveCrc), values.archiveCrc);
    SetU16(out, at + offsetof(SfxHeaderRecord, completeMark), values.completeMark);
    SetU32(out, at + offsetof(SfxHeaderRecord, lzmaWindow), values.lzmaWindow);
    SetU16(out, at + offsetof(SfxHeaderRecord, codePage), values.codePage);
    SetU32(out, at + HEADER_FIXED_VALUE_OFFSET, HEADER_FIXED_VALUE);
    SetU32(out, at + offsetof(SfxHeaderRecord, entryPoint), values.entryPoint);
}

static uint64_t FindStubMarker(const Bytes &stub)
{
    uint64_t at = FindHeaderMarker(stub, 0, stub.size());
    if (at == NO_MARKER)
        Fail("the stub has no SfxHeader (marker \"QZV\\1sfx\\2\" not found)");
    if (FindHeaderMarker(stub, at + 1, stub.size()) != NO_MARKER)
        Fail("the stub holds the SfxHeader marker twice");
    if (at + SFX_HEADER_SIZE > stub.size())
        Fail("the stub's SfxHeader runs past its end");
    return at;
}

void CheckStub(const Bytes &stub)
{
    try {
        ReadPeLayout(stub);
        FindStubMarker(stub);
    } catch (const BuildError &error) {
        Fail(FAIL_STUB, error.what());
    }
}

static bool HasEncryptedEntry(const ZipArchive &archive)
{
    for (const ZipEntry &entry : archive.entries)
        if (entry.flags & ZIP_FLAG_ENCRYPTED_BIT)
            return true;
    return false;
}

uint32_t HeaderFlags(const ZipArchive &archive, const SfxSettings &settings)
{
    return settings.flags | (HasEncryptedEntry(archive) ? uint32_t(SFXF_PASSWORD) : 0u);
}

SfxPlan PlanSfxFile(const Bytes &stub, const SfxSettings &settings)
{
    SfxPlan plan;
    plan.layout = ReadPeLayout(stub);
    plan.markerAt = FindStubMarker(stub);
    plan.strings = MakeStringsBlock(settings);
    plan.payloadAt = AlignUp(stub.size(), plan.layout.fileAlignment);
    plan.resources = MakeBrandedResources(stub, settings.branding, plan.layout.nextVirtualAddress);
    plan.stringsAt = plan.payloadAt + plan.resources.size();
    plan.archiveStart = plan.stringsAt + plan.strings.size();
    return plan;
}

Bytes AssembleSfxFile(const Bytes &stub, const SfxPlan &plan, const Bytes &archiveBytes,
                      const SfxHeaderFields &fields, const SfxSettings &settings)
{
    Bytes out = MakeSfxHead(stub, plan, archiveBytes.size(), fields, settings);
    PutBytes(out, archiveBytes);
    out.resize(out.size() + SfxPaddingAfter(plan, archiveBytes.size()), 0);
    return out;
}

uint64_t SfxPaddingAfter(const SfxPlan &plan, uint64_t archiveSize)
{
    uint64_t payloadSize = plan.archiveStart - plan.payloadAt + archiveSize;
    return AlignUp(payloadSize, plan.layout.fileAlignment) - payloadSize;
}

uint64_t SfxFileSize(const SfxPlan &plan, uint64_t archiveSize)
{
    return plan.archiveStart + archiveSize + SfxPaddingAfter(plan, archiveSize);
}

uint64_t SfxArchiveRoom(const SfxPlan &plan, uint64_t fileBytes)
{
    if (fileBytes <= plan.payloadAt)
        return 0;
    uint64_t payloadRoom =
        (fileBytes - plan.payloadAt) / plan.layout.fileAlignment * plan.layout.fileAlignment;
    uint64_t head = plan.archiveStart - plan.payloadAt;
    return payloadRoom > head ? payloadRoom - head : 0;
}

Bytes MakeSfxHead(const Bytes &stub, const SfxPlan &plan, uint64_t archiveSize,
                  const SfxHeaderFields &fields, const SfxSettings &settings)
{
    Bytes out = stub;
    out.resize(plan.payloadAt, 0);
    PutBytes(out, plan.resources);
    PutBytes(out, plan.strings);
    WritePayloadSectionHeader(out, plan.layout, plan.payloadAt,
                              plan.archiveStart - plan.payloadAt + archiveSize);
    WriteDataDirectory(out, PE_RESOURCE_DIRECTORY,
                       {plan.layout.nextVirtualAddress, uint32_t(plan.resources.size())});

    HeaderValues values;
    values.archiveStart = uint32_t(plan.archiveStart);
    values.stringsStart = uint32_t(plan.stringsAt);
    values.endRecordOffset = fields.endRecordOffset;
    values.totalSize = fields.totalSize;
    values.flags = fields.flags;
    values.lzmaWindow = fields.lzmaWindow;
    values.archiveCrc = fields.archiveCrc;
    values.entryPoint = plan.layout.entryPoint;
    values.completeMark = settings.complete ? uint16_t(COMPLETE) : uint16_t(0);
    values.codePage = settings.codePage;
    WriteHeader(out, plan.markerAt, values);
    if (FindHeaderMarker(out, plan.markerAt + 1, plan.archiveStart) != NO_MARKER)
        Fail(FAIL_OPTION, "the settings strings or the resources hold the SfxHeader marker");

    uint32_t crc = 0;
    if (settings.selfCheck)
        crc = ComputeStubCrc(out, plan.markerAt, values.archiveStart, values.flags);
    SetU32(out, plan.markerAt + SFX_STUBCRC_OFFSET, crc);
    return out;
}

uint64_t ArchiveCrcLength(uint64_t endRecordInArchive)
{
    return endRecordInArchive + SIGNATURE_SIZE + END_RECORD_SIZE;
}

Bytes BuildSfxFile(const Bytes &stub, const ZipArchive &archive, const SfxSettings &settings)
{
    SfxPlan plan = PlanSfxFile(stub, settings);
    SfxHeaderFields fields;
    fields.totalSize = TotalUncompressedSize(archive);
    uint64_t endRecord = 0;
    Bytes zip = WriteZipArchive(archive, plan.archiveStart, &endRecord);
    fields.endRecordOffset = uint32_t(plan.archiveStart + endRecord);
    fields.flags = HeaderFlags(archive, settings);
    fields.lzmaWindow = LzmaWindowFor(archive);
    if (fields.flags & SFXF_ARCHIVE_CRC)
        fields.archiveCrc = Crc32(zip.data(), ArchiveCrcLength(endRecord));
    return AssembleSfxFile(stub, plan, zip, fields, settings);
}

/* ---------------------------------------------------------------------
 * Inspection
 * --------------------------------------------------------------------- */

std::vector<std::string> FlagNames(uint32_t flags)
{
    static const std::pair<uint32_t, const char *> NAMES[] = {
        {SFXF_OVERWRITE, "SFXF_OVERWRITE"},
        {SFXF_HAS_TITLE, "SFXF_HAS_TITLE"},
        {SFXF_PASSWORD, "SFXF_PASSWORD"},
        {SFXF_AUTO, "SFXF_AUTO"},
        {SFXF_CRC_FROM_SECTIONS, "SFXF_CRC_FROM_SECTIONS"},
        {SFXF_SPANNED, "SFXF_SPANNED"},
        {SFXF_SPAN_EXE, "SFXF_SPAN_EXE"},
        {SFXF_TITLE_WINDOW, "SFXF_TITLE_WINDOW"},
        {SFXF_PROMPT_ASK, "SFXF_PROMPT_ASK"},
        {SFXF_PROMPT_OKCANCEL, "SFXF_PROMPT_OKCANCEL"},
        {SFXF_UTF8_NAMES, "SFXF_UTF8_NAMES"},
        {SFXF_RUN, "SFXF_RUN"},
        {SFXF_RUN_WAIT, "SFXF_RUN_WAIT"},
        {SFXF_RUN_TEMP, "SFXF_RUN_TEMP"},
        {SFXF_NO_ARCHIVER_BUTTON, "SFXF_NO_ARCHIVER_BUTTON"},
        {SFXF_TITLE_EVERYWHERE, "SFXF_TITLE_EVERYWHERE"},
        {SFXF_ARCHIVE_CRC, "SFXF_ARCHIVE_CRC"},
    };
    std::vector<std::string> names;
    uint32_t known = 0;
    for (const auto &name : NAMES) {
        known |= name.first;
        if (flags & name.first)
            names.push_back(name.second);
    }
    if (flags & ~known) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08x", flags & ~known);
        names.push_back(text);
    }
    return names;
}

/* Splits the strings block as the stub does, noting any broken bound. */
static void InspectStrings(const Bytes &file, SfxInspection &report)
{
    if (report.stringsStart == 0)
        return;
    if (report.stringsStart > report.archiveStart || report.archiveStart > file.size()) {
        report.stringsProblem = "stringsStart or archiveStart lies outside the file";
        return;
    }
    std::string block(file.begin() + report.stringsStart, file.begin() + report.archiveStart);
    size_t at = 0;
    for (int i = 0; i < SFX_STRING_COUNT; i++) {
        size_t end = block.find('\0', at);
        if (end == std::string::npos) {
            report.stringsProblem = "the block holds fewer than five terminated strings";
            end = block.size();
        }
        report.strings.push_back(block.substr(at, end - at));
        std::string problem = StringProblem(i, report.strings.back());
        if (i == 1 && !(report.flags & SFXF_RUN)) /* the stub skips it then, whatever it holds */
            problem.clear();
        if (report.stringsProblem.empty())
            report.stringsProblem = problem;
        at = std::min(end + 1, block.size());
    }
    if (block.size() > SFX_STRINGS_MAX && report.stringsProblem.empty())
        report.stringsProblem =
            "the block is longer than " + std::to_string(SFX_STRINGS_MAX) + " bytes";
    report.stringsRead = true;
}

/* The stub's check before its walk: the same bytes, the same outcome (a
   spanned set's header flag is ignored there, and so it is here). */
static void CheckArchiveCrc(const Bytes &file, SfxInspection &report)
{
    if (!(report.flags & SFXF_ARCHIVE_CRC) || (report.flags & SFXF_SPANNED))
        return;
    report.archiveCrcCheck = CHECK_FAILED;
    if (report.endRecordOffset < report.archiveStart)
        return;
    uint64_t length = ArchiveCrcLength(report.endRecordOffset - report.archiveStart);
    if (report.archiveStart + length > file.size())
        return;
    report.computedArchiveCrc = Crc32(file.data() + report.archiveStart, length);
    if (report.computedArchiveCrc == report.archiveCrc)
        report.archiveCrcCheck = CHECK_PASSED;
}

static void RunChecks(const Bytes &file, SfxInspection &report)
{
    if (report.stubCrc != 0) {
        try {
            report.computedCrc =
                ComputeStubCrc(file, report.headerAt, report.archiveStart, report.flags);
            report.stubCrcCheck =
                report.computedCrc == report.stubCrc ? CHECK_PASSED : CHECK_FAILED;
        } catch (const BuildError &) {
            report.stubCrcCheck = CHECK_FAILED;
        }
    }
    try {
        report.fileEntryPoint = ReadEntryPoint(file);
        report.entryPointCheck =
            report.fileEntryPoint == report.entryPoint ? CHECK_PASSED : CHECK_FAILED;
    } catch (const BuildError &) {
        report.entryPointCheck = CHECK_FAILED;
    }
    if (report.endRecordOffset != 0 && !(report.flags & SFXF_SPANNED)) {
        static const uint8_t SIG_END_BYTES[4] = {'P', 'K', 5, 6};
        /* the stub tests the signature alone, but its walk ends by reading
           the whole record: a file cut inside it does not extract */
        bool present =
            uint64_t(report.endRecordOffset) + END_RECORD_SIZE + 4 <= file.size() &&
            std::equal(SIG_END_BYTES, SIG_END_BYTES + 4, file.begin() + report.endRecordOffset);
        report.endRecordCheck = present ? CHECK_PASSED : CHECK_FAILED;
    }
    CheckArchiveCrc(file, report);
}

/* Signing writes the checksum and the security directory entry into the
   PE headers and appends the certificate table behind the image: a
   self-check that starts at the section table never sees either. */
static void InspectSignature(const Bytes &file, SfxInspection &report)
{
    report.certificate = ReadCertificateTable(file);
    if (!report.certificate.present)
        return;
    uint64_t tableEnd = uint64_t(report.certificate.offset) + report.certificate.size;
    uint64_t archiveEnd = uint64_t(report.endRecordOffset) + 4 + END_RECORD_SIZE;
    if (tableEnd > file.size())
        report.certificateProblem = "the certificate table runs past the end of the file";
    else if (report.certificate.offset < std::max<uint64_t>(report.archiveStart, archiveEnd))
        report.certificateProblem = "the certificate table lies inside the self-extractor";
    report.signatureBreaksSelfCheck =
        report.stubCrc != 0 && !(report.flags & SFXF_CRC_FROM_SECTIONS);
}

std::string RunProgramOf(const std::string &command)
{
    bool quoted = !command.empty() && command[0] == '"';
    size_t end = quoted ? command.find('"', 1) : command.find(' ');
    if (quoted && end == std::string::npos)
        Fail(FAIL_OPTION, "--run: the program's closing quote is missing");
    std::string program = command.substr(
        quoted ? 1 : 0, end == std::string::npos ? std::string::npos : end - (quoted ? 1 : 0));
    if (program.empty())
        Fail(FAIL_OPTION, "--run: no program named");
    std::replace(program.begin(), program.end(), '\\', '/');
    return program;
}

/* The stub starts only a program that is a file entry of the archive and
   that its run wrote: a command naming anything else (an edited file) is
   refused here as the stub refuses it. A spanned set's archive lies on
   its disks and is not read. */
static void InspectRunCommand(const Bytes &file, SfxInspection &report)
{
    if (!(report.flags & SFXF_RUN) || (report.flags & SFXF_SPANNED) || !report.stringsRead ||
        !report.stringsProblem.empty())
        return;
    try {
        std::string program = RunProgramOf(report.strings[1]);
        for (const DirectoryEntry &listed : ReadZipDirectory(file, report.endRecordOffset).entries)
            if ((listed.entry.name == program || listed.entry.utf8Name == program) &&
                program.back() != '/')
                return;
        report.stringsProblem = "the run command names no file of the archive: " + program;
    } catch (const BuildError &error) {
        report.stringsProblem = std::string("the run command: ") + error.what();
    }
}

SfxInspection InspectSfxFile(const Bytes &file)
{
    SfxInspection report;
    report.headerAt = FindHeaderMarker(file, 0, file.size());
    if (report.headerAt == NO_MARKER || report.headerAt + SFX_HEADER_SIZE > file.size())
        Fail("no self-extractor header (marker \"QZV\\1sfx\\2\") in the file");
    uint64_t at = report.headerAt;
    report.stubCrc = GetU32(file, at + offsetof(SfxHeaderRecord, stubCrc), "header");
    report.archiveStart = GetU32(file, at + offsetof(SfxHeaderRecord, archiveStart), "header");
    report.stringsStart = GetU32(file, at + offsetof(SfxHeaderRecord, stringsStart), "header");
    report.endRecordOffset =
        GetU32(file, at + offsetof(SfxHeaderRecord, endRecordOffset), "header");
    report.totalSize = GetU32(file, at + offsetof(SfxHeaderRecord, totalSize), "header");
    report.lzmaWindow = GetU32(file, at + offsetof(SfxHeaderRecord, lzmaWindow), "header");
    report.flags = GetU32(file, at + offsetof(SfxHeaderRecord, flags), "header");
    report.archiveCrc = GetU32(file, at + offsetof(SfxHeaderRecord, archiveCrc), "header");
    report.completeMark = GetU16(file, at + offsetof(SfxHeaderRecord, completeMark), "header");
    report.entryPoint = GetU32(file, at + offsetof(SfxHeaderRecord, entryPoint), "header");
    report.codePage = GetU16(file, at + offsetof(SfxHeaderRecord, codePage), "header");
    InspectStrings(file, report);
    InspectRunCommand(file, report);
    RunChecks(file, report);
    InspectSignature(file, report);
    return report;
}

unsigned CodePageOfFile(const Bytes &file)
{
    uint64_t at = FindHeaderMarker(file, 0, file.size());
    if (at == NO_MARKER || at + SFX_HEADER_SIZE > file.size())
        return DEFAULT_CODE_PAGE;
    unsigned stored = GetU16(file, at + offsetof(SfxHeaderRecord, codePage), "header");
    return IsSupportedCodePage(stored) ? stored : unsigned(DEFAULT_CODE_PAGE);
}
