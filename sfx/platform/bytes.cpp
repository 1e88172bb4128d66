/*
 * bytes.cpp -- bounds-checked little-endian access, whole-file I/O and the
 * CRC-32 (zlib's, which is the ZIP polynomial).
 */
#include "platform/bytes.h"

#include "platform/system.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <zlib.h>

void Fail(const std::string &message)
{
    throw BuildError(FAIL_INPUT, message);
}

void Fail(FailureKind kind, const std::string &message)
{
    throw BuildError(kind, message);
}

static void CheckRange(const Bytes &data, uint64_t offset, uint64_t width, const char *what)
{
    if (offset > data.size() || data.size() - offset < width)
        Fail(std::string("truncated file: ") + what + " lies past its end");
}

uint16_t GetU16(const Bytes &data, uint64_t offset, const char *what)
{
    CheckRange(data, offset, 2, what);
    return uint16_t(data[offset] | data[offset + 1] << 8);
}

uint32_t GetU32(const Bytes &data, uint64_t offset, const char *what)
{
    CheckRange(data, offset, 4, what);
    return uint32_t(data[offset]) | uint32_t(data[offset + 1]) << 8 |
           uint32_t(data[offset + 2]) << 16 | uint32_t(data[offset + 3]) << 24;
}

uint64_t GetU64(const Bytes &data, uint64_t offset, const char *what)
{
    return GetU32(data, offset, what) | uint64_t(GetU32(data, offset + 4, what)) << 32;
}

void SetU16(Bytes &data, uint64_t offset, uint16_t value)
{
    data[offset] = uint8_t(value);
    data[offset + 1] = uint8_t(value >> 8);
}

void SetU32(Bytes &data, uint64_t offset, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        data[offset + i] = uint8_t(value >> (8 * i));
}

void PutU16(Bytes &out, uint16_t value)
{
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

void PutU32(Bytes &out, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        out.push_back(uint8_t(value >> (8 * i)));
}

void PutBytes(Bytes &out, const Bytes &bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void PutText(Bytes &out, const std::string &text)
{
    out.insert(out.end(), text.begin(), text.end());
}

uint64_t AlignUp(uint64_t value, uint64_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

uint32_t Crc32(const uint8_t *data, uint64_t length, uint32_t crcSoFar)
{
    uLong crc = crcSoFar;
    /* zlib takes a uInt length: feed large buffers in slices */
    while (length > 0) {
        uInt slice = length > 0x40000000u ? 0x40000000u : uInt(length);
        crc = crc32(crc, data, slice);
        data += slice;
        length -= slice;
    }
    return uint32_t(crc);
}

Bytes ReadWholeFile(const std::string &path)
{
    /* A FIFO or a device is refused on opening: it would block the tool,
       or feed it without end. */
    std::string problem;
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> in(
        OpenRegularFile(path, FOLLOW_LINKS, &problem), std::fclose);
    if (!in)
        Fail("cannot open " + path + ": " + problem);
    /* nothing the tool reads whole can be larger: ZIP offsets are 32-bit;
       checked again while reading, for a file that grows meanwhile */
    const uint64_t sizeMax = 0xFFFFFFFFu;
    PathFacts facts;
    std::string error;
    if (GetPathFacts(path, &facts, &error) && facts.size > sizeMax)
        Fail(FAIL_UNSUPPORTED, path + " is larger than 4 GiB");
    Bytes data;
    data.reserve(size_t(facts.size));
    uint8_t block[1 << 16];
    while (size_t got = std::fread(block, 1, sizeof block, in.get())) {
        if (data.size() + got > sizeMax)
            Fail(FAIL_UNSUPPORTED, path + " is larger than 4 GiB");
        data.insert(data.end(), block, block + got);
    }
    if (std::ferror(in.get()))
        Fail("cannot read " + path + ": " + std::strerror(errno));
    return data;
}

void StopWhenInterrupted()
{
    if (Interrupted())
        Fail(FAIL_INTERRUPTED, "interrupted: nothing written");
}
