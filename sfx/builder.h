/*
 * builder.h -- the steps of `sfx build` between the command line and the
 * finished file: reading the input, making the archive fit the stub, and
 * finding the default stub.
 */
#ifndef SFX_TOOL_BUILDER_H
#define SFX_TOOL_BUILDER_H

#include "zip_archive.h"

#include <string>

/* A folder becomes a fresh archive; anything else is read as a ZIP file.
   A ZIP file larger than SFX_FILE_SIZE_MAX is refused from its size,
   before it is read. */
ZipArchive LoadInputArchive(const std::string &input);

/* Stores the names in `codePage`, refuses what the stub cannot extract,
   normalises data descriptors and, with a non-empty password (its bytes
   in the same code page), encrypts every plain file entry (entries already
   encrypted must use the same password). */
void PrepareArchive(ZipArchive &archive, const std::string &password, unsigned codePage);

/* sfxstub32.exe in the folder of the running sfx program. */
std::string DefaultStubPath();

/* Writes `data` to a fresh temporary file beside `path`, flushes it to the
   disk and renames it into place; on any failure (FAIL_WRITE) the
   temporary file is removed and `path` is left as it was. */
void WriteOutput(const std::string &path, const Bytes &data);

#endif
