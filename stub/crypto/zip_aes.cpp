/*
 * zip_aes.cpp -- a WinZip AES entry's keys, cipher and authentication code,
 * written from the published description of the format (AE-1/AE-2).
 *
 * PBKDF2-HMAC-SHA1 with 1000 rounds turns the password and the salt into
 * 66 bytes: the AES key, the HMAC key, and the 2-byte verifier that tells a
 * wrong password before any data is read (one wrong password in 65,536
 * passes it; the code at the end then fails). Counter mode encrypts block
 * number n (little-endian in the 16 bytes, from 1) and XORs it into the
 * data; the HMAC runs over the encrypted bytes, so a changed byte is found
 * whatever password opened the entry.
 */
#include "zip_aes.h"
#include "../startup/state.h"

/* The block number fills the counter block's first four bytes: an entry
   of at most 4 GiB has fewer than 2^28 blocks, so the higher bytes of the
   format's little-endian counter stay 0. */
static void NextKeyStreamBlock(AesEntryRecord *entry)
{
    u32 number = ++entry->blockNumber;
    MemFill(entry->keyStream, 0, AES_BLOCK_SIZE);
    for (int i = 0; i < 4; i++)
        entry->keyStream[i] = (u8)(number >> (8 * i));
    EncryptAesBlock(&entry->key, entry->keyStream);
    entry->used = 0;
}

void StartAesEntry(AesEntryRecord *entry, const u8 *password, u32 passwordSize, const u8 *salt,
                   u8 *verifier_out)
{
    u8 derived[AES_DERIVED_SIZE];
    DeriveKey(password, passwordSize, salt, AES_SALT_SIZE, AES_KEY_ITERATIONS, derived,
              AES_DERIVED_SIZE);
    ExpandAesKey(&entry->key, derived);
    StartHmac(&entry->mac, derived + AES256_KEY_SIZE, AES256_KEY_SIZE);
    MemCopy(verifier_out, derived + 2 * AES256_KEY_SIZE, AES_VERIFIER_SIZE);
    MemFill(derived, 0, sizeof derived);
    entry->blockNumber = 0;
    entry->used = AES_BLOCK_SIZE;
}

void CryptAesData(AesEntryRecord *entry, u8 *data, u32 count, int encrypting)
{
    if (!encrypting)
        UpdateHmac(&entry->mac, data, count);
    for (u32 i = 0; i < count; i++) {
        if (entry->used == AES_BLOCK_SIZE)
            NextKeyStreamBlock(entry);
        data[i] ^= entry->keyStream[entry->used++];
    }
    if (encrypting)
        UpdateHmac(&entry->mac, data, count);
}

void FinishAesEntry(AesEntryRecord *entry, u8 *code_out)
{
    u8 code[SHA1_DIGEST_SIZE];
    FinishHmac(&entry->mac, code);
    MemCopy(code_out, code, AES_CODE_SIZE);
    MemFill(entry, 0, sizeof *entry);
}
