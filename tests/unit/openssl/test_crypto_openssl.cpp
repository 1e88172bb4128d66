/*
 * test_crypto_openssl.cpp -- stub/crypto against OpenSSL's libcrypto on
 * random keys and data: AES-256 blocks, SHA-1 and HMAC-SHA1 of every length
 * around the block boundaries, PBKDF2-HMAC-SHA1, and a whole WinZip AES
 * entry (counter mode with its little-endian counter, the code over the
 * encrypted bytes), rebuilt from OpenSSL's primitives.
 *
 * Only in the 64-bit host build: there is no 32-bit libcrypto here.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <random>
#include <vector>

#include "crypto/zip_aes.h"

namespace
{

using Data = std::vector<u8>;

Data RandomBytes(std::mt19937 &random, size_t n)
{
    Data out(n);
    for (u8 &b : out)
        b = u8(random());
    return out;
}

Data OpensslAesEcb(const Data &key, const Data &plain)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    Data out(plain.size() + AES_BLOCK_SIZE);
    int n = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), int(plain.size()));
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(n));
    return out;
}

Data OpensslHmac(const Data &key, const Data &message)
{
    Data out(SHA_DIGEST_LENGTH);
    unsigned n = 0;
    HMAC(EVP_sha1(), key.data(), int(key.size()), message.data(), message.size(), out.data(), &n);
    return out;
}

class CryptoAgainstOpenssl : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        BuildAesTables();
    }
    std::mt19937 random{20261213};
};

TEST_F(CryptoAgainstOpenssl, AesBlocks)
{
    for (int round = 0; round < 200; round++) {
        Data key = RandomBytes(random, AES256_KEY_SIZE);
        Data block = RandomBytes(random, AES_BLOCK_SIZE);
        AesKeyRecord expanded;
        ExpandAesKey(&expanded, key.data());
        Data ours = block;
        EncryptAesBlock(&expanded, ours.data());
        EXPECT_EQ(ours, OpensslAesEcb(key, block)) << "round " << round;
    }
}

TEST_F(CryptoAgainstOpenssl, Sha1AndHmacOfEveryLengthToThreeBlocks)
{
    for (size_t size = 0; size <= 3 * SHA1_BLOCK_SIZE + 1; size++) {
        Data message = RandomBytes(random, size);
        Data key = RandomBytes(random, random() % (2 * SHA1_BLOCK_SIZE + 1));
        Sha1Record hash;
        StartSha1(&hash);
        UpdateSha1(&hash, message.data(), u32(size));
        Data digest(SHA1_DIGEST_SIZE);
        FinishSha1(&hash, digest.data());
        Data expected(SHA_DIGEST_LENGTH);
        SHA1(message.data(), size, expected.data());
        EXPECT_EQ(digest, expected) << size << " bytes";

        HmacRecord mac;
        StartHmac(&mac, key.data(), u32(key.size()));
        UpdateHmac(&mac, message.data(), u32(size));
        Data code(SHA1_DIGEST_SIZE);
        FinishHmac(&mac, code.data());
        EXPECT_EQ(code, OpensslHmac(key, message)) << size << " bytes, key " << key.size();
    }
}

TEST_F(CryptoAgainstOpenssl, Pbkdf2)
{
    for (int round = 0; round < 20; round++) {
        Data password = RandomBytes(random, 1 + random() % 100);
        Data salt = RandomBytes(random, random() % 40);
        unsigned iterations = 1 + random() % 1500;
        size_t size = 1 + random() % 90;
        Data ours(size), expected(size);
        DeriveKey(password.data(), u32(password.size()), salt.data(), u32(salt.size()), iterations,
                  ours.data(), u32(size));
        PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char *>(password.data()),
                               int(password.size()), salt.data(), int(salt.size()), int(iterations),
                               int(size), expected.data());
        EXPECT_EQ(ours, expected) << "round " << round;
    }
}

/* The entry as the format describes it, from OpenSSL's parts: keys from
   PBKDF2, block n of key stream = AES(n as 16 little-endian bytes), the
   code = the first 10 bytes of HMAC-SHA1 over the encrypted data. */
TEST_F(CryptoAgainstOpenssl, WholeEntryBothWays)
{
    for (int round = 0; round < 10; round++) {
        Data password = RandomBytes(random, 1 + random() % 30);
        Data salt = RandomBytes(random, AES_SALT_SIZE);
        Data plain = RandomBytes(random, random() % 5000);

        Data derived(AES_DERIVED_SIZE);
        PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char *>(password.data()),
                               int(password.size()), salt.data(), AES_SALT_SIZE, AES_KEY_ITERATIONS,
                               AES_DERIVED_SIZE, derived.data());
        Data aesKey(derived.begin(), derived.begin() + AES256_KEY_SIZE);
        Data macKey(derived.begin() + AES256_KEY_SIZE, derived.begin() + 2 * AES256_KEY_SIZE);
        Data counters;
        for (size_t block = 1; (block - 1) * AES_BLOCK_SIZE < plain.size(); block++)
            for (int i = 0; i < AES_BLOCK_SIZE; i++)
                counters.push_back(i < 8 ? u8(block >> (8 * i)) : 0);
        Data stream = OpensslAesEcb(aesKey, counters);
        Data expected = plain;
        for (size_t i = 0; i < plain.size(); i++)
            expected[i] ^= stream[i];
        Data expectedCode = OpensslHmac(macKey, expected);
        expectedCode.resize(AES_CODE_SIZE);

        AesEntryRecord entry;
        Data verifier(AES_VERIFIER_SIZE), code(AES_CODE_SIZE);
        StartAesEntry(&entry, password.data(), u32(password.size()), salt.data(), verifier.data());
        EXPECT_EQ(verifier, Data(derived.end() - AES_VERIFIER_SIZE, derived.end()));
        Data cipher = plain;
        /* in uneven pieces: the key stream carries over */
        for (size_t at = 0; at < cipher.size(); at += 37)
            CryptAesData(&entry, cipher.data() + at, u32(std::min<size_t>(37, cipher.size() - at)),
                         1);
        FinishAesEntry(&entry, code.data());
        EXPECT_EQ(cipher, expected) << "round " << round;
        EXPECT_EQ(code, expectedCode) << "round " << round;

        StartAesEntry(&entry, password.data(), u32(password.size()), salt.data(), verifier.data());
        CryptAesData(&entry, cipher.data(), u32(cipher.size()), 0);
        FinishAesEntry(&entry, code.data());
        EXPECT_EQ(cipher, plain);
        EXPECT_EQ(code, expectedCode);
    }
}

} // namespace
