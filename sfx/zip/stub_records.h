/*
 * stub_records.h -- the stub's own record layouts (SfxHeader and its flags,
 * the ZIP limits the walker enforces) for the host tool.
 *
 * The tool needs the numbers, never the stub's Win32 layer, so this header
 * stands in for stub/platform.h with the few type names the two record
 * headers use. Include it before any other stub header in a translation
 * unit; sources that need the real platform layer include that instead.
 */
#ifndef SFX_TOOL_STUB_RECORDS_H
#define SFX_TOOL_STUB_RECORDS_H

#ifndef SFX_PLATFORM_H
#define SFX_PLATFORM_H
typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef int i32;
typedef int HFILE;
#define SFX_NORETURN __attribute__((noreturn))
#endif

#include "startup/sfx_header.h"
#include "extract/zip_records.h"

/* Bounds of the five settings strings: each is copied into a fixed buffer
   of the stub (DestFolder 261, RunCommandText 261, StartupMessage 514,
   SfxTitle 65, SfxInfo 512 bytes, terminator included). */
enum {
    SFX_DEFAULT_FOLDER_MAX = 260,
    SFX_RUN_COMMAND_MAX = 260,
    SFX_STARTUP_TEXT_MAX = 513,
    SFX_TITLE_MAX = 64,
    SFX_INFO_MAX = 511,
    SFX_STRING_COUNT = 5,
};

#endif
