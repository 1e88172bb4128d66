/*
 * sha1.h -- SHA-1 (RFC 3174), HMAC-SHA1 (RFC 2104) and PBKDF2 with
 * HMAC-SHA1 (RFC 2898), as a WinZip AES entry needs them: the keys derived
 * from the password and the salt, and the authentication code over the
 * encrypted data.
 *
 * Messages are counted in 32-bit byte counts: nothing here hashes more
 * than an entry's data and one block, and an entry's size is 32 bits.
 */
#ifndef SFX_SHA1_H
#define SFX_SHA1_H

#include "../platform.h"

enum {
    SHA1_BLOCK_SIZE = 64,
    SHA1_DIGEST_SIZE = 20,
    SHA1_STATE_WORDS = 5,
};

struct Sha1Record {
    u32 state[SHA1_STATE_WORDS];
    u32 byteCount;             /* message bytes taken so far */
    u8 block[SHA1_BLOCK_SIZE]; /* the block being filled: byteCount % 64 bytes */
};

/* An HMAC with its key already taken: both hashes have read their padded
   key block, so each message costs only its own blocks. */
struct HmacRecord {
    Sha1Record inner;
    Sha1Record outer;
};

void StartSha1(Sha1Record *hash);
void UpdateSha1(Sha1Record *hash, const u8 *bytes, u32 count);
void FinishSha1(Sha1Record *hash, u8 *digest_out); /* SHA1_DIGEST_SIZE bytes */

void StartHmac(HmacRecord *mac, const u8 *key, u32 keySize);
void UpdateHmac(HmacRecord *mac, const u8 *bytes, u32 count);
void FinishHmac(HmacRecord *mac, u8 *code_out); /* SHA1_DIGEST_SIZE bytes */

/* PBKDF2-HMAC-SHA1: `size` bytes of key material into key_out. */
void DeriveKey(const u8 *password, u32 passwordSize, const u8 *salt, u32 saltSize, u32 iterations,
               u8 *key_out, u32 size);

#endif
