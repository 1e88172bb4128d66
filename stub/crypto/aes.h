/*
 * aes.h -- AES-256, the encrypting direction only (FIPS-197).
 *
 * Counter mode, the only mode a WinZip AES entry uses, runs the cipher
 * forward for both directions, so the inverse cipher is never needed. The
 * S-box is computed once (BuildAesTables) instead of stored: 256 bytes of
 * data cost more than the loop that makes them.
 */
#ifndef SFX_AES_H
#define SFX_AES_H

#include "../platform.h"

enum {
    AES_BLOCK_SIZE = 16,
    AES256_KEY_SIZE = 32,
    AES256_ROUNDS = 14,
    AES256_SCHEDULE_SIZE = AES_BLOCK_SIZE * (AES256_ROUNDS + 1), /* 240 bytes of round keys */
};

/* The expanded key: the round keys in byte order, round 0 first. */
struct AesKeyRecord {
    u8 roundKeys[AES256_SCHEDULE_SIZE];
};

/* Fills the S-box; call once before any other function here, before any
   thread may use it. */
void BuildAesTables(void);

void ExpandAesKey(AesKeyRecord *key_out, const u8 *key);

/* Encrypts one 16-byte block in place. */
void EncryptAesBlock(const AesKeyRecord *key, u8 *block);

#endif
