/*
 * span_build.cpp -- the --span options of `sfx build` and the set they make.
 */
#include "span/span_build.h"
#include "span/span_disks.h"
#include "span/span_layout.h"

#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;

void AddSpanOptions(CLI::App *build, std::string &span, bool &spanExe)
{
    CLI::Option *size =
        build
            ->add_option("--span", span,
                         "Spread the self-extractor over floppy disks of SIZE (1.44M, 720K, "
                         "bytes, or K and M): folders disk1, disk2, ... beside -o")
            ->check(CLI::Validator(
                [](std::string &text) {
                    SpanSize parsed;
                    std::string problem;
                    return ParseSpanSize(text, &parsed, &problem) ? std::string() : problem;
                },
                "SIZE"));
    build
        ->add_flag("--span-exe", spanExe,
                   "Put the first piece of the archive inside the program and name every "
                   "disk's file .EXE (without it: the program beside a .ZIP piece)")
        ->needs(size);
}

void BuildSpannedSet(const Bytes &stub, const ZipArchive &archive, const SfxSettings &settings,
                     const std::string &span, bool spanExe, const std::string &output, bool quiet)
{
    SpanSize size;
    std::string problem;
    if (!ParseSpanSize(span, &size, &problem))
        Fail(FAIL_OPTION, problem);
    fs::path program(output);
    std::string base = program.stem().string();
    if (base.empty() || base == ".")
        Fail(FAIL_OPTION, "-o " + output + ": name the program, e.g. SETUP.EXE");
    std::vector<SpanDisk> disks = LayOutSpanSet(stub, archive, settings, size, spanExe, base);
    std::string folder = program.parent_path().string();
    WriteSpanSet(disks, folder);
    if (quiet)
        return;

    uint64_t bytes = 0;
    for (const SpanDisk &disk : disks)
        for (const SpanFile &file : disk.files)
            bytes += file.bytes.size();
    std::string where = folder.empty() ? "." : folder;
    std::cout << "sfx build: wrote " << disks.size() << (disks.size() == 1 ? " disk" : " disks")
              << " in " << where << " (" << archive.entries.size() << " entries, " << bytes
              << " bytes):\n";
    for (size_t i = 0; i < disks.size(); i++) {
        std::cout << "  disk" << i + 1 << "  label \"" << disks[i].label << "\" ";
        for (const SpanFile &file : disks[i].files)
            std::cout << " " << file.name << " (" << file.bytes.size() << " bytes)";
        std::cout << "\n";
    }
}
