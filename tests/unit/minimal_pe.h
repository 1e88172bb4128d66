/*
 * minimal_pe.h -- a hand-built PE32 image for the builder's tests: the
 * smallest stub that takes a payload.
 */
#ifndef SFX_TEST_MINIMAL_PE_H
#define SFX_TEST_MINIMAL_PE_H

#include "platform/bytes.h"

#include <algorithm>

/* A PE32 image of 0x400 bytes: headers in 0x200, one .data section of
   0x200 bytes at RVA 0x1000 holding the SfxHeader marker at file 0x210. */
inline Bytes MinimalPe()
{
    Bytes image(0x400, 0);
    SetU16(image, 0, 0x5A4D);
    SetU32(image, 0x3C, 0x40);
    SetU32(image, 0x40, 0x4550);
    SetU16(image, 0x44, 0x14C); /* i386 */
    SetU16(image, 0x46, 1);     /* NumberOfSections */
    SetU16(image, 0x54, 224);   /* SizeOfOptionalHeader */
    const uint32_t opt = 0x58;
    SetU16(image, opt, 0x10B);
    SetU32(image, opt + 8, 0x200);   /* SizeOfInitializedData */
    SetU32(image, opt + 16, 0x1010); /* AddressOfEntryPoint */
    SetU32(image, opt + 32, 0x1000); /* SectionAlignment */
    SetU32(image, opt + 36, 0x200);  /* FileAlignment */
    SetU32(image, opt + 56, 0x2000); /* SizeOfImage */
    SetU32(image, opt + 60, 0x200);  /* SizeOfHeaders */
    SetU32(image, opt + 92, 16);     /* NumberOfRvaAndSizes */
    const uint32_t section = opt + 224;
    const char name[8] = {'.', 'd', 'a', 't', 'a'};
    std::copy(name, name + 8, image.begin() + section);
    SetU32(image, section + 8, 0x100);   /* VirtualSize */
    SetU32(image, section + 12, 0x1000); /* VirtualAddress */
    SetU32(image, section + 16, 0x200);  /* SizeOfRawData */
    SetU32(image, section + 20, 0x200);  /* PointerToRawData */
    const uint8_t marker[8] = {'Q', 'Z', 'V', 1, 's', 'f', 'x', 2};
    std::copy(marker, marker + 8, image.begin() + 0x210);
    return image;
}

#endif
