/*
 * list_cmd.cpp -- `sfx list`: the entries of a self-extractor (or of any
 * ZIP file) as ZIP tools list them, from the central directory: size,
 * packed size, ratio, date, method, an encryption mark and the name as a
 * Windows set to the code page shows it, then the totals.
 *
 * The list is what ZIP tools see; `sfx test` checks that the
 * self-extractor's own walk meets the same entries.
 */
#include "platform/codepage.h"
#include "cli/commands.h"
#include "image/sfx_file.h"
#include "zip/zip_archive.h"

#include "extract/zip_records.h"
#include "startup/sfx_header.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

enum { LIST_OK = 0, LIST_UNREADABLE = 2 };

static const char ListHelp[] =
    "Columns: size and packed size in bytes, the space saved, the date and time\n"
    "stored, the method, \"*\" for an encrypted entry, and the name.\n\n"
    "Examples:\n"
    "  sfx list setup.exe\n"
    "  sfx list setup.exe --codepage 1250\n\n"
    "Exit status:\n"
    "  0  the entries were listed\n"
    "  1  bad arguments (also a file that does not exist)\n"
    "  2  the file cannot be read or holds no readable ZIP directory\n";

/* The name as the self-extractor will create it: the stored bytes in the
   code page (the UTF-8 flag when set), else by the ZIP rules. */
static std::string ShownName(const ZipEntry &entry, unsigned codePage)
{
    std::string shown;
    if (entry.flags & ZIP_FLAG_UTF8_BIT)
        return entry.name;
    if (DecodeText(codePage, entry.name, &shown))
        return shown;
    return ZipNameInUtf8(entry.flags, entry.name, entry.centralExtra, Bytes());
}

static std::string Ratio(uint64_t size, uint64_t packed)
{
    if (size == 0 || packed >= size)
        return "0%";
    return std::to_string((size - packed) * 100 / size) + "%";
}

static std::string DosDate(uint16_t date, uint16_t time)
{
    char text[24];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", 1980 + (date >> 9),
                  (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63);
    return text;
}

/* An AES entry shows the method of its plain data, from its 0x9901 block. */
static std::string MethodName(const ZipEntry &entry)
{
    AesExtraRecord aes;
    uint16_t method = entry.method;
    if (method == ZIP_METHOD_AES && AesExtraOf(entry, &aes))
        method = aes.method;
    std::string name = method == ZIP_METHOD_STORED     ? "stored"
                       : method == ZIP_METHOD_DEFLATED ? "deflated"
                       : method == ZIP_METHOD_LZMA     ? "lzma"
                                                       : "method " + std::to_string(method);
    return name + (entry.flags & ZIP_FLAG_ENCRYPTED_BIT ? "*" : " ");
}

/* The program a self-extractor starts after extraction, as a line under
   the list; nothing for a plain ZIP file or one without a run command. */
static void PrintRunCommand(const Bytes &file, unsigned codePage)
{
    try {
        SfxInspection report = InspectSfxFile(file);
        if (!(report.flags & SFXF_RUN) || !report.stringsRead)
            return;
        std::string shown;
        if (!DecodeText(codePage, report.strings[1], &shown))
            shown = report.strings[1];
        std::printf("after extraction it runs: %s%s%s\n", shown.c_str(),
                    report.flags & SFXF_RUN_WAIT ? " (--wait)" : "",
                    report.flags & SFXF_RUN_TEMP ? " (--temp)" : "");
    } catch (const BuildError &) {
    }
}

static int RunList(const std::string &path, unsigned codePage, bool codePageGiven)
{
    ZipDirectory directory;
    Bytes file;
    try {
        file = ReadWholeFile(path);
        directory = ReadZipDirectory(file);
    } catch (const BuildError &error) {
        std::fprintf(stderr, "sfx list: %s: %s\n", path.c_str(), error.what());
        return LIST_UNREADABLE;
    }
    if (!codePageGiven)
        codePage = CodePageOfFile(file);
    std::printf("%10s %10s %5s  %-16s  %-9s  %s\n", "Size", "Packed", "Saved", "Date", "Method",
                "Name");
    uint64_t size = 0, packed = 0;
    for (const DirectoryEntry &listed : directory.entries) {
        const ZipEntry &entry = listed.entry;
        std::printf("%10llu %10llu %5s  %-16s  %-9s  %s\n",
                    (unsigned long long)entry.uncompressedSize,
                    (unsigned long long)listed.compressedSize,
                    Ratio(entry.uncompressedSize, listed.compressedSize).c_str(),
                    DosDate(entry.modDate, entry.modTime).c_str(), MethodName(entry).c_str(),
                    ShownName(entry, codePage).c_str());
        size += entry.uncompressedSize;
        packed += listed.compressedSize;
    }
    std::printf("%10llu %10llu %5s  %-16s  %-9s  %zu entries\n", (unsigned long long)size,
                (unsigned long long)packed, Ratio(size, packed).c_str(), "", "",
                directory.entries.size());
    PrintRunCommand(file, codePage);
    return LIST_OK;
}

void AddListCommand(CLI::App &app)
{
    auto path = std::make_shared<std::string>();
    auto codePage = std::make_shared<unsigned>(DEFAULT_CODE_PAGE);
    CLI::App *list = app.add_subcommand("list", "List the files in a self-extractor");
    list->footer(ListHelp);
    list->add_option("file", *path, "The self-extractor (or any ZIP file)")
        ->required()
        ->check(CLI::ExistingFile);
    CLI::Option *given = AddCodePageOption(
        list, *codePage,
        "the code page to read the names in (default: the one the self-extractor was "
        "built for, 1252 for files that do not say)");
    list->callback([path, codePage, given]() {
        int code = RunList(*path, *codePage, given->count() > 0);
        if (code != LIST_OK)
            throw CLI::RuntimeError(code);
    });
}
