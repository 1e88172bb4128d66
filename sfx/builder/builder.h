/*
 * builder.h -- the steps of `sfx build` between the command line and the
 * finished file: planning the inputs, making the archive fit the stub, and
 * finding the default stub.
 */
#ifndef SFX_TOOL_BUILDER_H
#define SFX_TOOL_BUILDER_H

#include "platform/bytes.h"
#include "builder/folder_input.h"
#include "zip/zip_archive.h"

#include <string>
#include <vector>

/* The entries the inputs give, nothing read from the files yet:
   - one folder: its contents at the top of the archive;
   - one ZIP file (a name ending in .zip or .jar, or any file that holds a
     ZIP end record, such as a self-extractor): its entries, repacked;
   - otherwise each file and folder under its own name.
   `excludes` leaves entries out by their stored path. Fails on a missing
   input, a ZIP file that is not one, one larger than SFX_FILE_SIZE_MAX (from
   its size, before reading it), two entries with the same stored name
   (names that differ only in case are one file on Windows, FoldNameCase),
   a file and a folder of one name (a file "a" beside "a/" or "a/b"), and
   an empty result, and on the links that `links` refuses, all of them
   named in one message. */
InputPlan PlanInputs(const std::vector<std::string> &inputs, const ExcludePatterns &excludes,
                     LinkPolicy links = LINKS_REPORT);

/* The name as Windows' file systems compare it: every letter in capitals
   (Unicode's case mapping, where a letter's capital is one character), all
   else as it is. */
std::string FoldNameCase(const std::string &utf8);

/* Stores the names in `codePage` and refuses what the stub cannot extract;
   runs on the plan, before the files are read. */
void CheckPlanForStub(InputPlan &plan, unsigned codePage);

/* Normalises data descriptors and, with a non-empty password (its bytes
   in the same code page), encrypts every plain file entry in `scheme`
   (entries already encrypted must use the same password). */
void FinishArchive(ZipArchive &archive, const std::string &password,
                   EncryptionScheme scheme = ENCRYPTION_AES256);

/* The same three steps on an archive whose data is all there. */
void PrepareArchive(ZipArchive &archive, const std::string &password, unsigned codePage,
                    EncryptionScheme scheme = ENCRYPTION_AES256);

/* The stub a build uses when none is given: the product stub built into
   sfx.exe, or sfxstub32.exe in the folder of the running program, else in
   the installed layout's share/<project>/ beside its bin/, else (a tool in
   its build tree) in the build's output folder. `where_out` names it for
   messages. */
Bytes DefaultStub(std::string *where_out);

/* The stubs the tool carries, for --version: the default stub and, beside
   it, its x86_64 twin when it is there. */
struct CarriedStub {
    std::string where; /* a path, or "built into sfx.exe" */
    Bytes image;
};
std::vector<CarriedStub> CarriedStubs(std::string *problem_out);

/* Writes `data`, which is no program (no execute bits), to a fresh
   temporary file beside `path`, flushes it to the disk and renames it into
   place; on any failure (FAIL_WRITE) the temporary file is removed and
   `path` is left as it was. */
void WriteOutput(const std::string &path, const Bytes &data);

#endif
