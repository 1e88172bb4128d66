/*
 * sfx_file.h -- assembling a self-extractor from a stub and an archive, and
 * reading one back for `sfx info`.
 *
 * File layout: [stub PE image | zero pad to FileAlignment | section
 * _ombrex_: SfxStrings, archive, zero pad]. The stub's SfxHeader, found by
 * its marker, is filled in place; stubCrc is computed last, over the
 * finished bytes in front of the archive.
 */
#ifndef SFX_TOOL_SFX_FILE_H
#define SFX_TOOL_SFX_FILE_H

#include "bytes.h"
#include "zip_archive.h"

#include <string>
#include <vector>

/* What the builder writes besides the archive. */
struct SfxSettings {
    std::string defaultFolder; /* at most SFX_DEFAULT_FOLDER_MAX bytes */
    std::string startupText;   /* at most SFX_STARTUP_TEXT_MAX; empty: no start-up box */
    std::string titleText;     /* at most SFX_TITLE_MAX */
    std::string infoText;      /* at most SFX_INFO_MAX */
    uint32_t flags = 0;        /* SFXF_*; SFXF_PASSWORD is added for encrypted entries */
    bool selfCheck = true;     /* false: stubCrc 0, the stub skips its CRC check */
    bool complete = true;      /* false: completeMark 0 (an incomplete file, for tests) */
};

/* The SfxStrings block: five NUL-terminated strings, the second empty (the
   stub skips it). Fails when a string or the block breaks the stub's
   bounds. */
Bytes MakeStringsBlock(const SfxSettings &settings);

static const uint64_t NO_MARKER = ~uint64_t(0);

/* Where the first "QZV\1sfx\2" marker stands in [from, limit), or
   NO_MARKER; the stub itself takes the first one in its file. */
uint64_t FindHeaderMarker(const Bytes &data, uint64_t from, uint64_t limit);

/* CRC-32 by the stub's rule: over [start, archiveStart) with the 4 stubCrc
   bytes after the marker taken as zero; start is e_lfanew + 248 with
   SFXF_CRC_FROM_SECTIONS, else 0. Fails when the range is not in `data`. */
uint32_t ComputeStubCrc(const Bytes &data, uint64_t markerAt, uint32_t archiveStart,
                        uint32_t flags);

/* Builds the whole self-extractor. The archive must have passed
   CheckArchiveForStub and NormaliseDescriptors. */
Bytes BuildSfxFile(const Bytes &stub, const ZipArchive &archive, const SfxSettings &settings);

/* ---- reading back ---- */

enum CheckOutcome { CHECK_PASSED, CHECK_FAILED, CHECK_SKIPPED };

struct SfxInspection {
    uint64_t headerAt = 0; /* file offset of the marker */
    uint32_t stubCrc = 0, archiveStart = 0, stringsStart = 0, endRecordOffset = 0;
    uint32_t totalSize = 0, flags = 0, entryPoint = 0;
    uint16_t completeMark = 0;
    bool stringsRead = false;         /* false: stringsStart 0 or the block unreadable */
    std::string stringsProblem;       /* why the strings break the stub's bounds, or "" */
    std::vector<std::string> strings; /* the five strings when stringsRead */
    CheckOutcome stubCrcCheck = CHECK_SKIPPED;
    uint32_t computedCrc = 0;
    CheckOutcome entryPointCheck = CHECK_FAILED;
    uint32_t fileEntryPoint = 0;
    CheckOutcome endRecordCheck = CHECK_SKIPPED;
};

/* Reads the header and runs the stub's start-up checks on the file's bytes.
   Fails only when there is no header. */
SfxInspection InspectSfxFile(const Bytes &file);

/* The names of the set SFXF_* bits, and "0x..." for unknown ones. */
std::vector<std::string> FlagNames(uint32_t flags);

#endif
