/*
 * span_build.h -- `sfx build --span SIZE [--span-exe]`: the self-extractor
 * spread over floppy disks, written as one folder per disk.
 */
#ifndef SFX_TOOL_SPAN_BUILD_H
#define SFX_TOOL_SPAN_BUILD_H

#include "builder/streamed_build.h"
#include "image/sfx_file.h"
#include "span/span_layout.h"

#include <string>
#include <vector>

/* What BuildSpannedSet refuses before anything is read: the size, the
   program's name, the program too large for disk 1, disk folders of an
   earlier set beside `output`. --dry-run runs it too. */
void CheckSpannedSet(const Bytes &stub, const SfxSettings &settings, const std::string &span,
                     bool spanExe, const std::string &output);

/* Makes the set of the planned entries (packed as WriteStreamedZip packs
   them) over disks of `span` bytes and writes disk1, disk2, ... into the
   folder of `output`, whose file name (less its extension) names the
   disks' files; returns the disks written. What the size, the program or
   an earlier set beside it rule out is refused before anything is read.
   On a failure or Ctrl-C nothing of the set is left behind. */
std::vector<SpanDisk> BuildSpannedSet(const Bytes &stub, InputPlan &plan,
                                      const SfxSettings &settings, const PackingOptions &packing,
                                      const std::string &span, bool spanExe,
                                      const std::string &output);

/* The summary of a set written from `entries` entries for `output`. */
void PrintSpannedSet(const std::vector<SpanDisk> &disks, size_t entries, const std::string &output);

#endif
