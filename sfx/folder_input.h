/*
 * folder_input.h -- an archive made from a folder on disk: every file and
 * sub-folder below it, in sorted order, deflated where that saves bytes.
 */
#ifndef SFX_TOOL_FOLDER_INPUT_H
#define SFX_TOOL_FOLDER_INPUT_H

#include "zip_archive.h"

#include <ctime>
#include <string>

enum {
    FOLDER_DEFLATE_LEVEL = 9, /* a self-extractor is built once and read many times */
};

/* Walks `root` depth first, names sorted bytewise within each folder. Each
   folder, empty or not, becomes a "name/" entry before its contents; names
   are relative to `root` with forward slashes. Fails on special files and
   on links to folders (which could loop). */
ZipArchive ReadFolderArchive(const std::string &root);

/* Compresses one file's bytes into an entry: raw deflate, or stored when
   deflate does not come out smaller. */
void CompressEntryData(ZipEntry &entry, const Bytes &plain);

/* DOS date and time of `when` in local time, clamped to 1980..2107. */
void DosDateTime(time_t when, uint16_t &date_out, uint16_t &time_out);

#endif
