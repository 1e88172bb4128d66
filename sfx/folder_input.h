/*
 * folder_input.h -- an archive made from a folder on disk: every file and
 * sub-folder below it, in sorted order, deflated where that saves bytes.
 */
#ifndef SFX_TOOL_FOLDER_INPUT_H
#define SFX_TOOL_FOLDER_INPUT_H

#include "zip_archive.h"

#include <ctime>
#include <string>

/* Walks `root` depth first, names sorted bytewise within each folder (so
   the order never depends on the file system's). Each
   folder, empty or not, becomes a "name/" entry before its contents; names
   are relative to `root` with forward slashes. Fails on special files and
   on links to folders (which could loop). The files are then read and
   compressed at `level` (--level's) by `jobs` threads; the bytes do not
   depend on `jobs`. */
ZipArchive ReadFolderArchive(const std::string &root, int level, unsigned jobs);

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

/* The reproducible-builds convention: SOURCE_DATE_EPOCH, when set, is the
   latest date an entry gets (newer files take it) and dates are taken in
   UTC, so that neither the checkout time nor the machine's time zone
   reaches the output. */
struct SourceDate {
    bool set = false;
    time_t epoch = 0;
};

/* Reads SOURCE_DATE_EPOCH; fails (FAIL_OPTION) when it is set but not a
   count of seconds. */
SourceDate ReadSourceDateEpoch();

#endif
