/*
 * streamed_build.h -- the self-extractor (or its archive alone, which a
 * spanned set is cut from) written straight to its file as the entries'
 * data is made, so that the memory a build takes does not grow with the
 * size of its inputs.
 */
#ifndef SFX_TOOL_STREAMED_BUILD_H
#define SFX_TOOL_STREAMED_BUILD_H

#include "builder/folder_input.h"
#include "image/sfx_file.h"
#include "platform/system.h"

#include <string>
#include <vector>

/* Bytes of files that the compressing threads hold at once, read and
   deflated; a file larger than this share (at most DEFLATE_WHOLE_MAX, read
   whole) is packed alone. */
static const uint64_t PACKING_MEMORY_MAX = uint64_t(24) << 20;

/* Threads that compress at once, whatever --jobs asks: each keeps its own
   encoder state (about 5 MiB at the near-optimal levels), so that more
   threads would break the build's memory bound. */
enum { PACKING_THREADS_MAX = 4 };

/* How the entries' data is made: files compressed at `level` by `jobs`
   threads, at most PACKING_THREADS_MAX (whole by libdeflate up to
   DEFLATE_WHOLE_MAX, else streamed through zlib by the thread that
   writes), the entries of a ZIP input copied from it, every file entry
   encrypted with a non-empty `password` in `encryption`'s scheme;
   `sliceRead` hears of each slice of a file read. */
struct PackingOptions {
    const std::string &password;
    int level;
    unsigned jobs;
    SliceHook sliceRead;
    EncryptionScheme encryption = ENCRYPTION_AES256;
};

/* Everything WriteStreamedSfx refuses before it writes: the strings and the
   header that `stub` and `settings` make, and the entries' total size.
   --dry-run runs it too, so that it ends as the build would. */
void CheckSfxBeforeWriting(const Bytes &stub, const InputPlan &plan, const SfxSettings &settings);

/* Writes the self-extractor of `stub`, `settings` and the planned entries
   to a temporary file beside `output`, renamed into place once whole.
   Entries go out in plan order as they are ready, so the bytes do not
   depend on `jobs`; the header fields that depend on the whole (the
   section's size, the end record's place, stubCrc) are written last. On a
   failure or Ctrl-C the temporary file is removed and `output` left as it
   was. Returns the file's size. */
uint64_t WriteStreamedSfx(const Bytes &stub, InputPlan &plan, const SfxSettings &settings,
                          const PackingOptions &packing, const std::string &output);

/* Where an entry went: its local header and the size of its data. */
struct WrittenEntry {
    uint64_t at;
    uint64_t dataSize;
};

/* Where the records of an archive written alone lie in its file. */
struct WrittenArchive {
    std::vector<WrittenEntry> entries; /* in plan order */
    uint64_t directoryAt = 0;          /* the first central entry */
    uint64_t endRecordAt = 0;
    uint64_t size = 0; /* the end record's end */
};

/* The archive of WriteStreamedSfx alone, bytes for bytes as it stands in
   the self-extractor but from offset 0 of `file`, which the caller has
   created and commits or discards (a spanned set is cut from it). Fails
   as WriteStreamedSfx does, when the archive would pass SFX_FILE_SIZE_MAX
   too. */
WrittenArchive WriteStreamedZip(InputPlan &plan, const PackingOptions &packing,
                                PendingOutput &file);

#endif
