/*
 * inflate_harness.h -- what the decoder tests share: a bit writer for
 * hand-built deflate streams (fields least significant bit first, Huffman
 * codes most significant bit first, as RFC 1951 3.1.1 packs them), the
 * canonical codes of a list of lengths, and a run of the engine from memory
 * into memory through the real InputCursor and OutputBuffer.
 */
#ifndef SFX_TEST_INFLATE_HARNESS_H
#define SFX_TEST_INFLATE_HARNESS_H

#include "extract_fixture.h"

namespace inflate_test
{

using extract_test::Bytes;

class BitWriter
{
  public:
    /* `count` bits of `value`, least significant first. */
    BitWriter &Bits(uint32_t value, int count)
    {
        for (int i = 0; i < count; i++)
            PutBit((value >> i) & 1);
        return *this;
    }
    /* A Huffman code of `length` bits, most significant first. */
    BitWriter &Code(uint32_t code, int length)
    {
        for (int i = length - 1; i >= 0; i--)
            PutBit((code >> i) & 1);
        return *this;
    }
    BitWriter &Align()
    {
        while (bitCount % 8)
            PutBit(0);
        return *this;
    }
    BitWriter &Byte(uint8_t value)
    {
        return Bits(value, 8);
    }
    BitWriter &Append(const Bytes &bytes)
    {
        for (uint8_t b : bytes)
            Byte(b);
        return *this;
    }
    size_t BitCount() const
    {
        return bitCount;
    }
    Bytes Finish() const
    {
        return bytes;
    }

  private:
    void PutBit(uint32_t bit)
    {
        if (bitCount % 8 == 0)
            bytes.push_back(0);
        bytes.back() |= (uint8_t)(bit << (bitCount % 8));
        bitCount++;
    }
    Bytes bytes;
    size_t bitCount = 0;
};

/* Canonical codes for `lengths` (RFC 1951 3.2.2); 0 where the length is 0. */
inline std::vector<uint32_t> CanonicalCodes(const std::vector<int> &lengths)
{
    int count[17] = {0};
    for (int len : lengths)
        if (len)
            count[len]++;
    uint32_t next[17] = {0}, code = 0;
    for (int bits = 1; bits <= 16; bits++) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<uint32_t> codes(lengths.size(), 0);
    for (size_t i = 0; i < lengths.size(); i++)
        if (lengths[i])
            codes[i] = next[lengths[i]]++;
    return codes;
}

/* The fixed literal/length code of RFC 1951 3.2.6. */
inline void FixedSymbol(BitWriter &w, int symbol)
{
    if (symbol < 144)
        w.Code(0x30 + symbol, 8);
    else if (symbol < 256)
        w.Code(0x190 + symbol - 144, 9);
    else if (symbol < 280)
        w.Code(symbol - 256, 7);
    else
        w.Code(0xC0 + symbol - 280, 8);
}

/* Length symbol and extra bits for a match length 3..258. */
inline void LengthCode(int length, int *symbol, int *extraBits, int *extraValue)
{
    BuildDeflateTables();
    for (int i = 28; i >= 0; i--) {
        if (length >= LengthBase[i]) {
            *symbol = 257 + i;
            *extraBits = LengthExtra[i];
            *extraValue = length - LengthBase[i];
            return;
        }
    }
}

/* Distance symbol and extra bits for a distance 1..32768. */
inline void DistanceCode(int distance, int *symbol, int *extraBits, int *extraValue)
{
    BuildDeflateTables();
    for (int i = 29; i >= 0; i--) {
        if (distance >= DistBase[i]) {
            *symbol = i;
            *extraBits = DistExtra[i];
            *extraValue = distance - DistBase[i];
            return;
        }
    }
}

/* A match in a fixed block. */
inline void FixedMatch(BitWriter &w, int length, int distance)
{
    int symbol = 0, extraBits = 0, extraValue = 0;
    LengthCode(length, &symbol, &extraBits, &extraValue);
    FixedSymbol(w, symbol);
    w.Bits(extraValue, extraBits);
    DistanceCode(distance, &symbol, &extraBits, &extraValue);
    w.Code(symbol, 5);
    w.Bits(extraValue, extraBits);
}

/* One stored block holding `data` (at most 65,535 bytes). */
inline void StoredBlock(BitWriter &w, bool last, const Bytes &data)
{
    w.Bits(last, 1).Bits(0, 2).Align();
    w.Bits((uint32_t)data.size(), 16).Bits((uint32_t)data.size() ^ 0xFFFF, 16);
    w.Append(data);
}

/* Engine buffers and the CRC table, as start-up would make them. */
inline void PrepareEngine()
{
    extract_test::PrepareStubState();
    BuildDeflateTables(); /* the engine's own first stream would; tests read them before */
}

struct Decoded {
    int result;
    Bytes output;
};

/* Decodes `stream` in resource mode into a buffer of `capacity` bytes. The
   engine is not bounded in resource mode: a stream must not decode to more
   than `capacity` plus one window, which the buffer's slack covers. */
inline Decoded InflateInMemory(const Bytes &stream, size_t capacity)
{
    PrepareEngine();
    Bytes sink(capacity + WINDOW_SIZE + 1);
    InputRemaining = 0;
    InputCursor.next = const_cast<u8 *>(stream.data());
    InputCursor.available = (u32)stream.size();
    OutputBuffer.resourceMode = 1;
    OutputBuffer.writePos = sink.data();
    OutputBuffer.fill = 0;
    Decoded d;
    d.result = InflateStream();
    OutputBuffer.resourceMode = 0;
    size_t produced = (size_t)(OutputBuffer.writePos - sink.data());
    EXPECT_LE(produced, capacity) << "the engine wrote more than the test allowed";
    d.output.assign(sink.begin(), sink.begin() + (ptrdiff_t)std::min(produced, sink.size()));
    return d;
}

} // namespace inflate_test

#endif
