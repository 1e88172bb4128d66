/*
 * pe_image.cpp -- reading the stub's PE headers and appending the payload
 * section.
 *
 * The loader maps every section, so the payload must be a proper section
 * (contiguous virtual addresses, SizeOfImage covering it) for Windows to
 * load the file at all; its header must fit in the space the linker left
 * between the section table and the first section's data.
 */
#include "image/pe_image.h"

#include <algorithm>

const char PAYLOAD_SECTION_NAME[9] = "_ombrex_";

/* Offsets in the headers. The optional header's fields used here are at
   the same places in PE32 and PE32+. */
enum : uint32_t {
    DOS_MAGIC = 0x5A4D,        /* "MZ" */
    PE_SIGNATURE = 0x00004550, /* "PE\0\0" */
    FILE_HEADER_OFFSET = 4,    /* from e_lfanew */
    FH_SECTION_COUNT = 2,
    FH_OPTIONAL_SIZE = 16,
    OPTIONAL_OFFSET = 24, /* from e_lfanew */
    OH_INITIALIZED_DATA = 8,
    OH_ENTRY_POINT = 16,
    OH_SECTION_ALIGNMENT = 32,
    OH_FILE_ALIGNMENT = 36,
    OH_SIZE_OF_IMAGE = 56,
    OH_SIZE_OF_HEADERS = 60,
    OH_CHECKSUM = 64,
    OH_PE32_DIRECTORY_COUNT = 92,
    OH_PE32PLUS_DIRECTORY_COUNT = 108,
    EXPORT_DIRECTORY = 0,   /* an RVA, like every entry but the certificate table's */
    SECURITY_DIRECTORY = 4, /* the certificate table: a file offset, not an RVA */
    FH_MACHINE = 0,
    MACHINE_I386 = 0x14C,
    MACHINE_AMD64 = 0x8664,
    EXPORT_NAME_FIELD = 12, /* the module name's RVA in IMAGE_EXPORT_DIRECTORY */
    PE32_MAGIC = 0x10B,
    PE32PLUS_MAGIC = 0x20B,
    SH_VIRTUAL_SIZE = 8,
    SH_VIRTUAL_ADDRESS = 12,
    SH_RAW_SIZE = 16,
    SH_RAW_POINTER = 20,
    SH_CHARACTERISTICS = 36,
};

const char STUB_EXPORT_NAME[10] = "PE32E.SFX";

/* The file offset of an RVA through the section table, or 0 when no
   section's data holds it. */
static uint64_t FileOffsetOfAddress(const Bytes &image, uint64_t tableAt, uint16_t count,
                                    uint32_t address)
{
    for (uint16_t i = 0; i < count; i++) {
        uint64_t at = tableAt + uint64_t(i) * PE_SECTION_HEADER_SIZE;
        uint32_t start = GetU32(image, at + SH_VIRTUAL_ADDRESS, "section table");
        uint32_t rawSize = GetU32(image, at + SH_RAW_SIZE, "section table");
        uint32_t rawPointer = GetU32(image, at + SH_RAW_POINTER, "section table");
        if (address >= start && address - start < rawSize)
            return uint64_t(rawPointer) + (address - start);
    }
    return 0;
}

/* The export directory's module name, "" when there is none. */
static std::string ReadExportName(const Bytes &image, uint32_t ntOffset, uint16_t magic)
{
    uint64_t optionalOffset = uint64_t(ntOffset) + OPTIONAL_OFFSET;
    uint16_t optionalSize =
        GetU16(image, ntOffset + FILE_HEADER_OFFSET + FH_OPTIONAL_SIZE, "file header");
    uint16_t sections =
        GetU16(image, ntOffset + FILE_HEADER_OFFSET + FH_SECTION_COUNT, "file header");
    uint32_t countAt =
        magic == PE32PLUS_MAGIC ? OH_PE32PLUS_DIRECTORY_COUNT : OH_PE32_DIRECTORY_COUNT;
    if (GetU32(image, optionalOffset + countAt, "optional header") <= EXPORT_DIRECTORY)
        return "";
    uint32_t directory = GetU32(image, optionalOffset + countAt + 4, "data directory");
    uint64_t tableAt = optionalOffset + optionalSize;
    uint64_t at = directory ? FileOffsetOfAddress(image, tableAt, sections, directory) : 0;
    if (at == 0)
        return "";
    uint32_t nameAddress = GetU32(image, at + EXPORT_NAME_FIELD, "export directory");
    uint64_t nameAt = FileOffsetOfAddress(image, tableAt, sections, nameAddress);
    std::string name;
    for (uint64_t i = nameAt; nameAt && i < image.size() && image[i] && name.size() < 16; i++)
        name += char(image[i]);
    return name;
}

StubKind ReadStubKind(const Bytes &image)
{
    try {
        uint32_t ntOffset = GetU32(image, 0x3C, "DOS header");
        if (GetU32(image, ntOffset, "PE header") != PE_SIGNATURE)
            return STUB_UNKNOWN;
        uint16_t machine = GetU16(image, ntOffset + FILE_HEADER_OFFSET + FH_MACHINE, "file header");
        uint16_t magic = GetU16(image, uint64_t(ntOffset) + OPTIONAL_OFFSET, "optional header");
        if (ReadExportName(image, ntOffset, magic) != STUB_EXPORT_NAME)
            return STUB_UNKNOWN;
        if (machine == MACHINE_I386 && magic == PE32_MAGIC)
            return STUB_I386_PRODUCT;
        if (machine == MACHINE_AMD64 && magic == PE32PLUS_MAGIC)
            return STUB_X86_64_TWIN;
    } catch (const BuildError &) {
    }
    return STUB_UNKNOWN;
}

const char *StubKindText(StubKind kind)
{
    switch (kind) {
    case STUB_I386_PRODUCT:
        return "the i386 product";
    case STUB_X86_64_TWIN:
        return "the x86_64 twin";
    default:
        return "an unknown stub";
    }
}

static bool IsPowerOfTwo(uint32_t value)
{
    return value != 0 && (value & (value - 1)) == 0;
}

/* Where entry `index` of the data directory stands, or 0 when the optional
   header holds no such entry. */
static uint64_t DataDirectoryEntryAt(const Bytes &image, uint32_t index)
{
    uint32_t ntOffset = GetU32(image, 0x3C, "DOS header");
    uint64_t optionalOffset = uint64_t(ntOffset) + OPTIONAL_OFFSET;
    uint16_t optionalSize =
        GetU16(image, ntOffset + FILE_HEADER_OFFSET + FH_OPTIONAL_SIZE, "file header");
    uint16_t magic = GetU16(image, optionalOffset, "optional header");
    uint32_t countAt =
        magic == PE32PLUS_MAGIC ? OH_PE32PLUS_DIRECTORY_COUNT : OH_PE32_DIRECTORY_COUNT;
    uint32_t count = GetU32(image, optionalOffset + countAt, "optional header");
    uint64_t entryAt = optionalOffset + countAt + 4 + 8 * uint64_t(index);
    if (count <= index || entryAt + 8 > optionalOffset + optionalSize)
        return 0;
    return entryAt;
}

PeCertificate ReadCertificateTable(const Bytes &image)
{
    PeCertificate table;
    try {
        uint64_t entryAt = DataDirectoryEntryAt(image, SECURITY_DIRECTORY);
        if (entryAt == 0)
            return table;
        table.entryAt = entryAt;
        table.offset = GetU32(image, entryAt, "data directory");
        table.size = GetU32(image, entryAt + 4, "data directory");
        table.present = table.size != 0;
    } catch (const BuildError &) {
        return PeCertificate();
    }
    return table;
}

/* A signed stub would lose its signature's meaning: the payload lands where
   the certificate table is and changes what was signed. */
static void CheckNoCertificate(const Bytes &image)
{
    if (ReadCertificateTable(image).present)
        Fail("the stub is signed: build from an unsigned stub and sign the result");
}

/* Walks the section table: refuses an existing payload, finds where a new
   section goes, and checks the slot for its header is free. */
static void ReadSections(const Bytes &image, PeLayout &layout, uint32_t sizeOfHeaders)
{
    if (layout.sectionCount == 0)
        Fail("the stub has no sections");
    uint64_t firstRaw = sizeOfHeaders;
    bool haveRaw = false;
    uint32_t lastAddress = 0;
    uint64_t lastEnd = 0;
    for (uint32_t i = 0; i < layout.sectionCount; i++) {
        uint64_t at = layout.sectionTableOffset + uint64_t(i) * PE_SECTION_HEADER_SIZE;
        GetU32(image, at + PE_SECTION_HEADER_SIZE - 4, "section table");
        if (std::equal(image.begin() + at, image.begin() + at + 8, PAYLOAD_SECTION_NAME))
            Fail("the stub already carries a payload section: it is a self-extractor, "
                 "not a stub");
        uint32_t virtualSize = GetU32(image, at + SH_VIRTUAL_SIZE, "section table");
        uint32_t address = GetU32(image, at + SH_VIRTUAL_ADDRESS, "section table");
        uint32_t rawSize = GetU32(image, at + SH_RAW_SIZE, "section table");
        uint32_t rawPointer = GetU32(image, at + SH_RAW_POINTER, "section table");
        if (uint64_t(rawPointer) + rawSize > image.size())
            Fail("the stub is truncated: a section's data lies past its end");
        if (rawSize > 0 && (!haveRaw || rawPointer < firstRaw)) {
            firstRaw = rawPointer;
            haveRaw = true;
        }
        if (address >= lastAddress) {
            lastAddress = address;
            lastEnd = uint64_t(address) + (virtualSize ? virtualSize : rawSize);
        }
    }
    uint64_t next = AlignUp(lastEnd, layout.sectionAlignment);
    if (next > 0xFFFFFFFFu)
        Fail("the stub's sections fill its whole address space");
    layout.nextVirtualAddress = uint32_t(next);

    uint64_t tableEnd =
        layout.sectionTableOffset + uint64_t(layout.sectionCount) * PE_SECTION_HEADER_SIZE;
    uint64_t slotEnd = tableEnd + PE_SECTION_HEADER_SIZE;
    if (slotEnd > sizeOfHeaders || slotEnd > firstRaw)
        Fail("the stub's headers have no room for one more section header");
    for (uint64_t i = tableEnd; i < slotEnd; i++)
        if (image[i] != 0)
            Fail("the stub's headers have no free room for one more section header");
}

PeLayout ReadPeLayout(const Bytes &image)
{
    PeLayout layout = {};
    if (GetU16(image, 0, "DOS header") != DOS_MAGIC)
        Fail("the stub is not a Windows executable (no MZ header)");
    layout.ntOffset = GetU32(image, 0x3C, "DOS header");
    if (GetU32(image, layout.ntOffset, "PE header") != PE_SIGNATURE)
        Fail("the stub is not a PE executable (no PE signature)");
    uint32_t fileHeader = layout.ntOffset + FILE_HEADER_OFFSET;
    layout.sectionCount = GetU16(image, fileHeader + FH_SECTION_COUNT, "file header");
    uint16_t optionalSize = GetU16(image, fileHeader + FH_OPTIONAL_SIZE, "file header");
    layout.optionalOffset = layout.ntOffset + OPTIONAL_OFFSET;
    layout.sectionTableOffset = layout.optionalOffset + optionalSize;
    layout.optionalMagic = GetU16(image, layout.optionalOffset, "optional header");
    if (layout.optionalMagic != PE32_MAGIC && layout.optionalMagic != PE32PLUS_MAGIC)
        Fail("the stub's optional header is neither PE32 nor PE32+");
    if (optionalSize < OH_PE32PLUS_DIRECTORY_COUNT + 4)
        Fail("the stub's optional header is too short");
    layout.entryPoint = GetU32(image, layout.optionalOffset + OH_ENTRY_POINT, "optional header");
    layout.sectionAlignment =
        GetU32(image, layout.optionalOffset + OH_SECTION_ALIGNMENT, "optional header");
    layout.fileAlignment =
        GetU32(image, layout.optionalOffset + OH_FILE_ALIGNMENT, "optional header");
    if (!IsPowerOfTwo(layout.sectionAlignment) || !IsPowerOfTwo(layout.fileAlignment) ||
        layout.fileAlignment > layout.sectionAlignment)
        Fail("the stub's section or file alignment is not valid");
    uint32_t sizeOfHeaders =
        GetU32(image, layout.optionalOffset + OH_SIZE_OF_HEADERS, "optional header");
    if (sizeOfHeaders > image.size())
        Fail("the stub is truncated: its headers lie past its end");
    ReadSections(image, layout, sizeOfHeaders);
    CheckNoCertificate(image);
    return layout;
}

uint64_t ImageSizeWithPayload(const PeLayout &layout, uint64_t payloadSize)
{
    return AlignUp(uint64_t(layout.nextVirtualAddress) + payloadSize, layout.sectionAlignment);
}

std::string SizeLimitText()
{
    return "the self-extractor would be larger than 1 GiB (" + std::to_string(SFX_FILE_SIZE_MAX) +
           " bytes), more than a 32-bit Windows can be relied on to load";
}

void CheckSfxSize(const PeLayout &layout, uint64_t payloadAt, uint64_t payloadSize)
{
    if (payloadAt + AlignUp(payloadSize, layout.fileAlignment) > SFX_FILE_SIZE_MAX ||
        ImageSizeWithPayload(layout, payloadSize) > SFX_FILE_SIZE_MAX)
        Fail(FAIL_UNSUPPORTED, SizeLimitText());
}

void AddPayloadSection(Bytes &image, const PeLayout &layout, uint64_t rawOffset,
                       uint64_t payloadSize)
{
    WritePayloadSectionHeader(image, layout, rawOffset, payloadSize);
    image.resize(size_t(rawOffset + AlignUp(payloadSize, layout.fileAlignment)), 0);
}

void WritePayloadSectionHeader(Bytes &image, const PeLayout &layout, uint64_t rawOffset,
                               uint64_t payloadSize)
{
    /* within the bound, every size below fits its 32-bit field */
    CheckSfxSize(layout, rawOffset, payloadSize);
    uint64_t rawSize = AlignUp(payloadSize, layout.fileAlignment);
    uint64_t imageSize = ImageSizeWithPayload(layout, payloadSize);

    uint32_t at = layout.sectionTableOffset + layout.sectionCount * PE_SECTION_HEADER_SIZE;
    std::copy(PAYLOAD_SECTION_NAME, PAYLOAD_SECTION_NAME + 8, image.begin() + at);
    SetU32(image, at + SH_VIRTUAL_SIZE, uint32_t(payloadSize));
    SetU32(image, at + SH_VIRTUAL_ADDRESS, layout.nextVirtualAddress);
    SetU32(image, at + SH_RAW_SIZE, uint32_t(rawSize));
    SetU32(image, at + SH_RAW_POINTER, uint32_t(rawOffset));
    SetU32(image, at + SH_CHARACTERISTICS, PAYLOAD_CHARACTERISTICS);

    uint32_t fileHeader = layout.ntOffset + FILE_HEADER_OFFSET;
    SetU16(image, fileHeader + FH_SECTION_COUNT, uint16_t(layout.sectionCount + 1));
    SetU32(image, layout.optionalOffset + OH_SIZE_OF_IMAGE, uint32_t(imageSize));
    uint64_t initialized =
        GetU32(image, layout.optionalOffset + OH_INITIALIZED_DATA, "optional header") + rawSize;
    SetU32(image, layout.optionalOffset + OH_INITIALIZED_DATA,
           uint32_t(std::min<uint64_t>(initialized, 0xFFFFFFFFu)));
    SetU32(image, layout.optionalOffset + OH_CHECKSUM, 0);
}

PeDirectory ReadDataDirectory(const Bytes &image, uint32_t index)
{
    PeDirectory entry;
    uint64_t at = DataDirectoryEntryAt(image, index);
    if (at != 0) {
        entry.rva = GetU32(image, at, "data directory");
        entry.size = GetU32(image, at + 4, "data directory");
    }
    return entry;
}

void WriteDataDirectory(Bytes &image, uint32_t index, PeDirectory entry)
{
    uint64_t at = DataDirectoryEntryAt(image, index);
    if (at == 0)
        Fail("the image's data directory has no entry " + std::to_string(index));
    SetU32(image, at, entry.rva);
    SetU32(image, at + 4, entry.size);
}

uint64_t FileOffsetOfRva(const Bytes &image, uint32_t rva, uint32_t size)
{
    uint32_t ntOffset = GetU32(image, 0x3C, "DOS header");
    uint16_t count = GetU16(image, ntOffset + FILE_HEADER_OFFSET + FH_SECTION_COUNT, "file header");
    uint16_t optionalSize =
        GetU16(image, ntOffset + FILE_HEADER_OFFSET + FH_OPTIONAL_SIZE, "file header");
    uint64_t table = uint64_t(ntOffset) + OPTIONAL_OFFSET + optionalSize;
    for (uint32_t i = 0; i < count; i++) {
        uint64_t at = table + uint64_t(i) * PE_SECTION_HEADER_SIZE;
        uint32_t address = GetU32(image, at + SH_VIRTUAL_ADDRESS, "section table");
        uint32_t rawSize = GetU32(image, at + SH_RAW_SIZE, "section table");
        uint32_t rawPointer = GetU32(image, at + SH_RAW_POINTER, "section table");
        if (rva < address || uint64_t(rva) + size > uint64_t(address) + rawSize)
            continue;
        uint64_t offset = uint64_t(rawPointer) + (rva - address);
        if (offset + size > image.size())
            break;
        return offset;
    }
    Fail("the address " + std::to_string(rva) + " lies in no section's data in the file");
}

uint32_t ReadEntryPoint(const Bytes &image)
{
    uint32_t ntOffset = GetU32(image, 0x3C, "DOS header");
    return GetU32(image, uint64_t(ntOffset) + 40, "PE header");
}
