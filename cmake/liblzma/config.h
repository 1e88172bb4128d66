/*
 * config.h -- what xz-utils' configure script would find out for liblzma,
 * written down for the one build that compiles it from source: sfx.exe
 * (x86_64-w64-mingw32, a C99 compiler). Only the raw LZMA1 encoder is
 * built (cmake/liblzma.cmake lists its files): no threads, no integrity
 * checks, no other filters, nothing for decoding.
 */
#define HAVE_STDBOOL_H 1
#define HAVE_STDINT_H 1
#define HAVE_INTTYPES_H 1
#define HAVE_VISIBILITY 0 /* a static library exports nothing */

#define HAVE_ENCODERS 1
#define HAVE_ENCODER_LZMA1 1

/* Every match finder: the presets choose hc3/hc4 (levels 0-3) or bt4. */
#define HAVE_MF_HC3 1
#define HAVE_MF_HC4 1
#define HAVE_MF_BT2 1
#define HAVE_MF_BT3 1
#define HAVE_MF_BT4 1
