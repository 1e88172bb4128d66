/*
 * pe_image.h -- the few PE facts the builder needs from the stub, the
 * payload section it appends, and the bound on the image's size: the lower
 * half of the self-extractor's image. It knows nothing of SfxHeader, the
 * strings or the archive; sfx_file.h, above it, is its one user in the tool.
 *
 * Both PE32 (the i386 product) and PE32+ (its x86_64 twin) are handled: the
 * fields used here sit at the same offsets of both optional headers.
 */
#ifndef SFX_TOOL_PE_IMAGE_H
#define SFX_TOOL_PE_IMAGE_H

#include "platform/bytes.h"

#include <string>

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

/* The largest self-extractor the tool writes, file and loaded image alike.
   The payload is a section of the image, so 32-bit Windows maps all of it
   when the program starts: at the stub's fixed base 0x00400000 (the stub
   carries no relocations) in the 2 GiB user half of the address space,
   which it must share with the system DLLs mapped into the upper part of
   that half. The end-record check also seeks with a signed 32-bit
   distance, which stops short of 2 GiB. 1 GiB ends the image at
   0x40400000, well clear of both; the README gives the details. */
static const uint64_t SFX_FILE_SIZE_MAX = uint64_t(1) << 30;

/* The refusal for anything that would pass SFX_FILE_SIZE_MAX. */
std::string SizeLimitText();

/* Fails (FAIL_UNSUPPORTED) when a payload of `payloadSize` bytes at file
   offset `payloadAt` behind a stub of this layout would make the file or
   its image larger than SFX_FILE_SIZE_MAX. */
void CheckSfxSize(const PeLayout &layout, uint64_t payloadAt, uint64_t payloadSize);

/* Reads and checks the stub's headers: signatures, a section table inside
   the headers, room for one more section header (zero bytes before the
   first section's data), no payload section yet, no certificate. */
PeLayout ReadPeLayout(const Bytes &image);

/* Adds the payload section header for `payloadSize` bytes at file offset
   `rawOffset` (file-aligned, at or after the end of `image`'s contents) and
   updates NumberOfSections, SizeOfImage and SizeOfInitializedData. Pads the
   image with zeros to the section's aligned end. CheckSum becomes 0 (none):
   the payload changes after it could be computed. Fails as CheckSfxSize
   does. */
void AddPayloadSection(Bytes &image, const PeLayout &layout, uint64_t rawOffset,
                       uint64_t payloadSize);

/* The header changes of AddPayloadSection alone, on an image that holds
   at least the stub's headers: for a payload written elsewhere. */
void WritePayloadSectionHeader(Bytes &image, const PeLayout &layout, uint64_t rawOffset,
                               uint64_t payloadSize);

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

/* An entry of the optional header's data directory: an RVA and a size. */
struct PeDirectory {
    uint32_t rva = 0;
    uint32_t size = 0;
};
enum : uint32_t { PE_RESOURCE_DIRECTORY = 2 };

/* Reads entry `index`; one the header has no room for reads as empty.
   Fails when the headers cannot be read. */
PeDirectory ReadDataDirectory(const Bytes &image, uint32_t index);

/* Writes entry `index`, which the header must hold. */
void WriteDataDirectory(Bytes &image, uint32_t index, PeDirectory entry);

/* The file offset of the `size` bytes at `rva`, which must lie within the
   file data of one section; fails otherwise. */
uint64_t FileOffsetOfRva(const Bytes &image, uint32_t rva, uint32_t size);

/* Which of our stubs a PE file carries, by the stub's own marks: the
   export directory named STUB_EXPORT_NAME that every stub of ours has, and
   the machine it is built for. A file without that name is an unknown stub
   (a tool's test stub, someone else's program); one whose headers cannot be
   read too. */
enum StubKind { STUB_UNKNOWN, STUB_I386_PRODUCT, STUB_X86_64_TWIN };
extern const char STUB_EXPORT_NAME[10]; /* "PE32E.SFX" */
StubKind ReadStubKind(const Bytes &image);

/* "the i386 product", "the x86_64 twin" or "an unknown stub". */
const char *StubKindText(StubKind kind);

/* AddressOfEntryPoint as CheckEntryPoint reads it: u32 at e_lfanew + 40.
   Fails when the file is too short. */
uint32_t ReadEntryPoint(const Bytes &image);

#endif
