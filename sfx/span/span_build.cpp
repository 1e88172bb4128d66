/*
 * span_build.cpp -- the --span options of `sfx build` and the set they make.
 */
#include "span/span_build.h"
#include "span/span_disks.h"
#include "span/span_layout.h"
#include "platform/system.h"

#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;

/* The disks' files are named after the program: "SETUP" for -o SETUP.EXE. */
static std::string BaseNameOf(const std::string &output)
{
    std::string base = fs::path(output).stem().string();
    if (base.empty() || base == ".")
        Fail(FAIL_OPTION, "-o " + output + ": name the program, e.g. SETUP.EXE");
    return base;
}

/* The archive streamed into a file in `staging`, the set cut from it and
   its disk folders written there. */
static std::vector<SpanDisk> MakeSetIn(const std::string &staging, const Bytes &stub,
                                       InputPlan &plan, const SfxSettings &settings,
                                       const PackingOptions &packing, const SpanSize &size,
                                       bool spanExe, const std::string &base)
{
    PendingOutput archive;
    std::vector<SpanDisk> disks;
    try {
        CreateOutput(archive, (fs::path(staging) / "archive.zip").string());
        WrittenArchive written = WriteStreamedZip(plan, packing, archive);
        disks = LayOutSpanSet(stub, plan.archive, written, settings, size, spanExe, base);
        WriteSpanDisks(disks, staging, archive.temporary);
    } catch (...) {
        DiscardOutput(archive);
        throw;
    }
    DiscardOutput(archive);
    return disks;
}

static SpanSize SpanSizeOf(const std::string &span)
{
    SpanSize size;
    std::string problem;
    if (!ParseSpanSize(span, &size, &problem))
        Fail(FAIL_OPTION, problem);
    return size;
}

void CheckSpannedSet(const Bytes &stub, const SfxSettings &settings, const std::string &span,
                     bool spanExe, const std::string &output)
{
    BaseNameOf(output);
    CheckSpanProgramFits(stub, settings, SpanSizeOf(span), spanExe);
    RefuseEarlierSet(fs::path(output).parent_path().string());
}

std::vector<SpanDisk> BuildSpannedSet(const Bytes &stub, InputPlan &plan,
                                      const SfxSettings &settings, const PackingOptions &packing,
                                      const std::string &span, bool spanExe,
                                      const std::string &output)
{
    CheckSpannedSet(stub, settings, span, spanExe, output);
    SpanSize size = SpanSizeOf(span);
    std::string base = BaseNameOf(output);
    std::string folder = fs::path(output).parent_path().string();
    std::string staging = MakeSpanStaging(folder);
    std::vector<SpanDisk> disks;
    try {
        disks = MakeSetIn(staging, stub, plan, settings, packing, size, spanExe, base);
        PlaceSpanDisks(disks.size(), staging, folder);
    } catch (...) {
        RemoveTree(staging);
        throw;
    }
    RemoveTree(staging);
    return disks;
}

void PrintSpannedSet(const std::vector<SpanDisk> &disks, size_t entries, const std::string &output)
{
    uint64_t bytes = 0;
    for (const SpanDisk &disk : disks)
        for (const SpanFile &file : disk.files)
            bytes += file.size;
    std::string folder = fs::path(output).parent_path().string();
    std::string where = folder.empty() ? "." : folder;
    std::cout << "sfx build: wrote " << disks.size() << (disks.size() == 1 ? " disk" : " disks")
              << " in " << where << " (" << entries << " entries, " << bytes << " bytes):\n";
    for (size_t i = 0; i < disks.size(); i++) {
        std::cout << "  disk" << i + 1 << "  label \"" << disks[i].label << "\" ";
        for (const SpanFile &file : disks[i].files)
            std::cout << " " << file.name << " (" << file.size << " bytes)";
        std::cout << "\n";
    }
}
