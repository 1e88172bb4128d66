/*
 * folder_input.h -- an archive made from files and folders on disk, in two
 * steps: a plan of every entry from the file system's facts alone, which
 * the build checks whole (names, count, sizes) before anything is read;
 * then the files read and deflated where that saves bytes.
 */
#ifndef SFX_TOOL_FOLDER_INPUT_H
#define SFX_TOOL_FOLDER_INPUT_H

#include "exclude.h"
#include "zip_archive.h"

#include <ctime>
#include <functional>
#include <string>

enum {
    FOLDER_DEFLATE_LEVEL = 9, /* a self-extractor is built once and read many times */
};

/* The entries to come, in the order they will be written. */
struct InputPlan {
    ZipArchive archive;               /* file entries from disk have no data yet */
    std::vector<std::string> sources; /* per entry: the file to read, or "" */
    uint64_t bytesToRead = 0;         /* the files' sizes together */
    std::string current;              /* UTF-8 name of the file being read, for messages */
};

/* Everything below `folder` at the top of the archive (the folder itself
   gets no entry). Each folder, empty or not, becomes a "name/" entry before
   its contents; names are sorted bytewise within each folder, with forward
   slashes; what `excludes` names is left out, with all that is in it. Fails
   on special files and on links to folders found inside (which could loop);
   the folder given may be a link. Sizes are checked from the folder's
   facts: a file over 4 GiB, or files over 4 GiB together. */
void PlanFolderContents(InputPlan &plan, const std::string &folder,
                        const ExcludePatterns &excludes);

/* A file, or a folder with its contents, under the stored name `name`
   (UTF-8, no trailing "/"). */
void PlanFileOrFolder(InputPlan &plan, const std::string &path, const std::string &name,
                      const ExcludePatterns &excludes);

/* The entries of an archive read from a ZIP file, data included. */
void AddPlannedArchive(InputPlan &plan, ZipArchive archive, const ExcludePatterns &excludes);

/* Called after each slice of a file is read and compressed, with its size
   in bytes; it may end the build by throwing BuildError. */
using SliceHook = std::function<void(uint64_t bytes)>;

/* Reads and compresses every planned file; fails when a file cannot be read,
   changes, or the data passes the size bound. */
void ReadPlannedFiles(InputPlan &plan, const SliceHook &sliceRead);

/* Compresses one file's bytes into an entry: raw deflate, or stored when
   deflate does not come out smaller. */
void CompressEntryData(ZipEntry &entry, const Bytes &plain);

/* DOS date and time of `when` in local time, clamped to 1980..2107. */
void DosDateTime(time_t when, uint16_t &date_out, uint16_t &time_out);

#endif
