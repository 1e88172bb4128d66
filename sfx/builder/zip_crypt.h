/*
 * zip_crypt.h -- traditional PKWARE encryption for the builder: encrypting
 * an entry's compressed data behind a random 12-byte header, and checking a
 * password against an entry that is already encrypted.
 *
 * This cipher keeps out casual readers only. It is here because the stub
 * can decrypt nothing stronger.
 */
#ifndef SFX_TOOL_ZIP_CRYPT_H
#define SFX_TOOL_ZIP_CRYPT_H

#include "zip/stub_records.h"
#include "platform/bytes.h"
#include "zip/zip_archive.h"

#include "extract/crypt.h" /* ENCRYPTION_HEADER_SIZE, PASSWORD_MAX: the stub's */

#include <string>

/* The cipher's state as it runs over one entry's bytes. */
struct CryptKeys {
    uint32_t key0; /* CRC-32 register fed with each plain byte */
    uint32_t key1; /* linear congruential register */
    uint32_t key2; /* CRC-32 register fed with key1's top byte; key-stream source */
};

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

/* What a password build does to one entry: false for a folder, and for an
   entry already encrypted, whose first 12 bytes of data,
   `encryptedHeader`, must match the password (else it fails); true for an
   entry to encrypt now, whose flags it sets for that (encrypted, no data
   descriptor: the check byte is then the CRC-32's). */
bool MarkEntryForEncryption(ZipEntry &entry, const std::string &password,
                            const Bytes &encryptedHeader);

/* Encrypts every plain file entry (folders stay plain) and checks every
   already encrypted one against the password; a mismatch fails. */
void EncryptArchive(ZipArchive &archive, const std::string &password);

#endif
