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

/* The reproducible-builds convention: SOURCE_DATE_EPOCH, when set, is the
   latest date an entry gets (newer files take it) and dates are taken in
   UTC, so that neither the checkout time nor the machine's time zone
   reaches the output. */
struct SourceDate {
    bool set = false;
    time_t epoch = 0;
};

/* The entries to come, in the order they will be written. */
struct InputPlan {
    ZipArchive archive;               /* file entries from disk have no data yet */
    std::vector<std::string> sources; /* per entry: the file to read, or "" */
    uint64_t bytesToRead = 0;         /* the files' sizes together */
    std::string current;              /* UTF-8 name of the file being read, for messages */
    SourceDate sourceDate;            /* how the entries from disk get their dates */
};

/* Everything below `folder` at the top of the archive (the folder itself
   gets no entry). Each folder, empty or not, becomes a "name/" entry before
   its contents; names are sorted bytewise within each folder (so the order
   never depends on the file system's), with forward slashes; what
   `excludes` names is left out, with all that is in it. Fails on special
   files and on links to folders found inside (which could loop); the
   folder given may be a link. Sizes are checked from the folder's facts: a
   file over 4 GiB, or files over 4 GiB together. */
void PlanFolderContents(InputPlan &plan, const std::string &folder,
                        const ExcludePatterns &excludes);

/* A file, or a folder with its contents, under the stored name `name`
   (UTF-8, no trailing "/"). */
void PlanFileOrFolder(InputPlan &plan, const std::string &path, const std::string &name,
                      const ExcludePatterns &excludes);

/* The entries of an archive read from a ZIP file, data included. */
void AddPlannedArchive(InputPlan &plan, ZipArchive archive, const ExcludePatterns &excludes);

/* Called after each slice of a file is read, with its size in bytes; it
   may end the build by throwing BuildError. Called from the compressing
   threads, one at a time, with InputPlan::current naming the file. */
using SliceHook = std::function<void(uint64_t bytes)>;

/* Reads and compresses every planned file at `level` (--level's) by `jobs`
   threads; the bytes do not depend on `jobs`. Fails when a file cannot be
   read, changes, or the data passes the size bound. */
void ReadPlannedFiles(InputPlan &plan, int level, unsigned jobs, const SliceHook &sliceRead);

enum {
    JOBS_MAX = 64, /* threads compressing at once, whatever the machine has */
};

/* One thread per core, at most JOBS_MAX. */
unsigned DefaultJobCount();

/* Compresses one file's bytes into an entry: raw deflate at `level`, or
   stored when deflate does not come out smaller or `level` is 0. */
void CompressEntryData(ZipEntry &entry, const Bytes &plain, int level);

/* DOS date and time of `when` in local time (in UTC when `utc`), clamped
   to 1980..2107. */
void DosDateTime(time_t when, uint16_t &date_out, uint16_t &time_out, bool utc);

/* Reads SOURCE_DATE_EPOCH; fails (FAIL_OPTION) when it is set but not a
   count of seconds. */
SourceDate ReadSourceDateEpoch();

#endif
