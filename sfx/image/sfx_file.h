/*
 * sfx_file.h -- assembling a self-extractor from a stub and an archive, and
 * reading one back for `sfx info`: the upper half of the self-extractor's
 * image.
 *
 * File layout: [stub PE image | zero pad to FileAlignment | section
 * _ombrex_: resource tree, SfxStrings, archive, zero pad]. The resource
 * tree is the stub's own with the sender's icon, version information and
 * execution level (branding.h); the optional header's resource directory
 * points at it, and the stub's old tree stays unused in its section. The stub's SfxHeader, found by
 * its marker, is filled in place; stubCrc is computed last, over the
 * finished bytes in front of the archive.
 *
 * The PE side lies below, in pe_image.h, which knows nothing of SfxHeader,
 * the strings or the archive. A build goes down to it twice, one way: to
 * read the stub's layout (PlanSfxFile) and to add the payload section's
 * header, bounded there (MakeSfxHead). The rest of the tool asks this
 * header for the file's geometry (SfxFileSize, SfxArchiveRoom) and never
 * reads the PE layout itself.
 */
#ifndef SFX_TOOL_SFX_FILE_H
#define SFX_TOOL_SFX_FILE_H

#include "platform/bytes.h"
#include "image/branding.h"
#include "image/pe_image.h"
#include "zip/zip_archive.h"

#include <string>
#include <vector>

/* What the builder writes besides the archive. */
struct SfxSettings {
    std::string defaultFolder; /* at most SFX_DEFAULT_FOLDER_MAX bytes */
    std::string startupText;   /* at most SFX_STARTUP_TEXT_MAX; empty: no start-up box */
    std::string titleText;     /* at most SFX_TITLE_MAX */
    std::string infoText;      /* at most SFX_INFO_MAX */
    std::string runCommand;    /* at most SFX_RUN_COMMAND_MAX; "PROGRAM ARGS", with SFXF_RUN */
    uint32_t flags = 0;        /* SFXF_*; SFXF_PASSWORD is added for encrypted entries */
    uint16_t codePage = 0;     /* of the names and texts; 0 for the default, 1252 */
    bool selfCheck = true;     /* false: stubCrc 0, the stub skips its CRC check */
    bool complete = true;      /* false: completeMark 0 (an incomplete file, for tests) */
    SfxBranding branding;      /* icon, version information, execution level */
};

/* The SfxStrings block: five NUL-terminated strings, the second the run
   command (empty without one). Fails when a string or the block breaks the stub's
   bounds. */
Bytes MakeStringsBlock(const SfxSettings &settings);

/* "QZV\1sfx\2", which opens SfxHeader in every stub. */
enum { HEADER_MARKER_SIZE = 8 };
extern const uint8_t HEADER_MARKER[HEADER_MARKER_SIZE];

static const uint64_t NO_MARKER = ~uint64_t(0);

/* Where the first "QZV\1sfx\2" marker stands in [from, limit), or
   NO_MARKER; the stub itself takes the first one in its file. */
uint64_t FindHeaderMarker(const Bytes &data, uint64_t from, uint64_t limit);

/* CRC-32 by the stub's rule: over [start, archiveStart) with the 4 stubCrc
   bytes after the marker taken as zero; start is e_lfanew + 248 with
   SFXF_CRC_FROM_SECTIONS, else 0. Fails when the range is not in `data`. */
uint32_t ComputeStubCrc(const Bytes &data, uint64_t markerAt, uint32_t archiveStart,
                        uint32_t flags);

/* Fails (FAIL_STUB) unless `stub` can take a payload: a PE image with
   room for one more section header, no payload section yet, and exactly
   one SfxHeader marker. */
void CheckStub(const Bytes &stub);

/* Builds the whole self-extractor. The archive must have passed
   CheckArchiveForStub and NormaliseDescriptors. */
Bytes BuildSfxFile(const Bytes &stub, const ZipArchive &archive, const SfxSettings &settings);

/* The two steps of BuildSfxFile, for a payload laid out elsewhere (the
   first disk of a spanned set). The plan fixes everything in front of the
   archive; the assembly puts `archiveBytes` at plan.archiveStart, fills in
   the header and computes stubCrc. */
struct SfxPlan {
    PeLayout layout;
    uint64_t markerAt;     /* the SfxHeader marker in the stub */
    Bytes resources;       /* the resource tree, at the payload section's start */
    Bytes strings;         /* the SfxStrings block */
    uint64_t payloadAt;    /* file offset of the payload section and the resources */
    uint64_t stringsAt;    /* just after the resources */
    uint64_t archiveStart; /* just after the strings */
};
SfxPlan PlanSfxFile(const Bytes &stub, const SfxSettings &settings);

struct SfxHeaderFields {
    uint32_t endRecordOffset = 0; /* 0: no end record in this file */
    uint32_t totalSize = 0;       /* the progress meter's scale */
    uint32_t flags = 0;           /* as written */
    uint32_t lzmaWindow = 0;      /* the window the LZMA entries need (LzmaWindowFor) */
    uint32_t archiveCrc = 0;      /* with SFXF_ARCHIVE_CRC: see ArchiveCrcLength */
};

/* The archive's bytes that archiveCrc covers, from its first byte: up to
   and with the end record's fixed part (its comment is never read). */
uint64_t ArchiveCrcLength(uint64_t endRecordInArchive);
Bytes AssembleSfxFile(const Bytes &stub, const SfxPlan &plan, const Bytes &archiveBytes,
                      const SfxHeaderFields &fields, const SfxSettings &settings);

/* AssembleSfxFile in three parts, for an archive written straight to the
   file: the bytes in front of the archive ([0, plan.archiveStart), the
   section header, SfxHeader and stubCrc done) once `archiveSize` bytes of
   archive follow, failing as WritePayloadSectionHeader does; then the archive; then
   SfxPaddingAfter zero bytes, which end the section. */
Bytes MakeSfxHead(const Bytes &stub, const SfxPlan &plan, uint64_t archiveSize,
                  const SfxHeaderFields &fields, const SfxSettings &settings);
uint64_t SfxPaddingAfter(const SfxPlan &plan, uint64_t archiveSize);

/* The size of the file of `plan` with `archiveSize` bytes of archive:
   MakeSfxHead's bytes, the archive and the padding. */
uint64_t SfxFileSize(const SfxPlan &plan, uint64_t archiveSize);

/* The most archive bytes a file of `plan` carries within `fileBytes`
   bytes, padding included; 0 when not even its head fits. */
uint64_t SfxArchiveRoom(const SfxPlan &plan, uint64_t fileBytes);

/* settings.flags with SFXF_PASSWORD added when an entry is encrypted. */
uint32_t HeaderFlags(const ZipArchive &archive, const SfxSettings &settings);

/* ---- reading back ---- */

enum CheckOutcome { CHECK_PASSED, CHECK_FAILED, CHECK_SKIPPED };

struct SfxInspection {
    uint64_t headerAt = 0; /* file offset of the marker */
    uint32_t stubCrc = 0, archiveStart = 0, stringsStart = 0, endRecordOffset = 0;
    uint32_t totalSize = 0, flags = 0, entryPoint = 0, lzmaWindow = 0;
    uint16_t completeMark = 0;
    uint16_t codePage = 0;      /* as stored: 0 in files built before it was (they are 1252) */
    bool stringsRead = false;   /* false: stringsStart 0 or the block unreadable */
    std::string stringsProblem; /* why the strings break the stub's bounds, or "" */
    std::vector<std::string> strings; /* the five strings when stringsRead */
    CheckOutcome stubCrcCheck = CHECK_SKIPPED;
    uint32_t computedCrc = 0;
    CheckOutcome entryPointCheck = CHECK_FAILED;
    uint32_t fileEntryPoint = 0;
    CheckOutcome endRecordCheck = CHECK_SKIPPED;
    uint32_t archiveCrc = 0;
    CheckOutcome archiveCrcCheck = CHECK_SKIPPED; /* skipped without SFXF_ARCHIVE_CRC */
    uint32_t computedArchiveCrc = 0;
    PeCertificate certificate;             /* an Authenticode signature, if any */
    std::string certificateProblem;        /* why the signature cannot be where it is, or "" */
    bool signatureBreaksSelfCheck = false; /* signed, but the CRC covers the headers */
};

/* The program part of a run command, as the stub splits it: up to the
   closing quote when the command starts with one, else up to the first
   blank; '\\' read as '/'. Fails (FAIL_OPTION) on an unclosed quote or no
   program. */
std::string RunProgramOf(const std::string &command);

/* Reads the header and runs the stub's start-up checks on the file's bytes.
   A run command that names no file entry of the archive (the stub starts
   only a program it wrote) is a strings problem.
   Fails only when there is no header. */
SfxInspection InspectSfxFile(const Bytes &file);

/* The code page a self-extractor's names and texts are in, from its
   header: the stored one when this tool knows it, else 1252 (files built
   before the field, and any file with no header: a plain ZIP). */
unsigned CodePageOfFile(const Bytes &file);

/* The names of the set SFXF_* bits, and "0x..." for unknown ones. */
std::vector<std::string> FlagNames(uint32_t flags);

#endif
