/*
 * zip_crypt.cpp -- the three-key cipher of traditional ZIP encryption,
 * encoding side.
 *
 * The keys start from the published constants and are stirred with the
 * password; each byte is then XORed with a key-stream byte and the PLAIN
 * byte is fed back into the keys. The encryption header's first 11 bytes
 * must be unpredictable (they randomise the key state for the data), so
 * they come from getrandom, never from a seeded generator.
 */
#include "builder/zip_crypt.h"
#include "platform/system.h"

#include <cerrno>
#include <zlib.h>

/* One CRC-32 step with no pre- or post-inversion. */
static uint32_t CrcStep(uint32_t crc, uint8_t byte)
{
    static const z_crc_t *table = get_crc_table();
    return uint32_t(table[(crc ^ byte) & 0xFF]) ^ (crc >> 8);
}

static void UpdateCryptKeys(CryptKeys &keys, uint8_t plain)
{
    keys.key0 = CrcStep(keys.key0, plain);
    keys.key1 = (keys.key1 + (keys.key0 & 0xFF)) * 134775813u + 1;
    keys.key2 = CrcStep(keys.key2, uint8_t(keys.key1 >> 24));
}

static uint8_t NextKeyStreamByte(const CryptKeys &keys)
{
    uint32_t t = keys.key2 | 2;
    return uint8_t((t * (t ^ 1)) >> 8);
}

static CryptKeys StartCryptKeys(const std::string &password)
{
    CryptKeys keys = {0x12345678, 0x23456789, 0x34567890};
    for (char c : password)
        UpdateCryptKeys(keys, uint8_t(c));
    return keys;
}

void CheckPasswordLength(const std::string &password)
{
    if (password.empty() || password.size() > PASSWORD_MAX)
        Fail(FAIL_PASSWORD,
             "the password must have 1 to " + std::to_string(PASSWORD_MAX) + " bytes");
    if (password.find('\0') != std::string::npos)
        Fail(FAIL_PASSWORD, "the password must not contain a NUL byte");
}

Bytes StartEncryption(CryptKeys &keys_out, const std::string &password, uint8_t checkByte)
{
    Bytes header(ENCRYPTION_HEADER_SIZE);
    FillRandom(header.data(), ENCRYPTION_HEADER_SIZE - 1);
    header[ENCRYPTION_HEADER_SIZE - 1] = checkByte;
    keys_out = StartCryptKeys(password);
    EncryptInPlace(keys_out, header.data(), header.size());
    return header;
}

void EncryptInPlace(CryptKeys &keys, uint8_t *data, size_t size)
{
    for (size_t i = 0; i < size; i++) {
        uint8_t plain = data[i];
        data[i] = plain ^ NextKeyStreamByte(keys);
        UpdateCryptKeys(keys, plain);
    }
}

Bytes EncryptData(const Bytes &plain, const std::string &password, uint8_t checkByte)
{
    CryptKeys keys;
    Bytes out = StartEncryption(keys, password, checkByte);
    size_t at = out.size();
    out.insert(out.end(), plain.begin(), plain.end());
    EncryptInPlace(keys, out.data() + at, plain.size());
    return out;
}

bool PasswordMatches(const Bytes &cipher, const std::string &password, uint8_t checkByte)
{
    if (cipher.size() < ENCRYPTION_HEADER_SIZE)
        return false;
    CryptKeys keys = StartCryptKeys(password);
    uint8_t plain = 0;
    for (int i = 0; i < ENCRYPTION_HEADER_SIZE; i++) {
        plain = cipher[i] ^ NextKeyStreamByte(keys);
        UpdateCryptKeys(keys, plain);
    }
    return plain == checkByte;
}

uint8_t EntryCheckByte(const ZipEntry &entry)
{
    if (entry.flags & ZIP_FLAG_DESCRIPTOR_BIT)
        return uint8_t(entry.modTime >> 8);
    return uint8_t(entry.crc32 >> 24);
}

bool MarkEntryForEncryption(ZipEntry &entry, const std::string &password,
                            const Bytes &encryptedHeader)
{
    if (!entry.name.empty() && entry.name.back() == '/')
        return false;
    if (entry.flags & ZIP_FLAG_ENCRYPTED_BIT) {
        if (!PasswordMatches(encryptedHeader, password, EntryCheckByte(entry)))
            Fail(FAIL_PASSWORD,
                 EntryLabel(entry) + " is already encrypted with a different password");
        return false;
    }
    entry.flags &= uint16_t(~ZIP_FLAG_DESCRIPTOR_BIT);
    entry.flags |= ZIP_FLAG_ENCRYPTED_BIT;
    return true;
}

void EncryptArchive(ZipArchive &archive, const std::string &password)
{
    CheckPasswordLength(password);
    for (ZipEntry &entry : archive.entries)
        if (MarkEntryForEncryption(entry, password, entry.data))
            entry.data = EncryptData(entry.data, password, EntryCheckByte(entry));
}
