/*
 * aes.cpp -- AES-256 encryption of single blocks, written from FIPS-197.
 *
 * The state is the 16 bytes of the block in their input order, so byte
 * r + 4c is row r of column c. Each round works byte by byte through the
 * S-box and the multiplication by x ("xtime"); there are no combined
 * round tables: they would be 4 KiB in the stub for a speed that the key
 * derivation, not the cipher, decides.
 *
 * The S-box is the multiplicative inverse in GF(2^8) followed by the affine
 * map of FIPS-197 section 5.1.1. The inverses come from walking the field
 * by powers of the generator 3: the inverse of 3^i is 3^(255-i).
 */
#include "aes.h"
#include "../startup/state.h"

enum {
    AES_REDUCING_BYTE = 0x1B, /* x^8 = x^4 + x^3 + x + 1 in GF(2^8) */
    AES_AFFINE_CONSTANT = 0x63,
    AES_FIELD_ORDER = 255, /* nonzero elements: the powers of 3 repeat after that */
};

static u8 AesSbox[256];

/* x times the polynomial b, in GF(2^8). */
static u8 MultiplyByX(u8 b)
{
    return (u8)((b << 1) ^ ((b & 0x80) ? AES_REDUCING_BYTE : 0));
}

static u8 RotateByteLeft(u8 b, int count)
{
    return (u8)((b << count) | (b >> (8 - count)));
}

void BuildAesTables(void)
{
    u8 power[AES_FIELD_ORDER]; /* power[i] = 3^i */
    u8 p = 1;
    for (int i = 0; i < AES_FIELD_ORDER; i++) {
        power[i] = p;
        p ^= MultiplyByX(p); /* times 3 = times (x + 1) */
    }
    AesSbox[0] = AES_AFFINE_CONSTANT; /* 0 has no inverse: FIPS-197 maps it to itself */
    for (int i = 0; i < AES_FIELD_ORDER; i++) {
        u8 inverse = power[(AES_FIELD_ORDER - i) % AES_FIELD_ORDER];
        AesSbox[power[i]] =
            (u8)(inverse ^ RotateByteLeft(inverse, 1) ^ RotateByteLeft(inverse, 2) ^
                 RotateByteLeft(inverse, 3) ^ RotateByteLeft(inverse, 4) ^ AES_AFFINE_CONSTANT);
    }
}

/* FIPS-197 5.2 for Nk = 8: each new word is the word Nk before it XOR the
   previous word, which every 8th word is rotated, substituted and given the
   round constant, and every 8th word from the 4th only substituted. */
void ExpandAesKey(AesKeyRecord *key_out, const u8 *key)
{
    u8 *w = key_out->roundKeys;
    u8 roundConstant = 1;
    MemCopy(w, key, AES256_KEY_SIZE);
    for (int i = AES256_KEY_SIZE; i < AES256_SCHEDULE_SIZE; i += 4) {
        const u8 *previous = w + i - 4;
        int step = i % AES256_KEY_SIZE;
        for (int j = 0; j < 4; j++) {
            u8 b = previous[j];
            if (step == 0)
                b = (u8)(AesSbox[previous[(j + 1) & 3]] ^ (j == 0 ? roundConstant : 0));
            else if (step == 16)
                b = AesSbox[b];
            w[i + j] = (u8)(w[i - AES256_KEY_SIZE + j] ^ b);
        }
        if (step == 0)
            roundConstant = MultiplyByX(roundConstant);
    }
}

/* One round on the state: SubBytes and ShiftRows together (row r of column
   c takes the substituted byte of row r, column c + r), then MixColumns
   unless it is the last round, then AddRoundKey. MixColumns makes each byte
   2a_i + 3a_(i+1) + a_(i+2) + a_(i+3), that is a_i + (a_0 + a_1 + a_2 + a_3)
   + x(a_i + a_(i+1)). */
static void DoRound(u8 *state, const u8 *roundKey, int last)
{
    u8 t[AES_BLOCK_SIZE];
    for (int i = 0; i < AES_BLOCK_SIZE; i++)
        t[i] = AesSbox[state[(i + 4 * (i & 3)) & 15]];
    for (int i = 0; i < AES_BLOCK_SIZE; i++) {
        u8 b = t[i];
        if (!last) {
            const u8 *a = t + (i & ~3);
            b ^= (u8)(a[0] ^ a[1] ^ a[2] ^ a[3]) ^ MultiplyByX((u8)(b ^ a[(i + 1) & 3]));
        }
        state[i] = (u8)(b ^ roundKey[i]);
    }
}

void EncryptAesBlock(const AesKeyRecord *key, u8 *block)
{
    const u8 *roundKey = key->roundKeys;
    for (int i = 0; i < AES_BLOCK_SIZE; i++)
        block[i] ^= roundKey[i];
    for (int round = 1; round <= AES256_ROUNDS; round++)
        DoRound(block, roundKey += AES_BLOCK_SIZE, round == AES256_ROUNDS);
}
