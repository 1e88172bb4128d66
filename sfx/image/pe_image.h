/*
 * pe_image.h -- the few PE facts the builder needs from the stub, and the
 * payload section it appends.
 *
 * Both PE32 (the i386 product) and PE32+ (its x86_64 twin) are handled: the
 * fields used here sit at the same offsets of both optional headers.
 */
#ifndef SFX_TOOL_PE_IMAGE_H
#define SFX_TOOL_PE_IMAGE_H

#include "platform/bytes.h"

enum : uint32_t {
    PE_SECTION_HEADER_SIZE = 40,
    PAYLOAD_CHARACTERISTICS = 0xE2000040, /* initialised data, discardable, R/W/X */
};
extern const char PAYLOAD_SECTION_NAME[9]; /* "_ombrex_": 8 characters, no terminator in the file */

struct PeLayout {
    uint32_t ntOffset;       /* e_lfanew: the "PE\0\0" signature */
    uint32_t optionalOffset; /* optional header: ntOffset + 24 */
    uint16_t optionalMagic;  /* 0x10B PE32, 0x20B PE32+ */
    uint16_t sectionCount;
    uint32_t sectionTableOffset; /* after the optional header, by SizeOfOptionalHeader */
    uint32_t sectionAlignment;
    uint32_t fileAlignment;
    uint32_t entryPoint;         /* AddressOfEntryPoint */
    uint32_t nextVirtualAddress; /* where a section after the last one begins */
};

/* Reads and checks the stub's headers: signatures, a section table inside
   the headers, room for one more section header (zero bytes before the
   first section's data), no payload section yet, no certificate. */
PeLayout ReadPeLayout(const Bytes &image);

/* Adds the payload section header for `payloadSize` bytes at file offset
   `rawOffset` (file-aligned, at or after the end of `image`'s contents) and
   updates NumberOfSections, SizeOfImage and SizeOfInitializedData. Pads the
   image with zeros to the section's aligned end. CheckSum becomes 0 (none):
   the payload changes after it could be computed. */
void AddPayloadSection(Bytes &image, const PeLayout &layout, uint32_t rawOffset,
                       uint32_t payloadSize);

/* The header changes of AddPayloadSection alone, on an image that holds
   at least the stub's headers: for a payload written elsewhere. */
void WritePayloadSectionHeader(Bytes &image, const PeLayout &layout, uint32_t rawOffset,
                               uint32_t payloadSize);

/* SizeOfImage once a payload section of `payloadSize` bytes is added. */
uint64_t ImageSizeWithPayload(const PeLayout &layout, uint64_t payloadSize);

/* An Authenticode signature: the certificate table that signing appends
   behind the image, found through the security entry of the optional
   header's data directory (a file offset, not an address). */
struct PeCertificate {
    bool present = false; /* the entry's size is not 0 */
    uint64_t entryAt = 0; /* file offset of the directory entry, 0 when none */
    uint32_t offset = 0;  /* the table's file offset */
    uint32_t size = 0;    /* its length in bytes */
};

/* Reads the security directory entry; a file whose headers cannot be read
   has no certificate. */
PeCertificate ReadCertificateTable(const Bytes &image);

/* AddressOfEntryPoint as CheckEntryPoint reads it: u32 at e_lfanew + 40.
   Fails when the file is too short. */
uint32_t ReadEntryPoint(const Bytes &image);

#endif
