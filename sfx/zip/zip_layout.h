/*
 * zip_layout.h -- the ZIP records' fixed sizes, signatures and saturated
 * values, for the tool's reader, checks, writer, walk and disk layout.
 *
 * The records the stub reads are the stub's own (extract/zip_records.h,
 * through zip/stub_records.h, which must come first); this adds the
 * signatures in front of them and the Zip64 records, which only the
 * tool's reader meets.
 */
#ifndef SFX_TOOL_ZIP_LAYOUT_H
#define SFX_TOOL_ZIP_LAYOUT_H

#include "zip/stub_records.h"

#include <cstdint>

enum : uint32_t {
    SIG_LOCAL = ZIP_SIG_LOCAL,
    SIG_CENTRAL = ZIP_SIG_CENTRAL,
    SIG_END = ZIP_SIG_END,
    SIG_DESCRIPTOR = ZIP_SIG_DESCRIPTOR,
    SIG_ZIP64_END = 0x06064b50,
    SIG_ZIP64_LOCATOR = 0x07064b50,
};

enum {
    LOCAL_FIXED_SIZE = SIGNATURE_SIZE + LOCAL_HEADER_SIZE,     /* 30 */
    CENTRAL_FIXED_SIZE = SIGNATURE_SIZE + CENTRAL_HEADER_SIZE, /* 46 */
    END_FIXED_SIZE = SIGNATURE_SIZE + END_RECORD_SIZE,         /* 22 */
    END_COMMENT_MAX = 0xFFFF,
    ZIP64_LOCATOR_SIZE = 20,
    VERSION_STORED = 10,  /* version needed: stored, plain */
    VERSION_DEFLATE = 20, /* deflate, traditional encryption, folders */
    VERSION_LZMA = 63,    /* LZMA (the application note's 6.3) */
};
static_assert(LOCAL_FIXED_SIZE == 30 && CENTRAL_FIXED_SIZE == 46 && END_FIXED_SIZE == 22,
              "the ZIP application note's fixed record sizes");

static const uint32_t ZIP32_SATURATED = 0xFFFFFFFF; /* "look in the Zip64 records" */
static const uint16_t ZIP16_SATURATED = 0xFFFF;

#endif
