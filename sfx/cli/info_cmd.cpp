/*
 * info_cmd.cpp -- `sfx info`: a self-extractor's header, flags and strings,
 * and the outcome of the stub's own start-up checks, computed here.
 *
 * The checks are the stub's start-up checks, and the comparison of what
 * the stub's walk will extract with what ZIP tools list, which the stub
 * itself never makes.
 */
#include "platform/codepage.h"
#include "cli/commands.h"
#include "image/sfx_file.h"
#include "span/span_disks.h"
#include "walk/stub_walk.h"
#include "zip/stub_records.h"
#include "zip/zip_archive.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

enum { INFO_OK = 0, INFO_NO_HEADER = 1, INFO_CHECK_FAILED = 2 };

static const char InfoStatusHelp[] =
    "Examples:\n"
    "  sfx info setup.exe\n"
    "  sfx info setup.exe --codepage 1251\n\n"
    "Exit status:\n"
    "  0  every check passes\n"
    "  1  bad arguments (also a file that does not exist), an unreadable file,\n"
    "     or no self-extractor header\n"
    "  2  a check fails: the stub would refuse to start (a signed file whose\n"
    "     self-check covers the headers among them), or it would extract other\n"
    "     entries, or read them otherwise, than ZIP tools list\n";

static std::string Hex(uint64_t value, int digits = 8)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llx", digits, (unsigned long long)value);
    return text;
}

/* UTF-8 text in double quotes, control bytes escaped. */
static std::string QuotedUtf8(const std::string &text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '"' || c == '\\')
            out += std::string("\\") + char(c);
        else if (c < 0x20)
            out += "\\x" + Hex(c, 2).substr(2);
        else
            out += char(c);
    }
    return out + "\"";
}

/* The string read in the code page (bytes left as they are when it means
   nothing there), quoted. */
static std::string Quoted(const std::string &stored, unsigned codePage)
{
    std::string text;
    if (!DecodeText(codePage, stored, &text))
        text = stored;
    return QuotedUtf8(text);
}

static const char *OutcomeText(CheckOutcome outcome)
{
    switch (outcome) {
    case CHECK_PASSED:
        return "passed";
    case CHECK_FAILED:
        return "FAILED";
    default:
        return "skipped";
    }
}

static void PrintFields(const SfxInspection &report, const Bytes &file)
{
    std::string flagNames;
    for (const std::string &name : FlagNames(report.flags))
        flagNames += " " + name;
    std::cout << "stub             " << StubKindText(ReadStubKind(file)) << "\n"
              << "header at        " << Hex(report.headerAt) << "\n"
              << "stubCrc          " << Hex(report.stubCrc) << "\n"
              << "archiveStart     " << Hex(report.archiveStart) << "\n"
              << "stringsStart     " << Hex(report.stringsStart) << "\n"
              << "endRecordOffset  " << Hex(report.endRecordOffset) << "\n"
              << "totalSize        " << report.totalSize << "\n"
              << "flags            " << Hex(report.flags) << flagNames << "\n"
              << "archiveCrc       " << Hex(report.archiveCrc) << "\n"
              << "completeMark     " << Hex(report.completeMark, 4) << "\n"
              << "lzmaWindow       " << report.lzmaWindow << "\n"
              << "codePage         "
              << (report.codePage ? std::to_string(report.codePage)
                                  : std::string("0 (1252: the default, or built before the field)"))
              << "\n"
              << "entryPoint       " << Hex(report.entryPoint) << "\n";
}

static void PrintStrings(const SfxInspection &report, unsigned codePage)
{
    static const char *LABELS[SFX_STRING_COUNT] = {"default folder", "run command", "start-up text",
                                                   "title", "info text"};
    if (!report.stringsRead) {
        std::cout << "strings          none\n";
        return;
    }
    for (size_t i = 0; i < report.strings.size(); i++)
        std::cout << "  " << LABELS[i] << std::string(15 - std::string(LABELS[i]).size(), ' ')
                  << Quoted(report.strings[i], codePage) << "\n";
}

/* What Windows shows of the file: icon sizes, version information and the
   rights the manifest asks for. */
static void PrintResources(const Bytes &file)
{
    ResourceSummary resources = SummariseResources(file);
    std::cout << "resources\n";
    if (!resources.problem.empty()) {
        std::cout << "  unreadable     " << resources.problem << "\n";
        return;
    }
    std::string icons;
    for (const std::string &icon : resources.icons)
        icons += (icons.empty() ? "" : "; ") + icon;
    std::cout << "  icon           " << (icons.empty() ? "none" : icons) << "\n";
    std::cout << "  version        "
              << (resources.fileVersion.empty() ? "none" : resources.fileVersion) << "\n";
    for (const auto &string : resources.version)
        std::cout << "    " << string.first
                  << std::string(string.first.size() < 15 ? 15 - string.first.size() : 1, ' ')
                  << QuotedUtf8(string.second) << "\n";
    std::cout << "  manifest       "
              << (resources.manifestLevel.empty() ? "none" : resources.manifestLevel) << "\n";
}

static void PrintSignature(const SfxInspection &report)
{
    const PeCertificate &table = report.certificate;
    std::cout << "  signature      ";
    if (!table.present) {
        std::cout << "none (unsigned)\n";
        return;
    }
    /* The tool does not verify Authenticode signatures: a table of any
       bytes is only "present"; osslsigncode or signtool verify them. */
    std::cout << (report.certificateProblem.empty() ? "certificate table present (not verified)"
                                                    : "FAILED: " + report.certificateProblem)
              << " (" << table.size << " bytes at " << Hex(table.offset) << ")\n";
    if (report.signatureBreaksSelfCheck)
        std::cout << "    warning: the self-check covers the PE headers, which signing "
                     "changed: the self-extractor will report its header corrupt at "
                     "start-up. Build it with --signable (the default) and sign it again.\n";
}

/* Prints the checks; returns true when all that ran passed. `walkSkipped`
   says why the walk was not compared, or is null when it was. */
static bool PrintChecks(const SfxInspection &report, const std::vector<std::string> &differences,
                        const char *walkSkipped)
{
    std::cout << "checks\n";
    std::cout << "  stub CRC       " << OutcomeText(report.stubCrcCheck);
    if (report.stubCrcCheck != CHECK_SKIPPED)
        std::cout << " (computed " << Hex(report.computedCrc) << ")";
    std::cout << "\n  entry point    " << OutcomeText(report.entryPointCheck) << " (file has "
              << Hex(report.fileEntryPoint) << ")\n";
    std::cout << "  end record     " << OutcomeText(report.endRecordCheck) << "\n";
    std::cout << "  archive CRC    " << OutcomeText(report.archiveCrcCheck);
    if (report.archiveCrcCheck == CHECK_FAILED)
        std::cout << " (computed " << Hex(report.computedArchiveCrc)
                  << "): the file is damaged; download it again";
    std::cout << "\n";
    std::cout << "  complete       " << (report.completeMark ? "passed" : "FAILED") << "\n";
    std::cout << "  strings        "
              << (report.stringsProblem.empty() ? "passed" : "FAILED: " + report.stringsProblem)
              << "\n";
    std::cout << "  walk           "
              << (walkSkipped           ? std::string("skipped (") + walkSkipped + ")"
                  : differences.empty() ? std::string("passed")
                                        : std::string("FAILED"))
              << "\n";
    for (const std::string &difference : differences)
        std::cout << "    " << difference << "\n";
    PrintSignature(report);
    return report.stubCrcCheck != CHECK_FAILED && report.entryPointCheck == CHECK_PASSED &&
           report.endRecordCheck != CHECK_FAILED && report.archiveCrcCheck != CHECK_FAILED &&
           report.completeMark != 0 && report.stringsProblem.empty() && differences.empty() &&
           report.certificateProblem.empty() && !report.signatureBreaksSelfCheck;
}

/* " stored 2, deflated 10, lzma 3": the file entries by method. */
static std::string MethodCounts(const ZipDirectory &directory)
{
    std::map<uint16_t, size_t> counts;
    for (const DirectoryEntry &listed : directory.entries)
        if (listed.entry.name.empty() || listed.entry.name.back() != '/')
            counts[listed.entry.method]++;
    std::string text;
    for (const auto &count : counts) {
        std::string name = count.first == ZIP_METHOD_STORED     ? "stored"
                           : count.first == ZIP_METHOD_DEFLATED ? "deflated"
                           : count.first == ZIP_METHOD_LZMA
                               ? "lzma"
                               : "method " + std::to_string(count.first);
        text += (text.empty() ? " " : ", ") + name + " " + std::to_string(count.second);
    }
    return text;
}

/* The archive as ZIP tools see it, through the central directory, and as
   the stub's walk meets it. */
static void PrintArchive(const Bytes &file, const SfxInspection &report, unsigned codePage)
{
    std::cout << "archive          ";
    if (report.flags & SFXF_SPANNED) {
        std::cout << "on the disks of a spanned set\n";
        return;
    }
    std::string methods;
    try {
        ZipDirectory directory = ReadZipDirectory(file, report.endRecordOffset);
        std::cout << directory.entries.size() << " entries listed";
        methods = MethodCounts(directory);
    } catch (const BuildError &error) {
        std::cout << "unreadable: " << error.what();
    }
    if (!(report.flags & SFXF_SPANNED))
        std::cout << ", " << WalkLikeTheStub(file, report.archiveStart, codePage).entries.size()
                  << " met by the self-extractor's walk";
    std::cout << "\n";
    if (!methods.empty())
        std::cout << "methods         " << methods << "\n";
}

static std::string FileNameOf(const std::string &path)
{
    return path.substr(path.find_last_of('/') + 1);
}

static int RunInfo(const std::string &path, unsigned codePage, bool codePageGiven,
                   const std::vector<std::string> &disks)
{
    try {
        Bytes file = ReadWholeFile(path);
        SfxInspection report = InspectSfxFile(file);
        if (!codePageGiven)
            codePage = CodePageOfFile(file);
        bool spanned = report.flags & SFXF_SPANNED;
        std::vector<std::string> differences;
        SpanSetCheck set;
        const char *walkSkipped = nullptr;
        if (!spanned) {
            differences = CompareWalkWithDirectory(file, report.archiveStart,
                                                   report.endRecordOffset, codePage);
        } else if (disks.empty()) {
            walkSkipped = "spanned: give --disks";
        } else {
            set =
                CheckSpanSet(FileNameOf(path), report.flags, report.archiveStart, disks, codePage);
            differences = set.differences;
            if (!set.walked)
                walkSkipped = "the set is not complete";
        }
        PrintFields(report, file);
        PrintStrings(report, codePage);
        PrintResources(file);
        PrintArchive(file, report, codePage);
        bool passed = PrintChecks(report, differences, walkSkipped);
        if (spanned)
            passed = PrintSpanSet(set, !disks.empty(), std::cout) && passed;
        return passed ? INFO_OK : INFO_CHECK_FAILED;
    } catch (const BuildError &error) {
        std::cerr << "sfx info: " << path << ": " << error.what() << "\n";
        return INFO_NO_HEADER;
    }
}

void AddInfoCommand(CLI::App &app)
{
    auto path = std::make_shared<std::string>();
    auto codePage = std::make_shared<unsigned>(DEFAULT_CODE_PAGE);
    auto disks = std::make_shared<std::vector<std::string>>();
    CLI::App *info = app.add_subcommand("info", "Show a self-extractor's header and checks");
    info->footer(InfoStatusHelp);
    info->add_option("file", *path, "The self-extractor")->required()->check(CLI::ExistingFile);
    CLI::Option *given =
        AddCodePageOption(info, *codePage,
                          "the code page to read the texts and names in (default: the one the "
                          "self-extractor was built for, 1252 for files that do not say)");
    info->add_option("--disks", *disks,
                     "a spanned set's disk folders, DIR1,DIR2,...: each disk and the set's "
                     "central directory are checked")
        ->delimiter(',');
    info->callback([path, codePage, disks, given]() {
        int code = RunInfo(*path, *codePage, given->count() > 0, *disks);
        if (code != INFO_OK)
            throw CLI::RuntimeError(code);
    });
}
