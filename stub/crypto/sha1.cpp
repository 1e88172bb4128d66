/*
 * sha1.cpp -- SHA-1, HMAC-SHA1 and PBKDF2-HMAC-SHA1, written from RFC 3174,
 * RFC 2104 and RFC 2898.
 *
 * The message schedule is kept as a ring of 16 words (RFC 3174 method 2),
 * which is what a frame the size of a page can afford; the four kinds of
 * round share one loop. The key derivation runs a thousand HMACs per
 * 20 bytes of key: it keeps the two keyed states of one HMAC and copies
 * them, so each HMAC costs two compressions instead of four.
 */
#include "sha1.h"
#include "../startup/state.h"

enum : u32 {
    HMAC_INNER_PAD = 0x36,
    HMAC_OUTER_PAD = 0x5C,
    SHA1_LENGTH_FIELD = 8, /* the bit count closing the last block */
};

/* K for rounds 0-19, 20-39, 40-59 and 60-79. */
static const u32 Sha1RoundConstants[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};

static const u32 Sha1Start[SHA1_STATE_WORDS] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
                                                0xC3D2E1F0};

static u32 RotateLeft(u32 word, int count)
{
    return (word << count) | (word >> (32 - count));
}

static u32 LoadBigEndian(const u8 *p)
{
    return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3];
}

static void StoreBigEndian(u8 *p, u32 word)
{
    for (int i = 0; i < 4; i++)
        p[i] = (u8)(word >> (24 - 8 * i));
}

/* ---------------------------------------------------------------- SHA-1 */

/* RFC 3174 6.2 with the 80-word schedule kept as a ring of 16 (method 2)
   and the five working words as an array: each round makes a new first
   word and moves the others one place on, the third rotated. */
static void CompressBlock(Sha1Record *hash)
{
    u32 w[16], v[SHA1_STATE_WORDS];
    for (int t = 0; t < 16; t++)
        w[t] = LoadBigEndian(hash->block + 4 * t);
    MemCopy(v, hash->state, sizeof v);
    for (int t = 0; t < 80; t++) {
        u32 *x = &w[t & 15];
        if (t >= 16)
            *x = RotateLeft(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ *x, 1);
        u32 b = v[1], c = v[2], d = v[3];
        u32 f = b ^ c ^ d; /* rounds 20-39 and 60-79 */
        int quarter = t / 20;
        if (quarter == 0)
            f = d ^ (b & (c ^ d));
        else if (quarter == 2)
            f = (b & c) | (d & (b | c));
        u32 temp = RotateLeft(v[0], 5) + f + v[4] + *x + Sha1RoundConstants[quarter];
        v[4] = d;
        v[3] = c;
        v[2] = RotateLeft(b, 30);
        v[1] = v[0];
        v[0] = temp;
    }
    for (int i = 0; i < SHA1_STATE_WORDS; i++)
        hash->state[i] += v[i];
}

void StartSha1(Sha1Record *hash)
{
    MemCopy(hash->state, Sha1Start, sizeof Sha1Start);
    hash->byteCount = 0;
}

void UpdateSha1(Sha1Record *hash, const u8 *bytes, u32 count)
{
    while (count-- > 0) {
        hash->block[hash->byteCount++ % SHA1_BLOCK_SIZE] = *bytes++;
        if (hash->byteCount % SHA1_BLOCK_SIZE == 0)
            CompressBlock(hash);
    }
}

/* RFC 3174 section 4: a 1 bit, zeros up to 8 bytes short of a block, and
   the message length in bits, big-endian in 64 bits. */
void FinishSha1(Sha1Record *hash, u8 *digest_out)
{
    u32 bytes = hash->byteCount;
    static const u8 mark = 0x80;
    static const u8 zero = 0;
    UpdateSha1(hash, &mark, 1);
    while (hash->byteCount % SHA1_BLOCK_SIZE != SHA1_BLOCK_SIZE - SHA1_LENGTH_FIELD)
        UpdateSha1(hash, &zero, 1);
    u8 length[SHA1_LENGTH_FIELD];
    StoreBigEndian(length, bytes >> 29);
    StoreBigEndian(length + 4, bytes << 3);
    UpdateSha1(hash, length, SHA1_LENGTH_FIELD);
    for (int i = 0; i < SHA1_STATE_WORDS; i++)
        StoreBigEndian(digest_out + 4 * i, hash->state[i]);
}

/* ---------------------------------------------------------------- HMAC */

/* RFC 2104: a key longer than a block is hashed first; the block-sized key
   is XORed with each pad and hashed in front of the message. */
void StartHmac(HmacRecord *mac, const u8 *key, u32 keySize)
{
    u8 padded[SHA1_BLOCK_SIZE];
    MemFill(padded, 0, sizeof padded);
    if (keySize > SHA1_BLOCK_SIZE) {
        StartSha1(&mac->inner);
        UpdateSha1(&mac->inner, key, keySize);
        FinishSha1(&mac->inner, padded);
    } else {
        MemCopy(padded, key, keySize);
    }
    u8 pad = HMAC_INNER_PAD;
    for (Sha1Record *hash = &mac->inner; hash <= &mac->outer; hash++) {
        for (int i = 0; i < SHA1_BLOCK_SIZE; i++)
            padded[i] ^= pad;
        StartSha1(hash);
        UpdateSha1(hash, padded, SHA1_BLOCK_SIZE);
        pad = HMAC_INNER_PAD ^ HMAC_OUTER_PAD; /* undoes the inner pad too */
    }
    MemFill(padded, 0, sizeof padded);
}

void UpdateHmac(HmacRecord *mac, const u8 *bytes, u32 count)
{
    UpdateSha1(&mac->inner, bytes, count);
}

void FinishHmac(HmacRecord *mac, u8 *code_out)
{
    u8 innerDigest[SHA1_DIGEST_SIZE];
    FinishSha1(&mac->inner, innerDigest);
    UpdateSha1(&mac->outer, innerDigest, SHA1_DIGEST_SIZE);
    FinishSha1(&mac->outer, code_out);
}

/* ---------------------------------------------------------------- PBKDF2 */

/* RFC 2898 5.2: block i of the key is U_1 ^ ... ^ U_c, where U_1 is the HMAC
   of the salt and i (big-endian, from 1), and each further U the HMAC of
   the one before. */
void DeriveKey(const u8 *password, u32 passwordSize, const u8 *salt, u32 saltSize, u32 iterations,
               u8 *key_out, u32 size)
{
    struct {
        HmacRecord keyed, mac;
        u8 u[SHA1_DIGEST_SIZE], sum[SHA1_DIGEST_SIZE], index[4];
    } work; /* one record, so that one fill wipes it */
    StartHmac(&work.keyed, password, passwordSize);
    for (u32 blockIndex = 1; size > 0; blockIndex++) {
        StoreBigEndian(work.index, blockIndex);
        MemFill(work.sum, 0, SHA1_DIGEST_SIZE);
        for (u32 round = 0; round < iterations; round++) {
            work.mac = work.keyed;
            if (round == 0) {
                UpdateHmac(&work.mac, salt, saltSize);
                UpdateHmac(&work.mac, work.index, 4);
            } else {
                UpdateHmac(&work.mac, work.u, SHA1_DIGEST_SIZE);
            }
            FinishHmac(&work.mac, work.u);
            for (int i = 0; i < SHA1_DIGEST_SIZE; i++)
                work.sum[i] ^= work.u[i];
        }
        for (int i = 0; i < SHA1_DIGEST_SIZE && size > 0; i++, size--)
            *key_out++ = work.sum[i];
    }
    MemFill(&work, 0, sizeof work);
}
