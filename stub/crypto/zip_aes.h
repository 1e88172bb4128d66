/*
 * zip_aes.h -- one entry of the WinZip AES format (AE-1 and AE-2), with
 * 256-bit keys: the keys derived from the password and the entry's salt,
 * the password verifier, and the data run through AES-256 in counter mode
 * with the HMAC-SHA1 authentication code computed over the encrypted bytes.
 *
 * The entry's data is: salt (16 bytes), verifier (2), the encrypted data,
 * the authentication code (10). The stub decrypts with it; the tool's
 * builder encrypts with the same code, since counter mode is one operation
 * both ways and only the order of MAC and XOR differs.
 */
#ifndef SFX_ZIP_AES_H
#define SFX_ZIP_AES_H

#include "aes.h"
#include "sha1.h"

enum {
    ZIP_METHOD_AES_MARK = 99, /* the method field of an AES entry; the real one is in its extra */
    AES_EXTRA_ID = 0x9901,    /* the extra block giving version, strength and real method */
    AES_EXTRA_SIZE = 7,       /* its payload */
    AES_STRENGTH_256 = 3,     /* the only strength read and written here */
    AES_VERSION_CRC = 1,      /* AE-1: the CRC-32 field holds the data's CRC */
    AES_VERSION_NO_CRC = 2,   /* AE-2: the CRC-32 field is 0, the code alone checks the data */
    AES_SALT_SIZE = 16,       /* for 256-bit keys */
    AES_VERIFIER_SIZE = 2,
    AES_CODE_SIZE = 10, /* the first 10 bytes of the HMAC-SHA1 */
    AES_OVERHEAD = AES_SALT_SIZE + AES_VERIFIER_SIZE + AES_CODE_SIZE, /* 28 bytes around the data */
    AES_KEY_ITERATIONS = 1000,                                  /* PBKDF2 rounds the format fixes */
    AES_DERIVED_SIZE = 2 * AES256_KEY_SIZE + AES_VERIFIER_SIZE, /* cipher key, MAC key, verifier */
};

/* The vendor id "AE" of the extra block, as a little-endian number. */
enum : u16 { AES_VENDOR_ID = 0x4541 };

#pragma pack(push, 1)
/* The payload of the 0x9901 extra block. */
struct AesExtraRecord {
    u16 version; /* AES_VERSION_CRC or AES_VERSION_NO_CRC */
    u16 vendor;  /* AES_VENDOR_ID */
    u8 strength; /* AES_STRENGTH_256 */
    u16 method;  /* the compression method of the plain data */
};
#pragma pack(pop)
static_assert(sizeof(AesExtraRecord) == AES_EXTRA_SIZE, "the AES extra block holds 7 bytes");

/* The cipher and MAC state of one entry, from its salt to its code. */
struct AesEntryRecord {
    AesKeyRecord key;
    HmacRecord mac;
    u32 blockNumber;              /* of the current key-stream block, from 1 */
    u8 keyStream[AES_BLOCK_SIZE]; /* the current block's key stream */
    u32 used;                     /* key-stream bytes used, AES_BLOCK_SIZE when spent */
};

/* Derives the entry's keys from the password and its salt and readies the
   cipher; puts the 2-byte password verifier in verifier_out. */
void StartAesEntry(AesEntryRecord *entry, const u8 *password, u32 passwordSize, const u8 *salt,
                   u8 *verifier_out);

/* Encrypts (`encrypting` nonzero) or decrypts `count` bytes in place,
   taking the encrypted bytes into the code either way. */
void CryptAesData(AesEntryRecord *entry, u8 *data, u32 count, int encrypting);

/* The authentication code of the data so far (AES_CODE_SIZE bytes); wipes
   the entry's keys. */
void FinishAesEntry(AesEntryRecord *entry, u8 *code_out);

#endif
