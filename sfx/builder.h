/*
 * builder.h -- the steps of `sfx build` between the command line and the
 * finished file: reading the input, making the archive fit the stub, and
 * finding the default stub.
 */
#ifndef SFX_TOOL_BUILDER_H
#define SFX_TOOL_BUILDER_H

#include "zip_archive.h"

#include <string>

/* A folder becomes a fresh archive, its files deflated at `level` by
   `jobs` threads;
   anything else is read as a ZIP file, its entries kept as they are. A
   ZIP file larger than SFX_FILE_SIZE_MAX is refused from its size, before
   it is read. */
ZipArchive LoadInputArchive(const std::string &input, int level, unsigned jobs);

/* Stores the names in `codePage`, refuses what the stub cannot extract,
   normalises data descriptors and, with a non-empty password (its bytes
   in the same code page), encrypts every plain file entry (entries already
   encrypted must use the same password). */
void PrepareArchive(ZipArchive &archive, const std::string &password, unsigned codePage);

/* sfxstub32.exe beside the running sfx program, else in the installed
   layout's share/<project>/ beside its bin/, else (a tool in its build
   tree) in the build's output folder. */
std::string DefaultStubPath();

#endif
