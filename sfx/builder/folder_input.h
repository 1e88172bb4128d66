/*
 * folder_input.h -- an archive made from files and folders on disk, in two
 * steps: a plan of every entry from the file system's facts alone, which
 * the build checks whole (names, count, sizes) before anything is read;
 * then the files read and deflated where that saves bytes.
 */
#ifndef SFX_TOOL_FOLDER_INPUT_H
#define SFX_TOOL_FOLDER_INPUT_H

#include "builder/exclude.h"
#include "builder/zip_crypt.h"
#include "zip/zip_archive.h"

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

/* What a folder input's symbolic links become. The inputs named on the
   command line are the user's choice and always followed. */
enum LinkPolicy {
    LINKS_REPORT, /* links to files followed; links to folders and broken links listed, refused */
    LINKS_FOLLOW, /* every link followed, unless it leads out of its input or into a loop */
    LINKS_SKIP,   /* every link left out */
};

/* The entries to come, in the order they will be written. */
struct InputPlan {
    ZipArchive archive;                    /* file entries from disk have no data yet */
    std::vector<std::string> sources;      /* per entry: the file to read, or "" */
    uint64_t bytesToRead = 0;              /* the files' sizes together */
    std::string current;                   /* UTF-8 name of the file being read, for messages */
    SourceDate sourceDate;                 /* how the entries from disk get their dates */
    std::string zipInput;                  /* the ZIP file whose entries are repacked, or "" */
    uint64_t zipInputSize = 0;             /* its size when its directory was read */
    std::vector<ZipDataRange> zipData;     /* per entry of zipInput: where its data lies */
    std::string folderRoot;                /* the folder input being planned, links resolved */
    std::vector<std::string> outsideLinks; /* "NAME -> TARGET": links found in a folder
                                              input that lead out of it */
    std::vector<std::string> unmatchedExcludes; /* --exclude patterns that left nothing out */
    LinkPolicy links = LINKS_REPORT;
    std::vector<std::string> linkProblems;    /* every link refused, "NAME: why", all in one run */
    std::vector<std::string> linksSkipped;    /* stored names of the links LINKS_SKIP left out */
    std::vector<std::string> followedFolders; /* resolved folders of the descent (LINKS_FOLLOW) */
};

/* Everything below `folder` at the top of the archive (the folder itself
   gets no entry). Each folder, empty or not, becomes a "name/" entry before
   its contents; names are sorted bytewise within each folder (so the order
   never depends on the file system's), with forward slashes; what
   `excludes` names is left out, with all that is in it. Fails on special
   files. Links found inside go by plan.links: by default links to files
   are followed, as ZIP tools do, and those that lead out of the folder are
   listed in plan.outsideLinks for the user to see (a build run as root
   could otherwise pack a file such as /etc/shadow without a word), while
   links to folders (which could loop) and broken links are listed in
   plan.linkProblems; the folder given may be a link. Sizes are checked from the folder's facts: a
   file over 4 GiB, or files over 4 GiB together. */
void PlanFolderContents(InputPlan &plan, const std::string &folder,
                        const ExcludePatterns &excludes);

/* A file, or a folder with its contents, under the stored name `name`
   (UTF-8, no trailing "/"). */
void PlanFileOrFolder(InputPlan &plan, const std::string &path, const std::string &name,
                      const ExcludePatterns &excludes);

/* The entries of an archive read from the ZIP file `zipPath`, their data
   left there, at `ranges` (ReadZipFileEntries). */
void AddPlannedArchive(InputPlan &plan, const std::string &zipPath, ZipArchive archive,
                       const std::vector<ZipDataRange> &ranges, const ExcludePatterns &excludes);

/* plan.zipInput opened for copying its entries' data; fails when it is no
   longer the regular file of plan.zipInputSize bytes whose directory was
   read (the entries' places were checked against that file). */
std::FILE *OpenPlannedZip(const InputPlan &plan);

/* Called after each slice of a file is read, with its size in bytes; it
   may end the build by throwing BuildError. Called from the compressing
   threads, one at a time, with InputPlan::current naming the file. */
using SliceHook = std::function<void(uint64_t bytes)>;

enum {
    JOBS_MAX = 64, /* threads compressing at once, whatever the machine has */
};

/* One thread per core, at most JOBS_MAX. */
unsigned DefaultJobCount();

/* The entry data of a file planned at `plannedSize` bytes (at most
   DEFLATE_WHOLE_MAX), read whole and compressed (CompressEntryData).
   Returns false, holding nothing, when the file has grown past its
   planned size since the plan: its memory was reckoned from that size,
   so the caller streams it instead. Fails when the file can no longer be
   read or is no longer a regular file. */
bool PackFileWhole(ZipEntry &entry, const std::string &path, uint64_t plannedSize, int level,
                   const SliceHook &sliceRead);

/* Where an entry's data goes as it is made: `put` takes each piece in
   order; `restart` drops everything put so far (the entry is made again,
   stored). */
struct EntrySink {
    std::function<void(const uint8_t *, size_t)> put;
    std::function<void()> restart;
};

/* Streams the file at `path` into `sink` as its entry data, reading it a
   slice at a time: deflated by zlib at `level`, or stored at level 0 or
   when deflate does not come out smaller (the file is then read again).
   An entry whose flags say encrypted (MarkEntryForEncryption) is
   encrypted with `password` in `scheme` as it goes (and sealed,
   SealEncryptedEntry); for the traditional scheme its CRC-32 is read
   first, in a pass of its own, for the encryption header. Sets the
   entry's method, CRC-32 and size; returns the data's size. Fails when
   the file cannot be read, changes between passes, or passes 4 GiB. */
uint64_t StreamFileEntry(ZipEntry &entry, const std::string &path, int level,
                         const std::string &password, EncryptionScheme scheme,
                         const SliceHook &sliceRead, const EntrySink &sink);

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
