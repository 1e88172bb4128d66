/*
 * bytes.h -- byte buffers, little-endian field access and the one way the
 * sfx tool fails.
 *
 * Every format the tool handles (PE, ZIP, SfxHeader) is little-endian and is
 * read from and written to whole in-memory buffers; the accessors check
 * bounds so that a truncated or hostile input ends in BuildError, never in
 * a read past the buffer.
 */
#ifndef SFX_TOOL_BYTES_H
#define SFX_TOOL_BYTES_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

/* What went wrong, for the exit status of the command that reports it. */
enum FailureKind {
    FAIL_INPUT,       /* the input cannot be read, or is damaged or ambiguous */
    FAIL_OPTION,      /* an option's value the self-extractor cannot hold */
    FAIL_PASSWORD,    /* a password that cannot be used */
    FAIL_WRITE,       /* the output cannot be written */
    FAIL_NAME,        /* an entry name the self-extractor would refuse or garble */
    FAIL_STUB,        /* the stub cannot take a payload */
    FAIL_UNSUPPORTED, /* content or sizes beyond what the stub can extract */
    FAIL_INTERRUPTED, /* Ctrl-C: the command stopped at a safe point */
};

/* The tool's only failure: a message for the user, printed by the command. */
struct BuildError : std::runtime_error {
    FailureKind kind;
    BuildError(FailureKind kind_, const std::string &message)
        : std::runtime_error(message), kind(kind_)
    {
    }
};

[[noreturn]] void Fail(const std::string &message); /* FAIL_INPUT */
[[noreturn]] void Fail(FailureKind kind, const std::string &message);

/* Reads at `offset`; fails with `what` in the message when out of bounds. */
uint16_t GetU16(const Bytes &data, uint64_t offset, const char *what);
uint32_t GetU32(const Bytes &data, uint64_t offset, const char *what);
uint64_t GetU64(const Bytes &data, uint64_t offset, const char *what);

/* Writes in place; the caller guarantees the bytes exist. */
void SetU16(Bytes &data, uint64_t offset, uint16_t value);
void SetU32(Bytes &data, uint64_t offset, uint32_t value);

/* Appends at the end. */
void PutU16(Bytes &out, uint16_t value);
void PutU32(Bytes &out, uint32_t value);
void PutBytes(Bytes &out, const Bytes &bytes);
void PutText(Bytes &out, const std::string &text);

uint64_t AlignUp(uint64_t value, uint64_t alignment); /* alignment > 0 */
/* The ZIP CRC-32; `crcSoFar`, the result for the bytes in front, carries
   it on over data read in pieces. */
uint32_t Crc32(const uint8_t *data, uint64_t length, uint32_t crcSoFar = 0);

Bytes ReadWholeFile(const std::string &path); /* fails above 4 GiB, before reading */

#endif
