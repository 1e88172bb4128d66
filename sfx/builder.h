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

#endif
