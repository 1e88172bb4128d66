/*
 * zip_crypt.cpp -- the encoding side of both schemes: WinZip AES-256 through
 * the stub's own code (stub/crypto: counter mode encrypts as it decrypts),
 * and the three-key cipher of traditional ZIP encryption.
 *
 * An AES entry's salt comes from the system's generator (getrandom), like
 * the traditional header's random bytes: the same salt twice with one
 * password would give the same key stream twice.
 *
 * The keys start from the published constants and are stirred with the
 * password; each byte is then XORed with a key-stream byte and the PLAIN
 * byte is fed back into the keys. The encryption header's first 11 bytes
 * must be unpredictable (they randomise the key state for the data), so
 * they come from getrandom, never from a seeded generator.
 */
#include "builder/zip_crypt.h"
#include "platform/system.h"
#include "zip/zip_layout.h"

#include <cerrno>
#include <cstring>
#include <mutex>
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

/* ---------------------------------------------------------------------
 * Both schemes, one entry at a time
 * --------------------------------------------------------------------- */

/* The S-box is built once, before the first thread uses it. */
static void PrepareAes()
{
    static std::once_flag built;
    std::call_once(built, BuildAesTables);
}

size_t EncryptionPrefixSize(EncryptionScheme scheme)
{
    return scheme == ENCRYPTION_AES256 ? AES_SALT_SIZE + AES_VERIFIER_SIZE : ENCRYPTION_HEADER_SIZE;
}

size_t EncryptionOverhead(EncryptionScheme scheme)
{
    return scheme == ENCRYPTION_AES256 ? size_t(AES_OVERHEAD) : size_t(ENCRYPTION_HEADER_SIZE);
}

/* The 0x9901 block of an entry this build encrypts: AE-2, "AE", 256 bits,
   and the real method, set when the entry is sealed. */
static Bytes AesExtraBlock(uint16_t method)
{
    Bytes block;
    PutU16(block, AES_EXTRA_ID);
    PutU16(block, AES_EXTRA_SIZE);
    PutU16(block, AES_VERSION_NO_CRC);
    PutU16(block, AES_VENDOR_ID);
    block.push_back(AES_STRENGTH_256);
    PutU16(block, method);
    return block;
}

/* Puts the real method into the entry's own 0x9901 blocks (local and
   central), which keep their size. */
static void SetAesMethod(Bytes &extra, uint16_t method)
{
    Bytes kept = DropExtraBlocks(extra, AES_EXTRA_ID);
    if (kept.size() == extra.size())
        return;
    Bytes block = AesExtraBlock(method);
    kept.insert(kept.end(), block.begin(), block.end());
    extra = kept;
}

Bytes StartEntryCipher(EntryCipher &cipher, EncryptionScheme scheme, const std::string &password,
                       const ZipEntry &entry)
{
    cipher.scheme = scheme;
    if (scheme == ENCRYPTION_ZIPCRYPTO)
        return StartEncryption(cipher.keys, password, EntryCheckByte(entry));
    PrepareAes();
    Bytes front(AES_SALT_SIZE + AES_VERIFIER_SIZE);
    FillRandom(front.data(), AES_SALT_SIZE);
    StartAesEntry(&cipher.aes, reinterpret_cast<const u8 *>(password.data()), u32(password.size()),
                  front.data(), front.data() + AES_SALT_SIZE);
    return front;
}

void EncryptSlice(EntryCipher &cipher, uint8_t *data, size_t size)
{
    if (cipher.scheme == ENCRYPTION_ZIPCRYPTO) {
        EncryptInPlace(cipher.keys, data, size);
        return;
    }
    CryptAesData(&cipher.aes, data, u32(size), 1);
}

Bytes FinishEntryCipher(EntryCipher &cipher)
{
    if (cipher.scheme == ENCRYPTION_ZIPCRYPTO) {
        cipher.keys = CryptKeys();
        return Bytes();
    }
    Bytes code(AES_CODE_SIZE);
    FinishAesEntry(&cipher.aes, code.data());
    return code;
}

void SealEncryptedEntry(ZipEntry &entry, EncryptionScheme scheme)
{
    if (scheme != ENCRYPTION_AES256 || entry.method == ZIP_METHOD_AES)
        return;
    SetAesMethod(entry.localExtra, entry.method);
    SetAesMethod(entry.centralExtra, entry.method);
    entry.method = ZIP_METHOD_AES;
    entry.crc32 = 0; /* AE-2: the code checks the data; a CRC would tell of small files */
}

bool AesPasswordMatches(const Bytes &front, const std::string &password)
{
    if (front.size() < AES_SALT_SIZE + AES_VERIFIER_SIZE)
        return false;
    PrepareAes();
    AesEntryRecord aes;
    u8 verifier[AES_VERIFIER_SIZE];
    StartAesEntry(&aes, reinterpret_cast<const u8 *>(password.data()), u32(password.size()),
                  front.data(), verifier);
    std::memset(&aes, 0, sizeof aes);
    return std::memcmp(verifier, front.data() + AES_SALT_SIZE, AES_VERIFIER_SIZE) == 0;
}

uint8_t EntryCheckByte(const ZipEntry &entry)
{
    if (entry.flags & ZIP_FLAG_DESCRIPTOR_BIT)
        return uint8_t(entry.modTime >> 8);
    return uint8_t(entry.crc32 >> 24);
}

bool MarkEntryForEncryption(ZipEntry &entry, const std::string &password,
                            const Bytes &encryptedHeader, EncryptionScheme scheme)
{
    if (!entry.name.empty() && entry.name.back() == '/')
        return false;
    if (entry.flags & ZIP_FLAG_ENCRYPTED_BIT) {
        bool opens = IsAesEntry(entry)
                         ? AesPasswordMatches(encryptedHeader, password)
                         : PasswordMatches(encryptedHeader, password, EntryCheckByte(entry));
        if (!opens)
            Fail(FAIL_PASSWORD,
                 EntryLabel(entry) + " is already encrypted with a different password");
        return false;
    }
    entry.flags &= uint16_t(~ZIP_FLAG_DESCRIPTOR_BIT);
    entry.flags |= ZIP_FLAG_ENCRYPTED_BIT;
    if (scheme == ENCRYPTION_AES256) {
        Bytes block = AesExtraBlock(entry.method);
        if (entry.localExtra.size() + block.size() > ZIP16_SATURATED ||
            entry.centralExtra.size() + block.size() > ZIP16_SATURATED)
            Fail(EntryLabel(entry) + ": its extra field has no room for the AES block");
        entry.localExtra.insert(entry.localExtra.end(), block.begin(), block.end());
        entry.centralExtra.insert(entry.centralExtra.end(), block.begin(), block.end());
    }
    return true;
}

Bytes EncryptEntryData(ZipEntry &entry, const Bytes &plain, const std::string &password,
                       EncryptionScheme scheme)
{
    EntryCipher cipher;
    Bytes out = StartEntryCipher(cipher, scheme, password, entry);
    size_t at = out.size();
    out.insert(out.end(), plain.begin(), plain.end());
    EncryptSlice(cipher, out.data() + at, plain.size());
    Bytes trailer = FinishEntryCipher(cipher);
    out.insert(out.end(), trailer.begin(), trailer.end());
    SealEncryptedEntry(entry, scheme);
    return out;
}

void EncryptArchive(ZipArchive &archive, const std::string &password, EncryptionScheme scheme)
{
    CheckPasswordLength(password);
    for (ZipEntry &entry : archive.entries)
        if (MarkEntryForEncryption(entry, password, entry.data, scheme))
            entry.data = EncryptEntryData(entry, entry.data, password, scheme);
}
