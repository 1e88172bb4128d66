/*
 * span_build.h -- `sfx build --span SIZE [--span-exe]`: the self-extractor
 * spread over floppy disks, written as one folder per disk.
 */
#ifndef SFX_TOOL_SPAN_BUILD_H
#define SFX_TOOL_SPAN_BUILD_H

#include "image/sfx_file.h"
#include "zip/zip_archive.h"

#include <CLI/CLI.hpp>

#include <string>

/* --span SIZE (checked as it is parsed) and --span-exe, which needs it. */
void AddSpanOptions(CLI::App *build, std::string &span, bool &spanExe);

/* Lays the archive out over disks of `span` bytes and writes disk1, disk2,
   ... into the folder of `output`, whose file name (less its extension)
   names the disks' files; prints what it wrote unless `quiet`. Fails,
   before writing anything, as LayOutSpanSet and WriteSpanSet do. */
void BuildSpannedSet(const Bytes &stub, const ZipArchive &archive, const SfxSettings &settings,
                     const std::string &span, bool spanExe, const std::string &output, bool quiet);

#endif
