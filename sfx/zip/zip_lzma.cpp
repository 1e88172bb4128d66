/*
 * zip_lzma.cpp -- the 9-byte header of a ZIP LZMA entry, read as the
 * stub's decoder reads it.
 */
#include "zip/zip_lzma.h"
#include "zip/stub_records.h"
#include "zip/zip_archive.h"

enum {
    LITERAL_CONTEXT_LIMIT = 9,  /* lc 0..8 */
    LITERAL_POSITION_LIMIT = 5, /* lp and pb 0..4 */
};

std::string LzmaHeaderProblem(const uint8_t *header, size_t available)
{
    if (available < ZIP_LZMA_HEADER_SIZE)
        return "its LZMA data is shorter than the 9-byte LZMA header";
    if (header[2] != LZMA_PROPERTIES_SIZE || header[3] != 0)
        return "its LZMA header gives " + std::to_string(header[2] | header[3] << 8) +
               " bytes of properties, not 5";
    unsigned d = header[4];
    if (d >= LITERAL_CONTEXT_LIMIT * LITERAL_POSITION_LIMIT * LITERAL_POSITION_LIMIT)
        return "its LZMA properties byte is invalid";
    unsigned lc = d % LITERAL_CONTEXT_LIMIT,
             lp = d / LITERAL_CONTEXT_LIMIT % LITERAL_POSITION_LIMIT;
    if (lc + lp > LZMA_MAX_LITERAL_BITS)
        return "its LZMA stream uses lc + lp = " + std::to_string(lc + lp) +
               ": the stub decodes at most " + std::to_string(int(LZMA_MAX_LITERAL_BITS));
    return "";
}

uint32_t LzmaWindowOf(const uint8_t *header, size_t available, uint64_t uncompressedSize)
{
    uint64_t window = uncompressedSize;
    if (available >= ZIP_LZMA_HEADER_SIZE) {
        uint32_t dictionary =
            header[5] | header[6] << 8 | header[7] << 16 | uint32_t(header[8]) << 24;
        window = dictionary < window ? dictionary : window;
    }
    return window < LZMA_MAX_WINDOW ? uint32_t(window) : uint32_t(LZMA_MAX_WINDOW);
}

uint32_t LzmaWindowFor(const ZipArchive &archive)
{
    uint32_t window = 0;
    for (const ZipEntry &entry : archive.entries) {
        uint16_t method = entry.method;
        AesExtraRecord aes; /* an AES entry holds its real method in its 0x9901 block */
        if (method == ZIP_METHOD_AES && AesExtraOf(entry, &aes))
            method = aes.method;
        if (method != ZIP_METHOD_LZMA)
            continue;
        uint32_t needed = entry.lzmaWindow;
        /* an entry read into memory and not noted yet: from its header */
        if (needed == 0 && !(entry.flags & ZIP_FLAG_ENCRYPTED_BIT))
            needed = LzmaWindowOf(entry.data.data(), entry.data.size(), entry.uncompressedSize);
        else if (needed == 0)
            needed = LzmaWindowOf(nullptr, 0, entry.uncompressedSize);
        window = needed > window ? needed : window;
    }
    return window;
}
