/*
 * platform.h -- the one place where the stub's code meets its platform.
 *
 * On Windows (both mingw targets) this is <windows.h>. On Linux it is the
 * small host layer in host/win32.h, which implements the same calls over
 * POSIX so that the very same code runs in unit tests, fuzzers,
 * benchmarks and `sfx extract`. Nothing here may differ in meaning
 * between the i386 product, its x86_64 twin and the host build.
 */
#ifndef SFX_PLATFORM_H
#define SFX_PLATFORM_H

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shlobj.h>   /* the folder picker's records */
#include <shellapi.h> /* ShellExecuteExA's request */
#else
#include "../host/win32.h"
#endif

/* Fixed-width names used by the records. int is 32 bits on every target. */
typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef int i32;

#define SFX_NORETURN __attribute__((noreturn))
#define SFX_NOINLINE __attribute__((noinline))

/* The machine word of the fast paths (the inflate bit buffer, the CRC step):
   32 bits in the i386 product, 64 in the x86_64 twin and on the host. A host
   build with SFX_WORD32 uses the product's width, so that the host tests run
   the very paths the product takes. */
#ifdef SFX_WORD32
typedef unsigned int SfxWord;
#else
typedef UINT_PTR SfxWord;
#endif

#endif
