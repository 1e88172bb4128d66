/*
 * zip_crypt.h -- encryption for the builder, in either of the two schemes
 * the stub decrypts: WinZip AES-256 (AE-2), the default, and traditional
 * PKWARE encryption ("zipcrypto"), kept for receivers who must open the
 * file with Windows Explorer. Encrypting an entry's compressed data, and
 * checking a password against an entry that is already encrypted.
 *
 * The traditional cipher protects nothing against a known-plaintext attack:
 * twelve known bytes of an entry recover its keys in minutes. AES-256 keys
 * come from the password through PBKDF2, and an HMAC-SHA1 code over the
 * encrypted data tells a changed byte.
 */
#ifndef SFX_TOOL_ZIP_CRYPT_H
#define SFX_TOOL_ZIP_CRYPT_H

#include "zip/stub_records.h"
#include "platform/bytes.h"
#include "zip/zip_archive.h"

#include "extract/crypt.h" /* ENCRYPTION_HEADER_SIZE, PASSWORD_MAX, AES: the stub's */

#include <string>

/* The cipher's state as it runs over one entry's bytes. */
struct CryptKeys {
    uint32_t key0; /* CRC-32 register fed with each plain byte */
    uint32_t key1; /* linear congruential register */
    uint32_t key2; /* CRC-32 register fed with key1's top byte; key-stream source */
};

enum EncryptionScheme {
    ENCRYPTION_AES256,    /* WinZip AE-2, 256-bit keys: method 99 and a 0x9901 extra block */
    ENCRYPTION_ZIPCRYPTO, /* traditional: a 12-byte header, no protection worth the name */
};

/* The cipher of one entry as its data is encrypted, in either scheme. */
struct EntryCipher {
    EncryptionScheme scheme = ENCRYPTION_AES256;
    CryptKeys keys = {};     /* traditional */
    AesEntryRecord aes = {}; /* AES */
};

/* Bytes the scheme adds to an entry's data: in front, and in all. */
size_t EncryptionPrefixSize(EncryptionScheme scheme);
size_t EncryptionOverhead(EncryptionScheme scheme);

/* Starts encrypting one entry whose method, CRC-32 and flags are final
   for what the traditional header needs: returns what goes in front of the
   data (the 12-byte header, or the random salt and the verifier). */
Bytes StartEntryCipher(EntryCipher &cipher, EncryptionScheme scheme, const std::string &password,
                       const ZipEntry &entry);
void EncryptSlice(EntryCipher &cipher, uint8_t *data, size_t size);

/* What goes behind the data: the AES authentication code; nothing for the
   traditional scheme. */
Bytes FinishEntryCipher(EntryCipher &cipher);

/* An entry whose method is final, made as `scheme` wants its headers: for
   AES the real method into the 0x9901 block, method 99, CRC-32 0 (AE-2);
   nothing for the traditional scheme. The entry's flags and extra fields
   must already be marked (MarkEntryForEncryption), so that its headers
   keep their size. */
void SealEncryptedEntry(ZipEntry &entry, EncryptionScheme scheme);

/* Fails unless the password has 1 to PASSWORD_MAX bytes. */
void CheckPasswordLength(const std::string &password);

/* Returns the 12-byte header (11 random bytes, then `checkByte`) followed by
   `plain`, all encrypted with `password`. */
Bytes EncryptData(const Bytes &plain, const std::string &password, uint8_t checkByte);

/* EncryptData in pieces: the encrypted 12-byte header, with `keys_out`
   set to go on with the data, which EncryptInPlace then takes in as many
   pieces as it comes in. */
Bytes StartEncryption(CryptKeys &keys_out, const std::string &password, uint8_t checkByte);
void EncryptInPlace(CryptKeys &keys, uint8_t *data, size_t size);

/* Decrypts the 12-byte header at the front of `cipher` and compares its
   last byte with `checkByte`: true on a match (one wrong password in 256
   matches too). */
bool PasswordMatches(const Bytes &cipher, const std::string &password, uint8_t checkByte);

/* The byte the stub compares: the time's high byte when the entry has a
   data descriptor (bit 3), else the CRC-32's. */
uint8_t EntryCheckByte(const ZipEntry &entry);

/* The password check of an AES entry: its data's first 18 bytes (salt,
   verifier) against the key derived from `password`. */
bool AesPasswordMatches(const Bytes &front, const std::string &password);

/* What a password build does to one entry: false for a folder, and for an
   entry already encrypted (either scheme), whose first bytes of data,
   `encryptedHeader` (12, or 18 for AES), must match the password (else it
   fails, FAIL_PASSWORD); true for an entry to encrypt now, whose flags it
   sets for that (encrypted, no data descriptor: the check byte is then the
   CRC-32's) and, for AES, to which it adds the 0x9901 block. */
bool MarkEntryForEncryption(ZipEntry &entry, const std::string &password,
                            const Bytes &encryptedHeader, EncryptionScheme scheme);

/* The whole data of an entry marked for encryption, encrypted, and the
   entry sealed (FinishEntryCipher). */
Bytes EncryptEntryData(ZipEntry &entry, const Bytes &plain, const std::string &password,
                       EncryptionScheme scheme);

/* Encrypts every plain file entry (folders stay plain) and checks every
   already encrypted one against the password; a mismatch fails. */
void EncryptArchive(ZipArchive &archive, const std::string &password, EncryptionScheme scheme);

#endif
