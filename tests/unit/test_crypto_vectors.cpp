/*
 * test_crypto_vectors.cpp -- the published known answers for AES-256
 * (FIPS-197 appendix C.3), SHA-1 (RFC 3174), HMAC-SHA1 (RFC 2202) and
 * PBKDF2-HMAC-SHA1 (RFC 6070), in one table, run through stub/crypto.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/aes.h"
#include "crypto/sha1.h"

namespace
{

enum Kind { AES256, SHA1, HMAC_SHA1, PBKDF2 };

struct Vector {
    const char *source;
    Kind kind;
    std::string key;      /* AES key, HMAC key or password */
    std::string message;  /* AES block, hashed message or salt */
    unsigned iterations;  /* PBKDF2 only */
    const char *expected; /* hex; its length is the output size */
};

std::string Repeat(char c, size_t n)
{
    return std::string(n, c);
}

std::string FromHex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string ToHex(const std::vector<u8> &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (u8 b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

const u8 *Bytes(const std::string &s)
{
    return reinterpret_cast<const u8 *>(s.data());
}

const std::vector<Vector> &Vectors()
{
    static const std::vector<Vector> table = {
        {"FIPS-197 C.3", AES256,
         FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"),
         FromHex("00112233445566778899aabbccddeeff"), 0, "8ea2b7ca516745bfeafc49904b496089"},
        {"RFC 3174 empty", SHA1, "", "", 0, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"RFC 3174 test 1", SHA1, "", "abc", 0, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"RFC 3174 test 2", SHA1, "", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 0,
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"RFC 3174 test 3", SHA1, "", Repeat('a', 1000000), 0,
         "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"RFC 2202 case 1", HMAC_SHA1, Repeat('\x0b', 20), "Hi There", 0,
         "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"RFC 2202 case 2", HMAC_SHA1, "Jefe", "what do ya want for nothing?", 0,
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {"RFC 2202 case 3", HMAC_SHA1, Repeat('\xaa', 20), Repeat('\xdd', 50), 0,
         "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {"RFC 2202 case 6", HMAC_SHA1, Repeat('\xaa', 80),
         "Test Using Larger Than Block-Size Key - Hash Key First", 0,
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {"RFC 2202 case 7", HMAC_SHA1, Repeat('\xaa', 80),
         "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data", 0,
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
        {"RFC 6070 case 1", PBKDF2, "password", "salt", 1,
         "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
        {"RFC 6070 case 2", PBKDF2, "password", "salt", 2,
         "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
        {"RFC 6070 case 3", PBKDF2, "password", "salt", 4096,
         "4b007901b765489abead49d926f721d065a429c1"},
        {"RFC 6070 case 5", PBKDF2, "passwordPASSWORDpassword",
         "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {"RFC 6070 case 6", PBKDF2, std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096,
         "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    return table;
}

std::vector<u8> Compute(const Vector &v)
{
    std::vector<u8> out(std::string(v.expected).size() / 2);
    switch (v.kind) {
    case AES256: {
        AesKeyRecord key;
        ExpandAesKey(&key, Bytes(v.key));
        out.assign(v.message.begin(), v.message.end());
        EncryptAesBlock(&key, out.data());
        break;
    }
    case SHA1: {
        Sha1Record hash;
        StartSha1(&hash);
        /* in uneven pieces, so that block boundaries fall inside updates */
        for (size_t at = 0; at < v.message.size(); at += 61)
            UpdateSha1(&hash, Bytes(v.message) + at,
                       u32(std::min<size_t>(61, v.message.size() - at)));
        FinishSha1(&hash, out.data());
        break;
    }
    case HMAC_SHA1: {
        HmacRecord mac;
        StartHmac(&mac, Bytes(v.key), u32(v.key.size()));
        UpdateHmac(&mac, Bytes(v.message), u32(v.message.size()));
        FinishHmac(&mac, out.data());
        break;
    }
    case PBKDF2:
        DeriveKey(Bytes(v.key), u32(v.key.size()), Bytes(v.message), u32(v.message.size()),
                  v.iterations, out.data(), u32(out.size()));
        break;
    }
    return out;
}

TEST(CryptoVectors, PublishedKnownAnswers)
{
    BuildAesTables();
    for (const Vector &v : Vectors())
        EXPECT_EQ(ToHex(Compute(v)), v.expected) << v.source;
}

} // namespace
