/*
 * test_crypt.cpp -- the traditional decryption against a tiny encoder
 * written here from the published algorithm, with zlib's crc32 as the
 * independent CRC step (an un-inverted step is ~crc32(~reg, byte)).
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "extract/crypt.h"
#include "extract/stream.h"
#include "extract/zip_records.h"
#include "ui/ui.h"

namespace
{

struct Keys {
    uint32_t k0 = 0x12345678, k1 = 0x23456789, k2 = 0x34567890;
};

uint32_t RefCrcStep(uint32_t reg, uint8_t b)
{
    return ~(uint32_t)crc32(~reg & 0xFFFFFFFFu, &b, 1);
}

void RefUpdate(Keys &k, uint8_t c)
{
    k.k0 = RefCrcStep(k.k0, c);
    k.k1 = (k.k1 + (k.k0 & 0xFF)) * 134775813u + 1;
    k.k2 = RefCrcStep(k.k2, (uint8_t)(k.k1 >> 24));
}

uint8_t RefStream(const Keys &k)
{
    uint32_t t = k.k2 | 2;
    return (uint8_t)((t * (t ^ 1)) >> 8);
}

Keys RefInit(const std::string &password)
{
    Keys k;
    for (unsigned char c : password)
        RefUpdate(k, c);
    return k;
}

/* The encoder: 11 header bytes of any value, the check byte, then the data. */
std::vector<uint8_t> Encrypt(const std::string &password, uint8_t checkByte,
                             const std::vector<uint8_t> &plain)
{
    Keys k = RefInit(password);
    std::vector<uint8_t> header = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, checkByte};
    std::vector<uint8_t> out;
    for (uint8_t p : header) {
        out.push_back(p ^ RefStream(k));
        RefUpdate(k, p);
    }
    for (uint8_t p : plain) {
        out.push_back(p ^ RefStream(k));
        RefUpdate(k, p);
    }
    return out;
}

class Crypt : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        BuildCrcTable();
        LocalEntryHeader = {};
        entryHasDescriptor = 0;
    }
    void TearDown() override
    {
        PasswordText = nullptr;
    }
};

TEST_F(Crypt, KeysFollowThePassword)
{
    for (const char *password : {"", "a", "secret", "p\xe4\xdf wort \xff"}) {
        InitKeys(password);
        Keys k = RefInit(password);
        EXPECT_EQ(ZipCryptKeys.key0, k.k0) << password;
        EXPECT_EQ(ZipCryptKeys.key1, k.k1) << password;
        EXPECT_EQ(ZipCryptKeys.key2, k.k2) << password;
        EXPECT_EQ(KeyStreamByte(), RefStream(k)) << password;
    }
}

TEST_F(Crypt, DecryptsWhateverTheBlockBoundaries)
{
    std::vector<uint8_t> plain(5000);
    for (size_t i = 0; i < plain.size(); i++)
        plain[i] = (uint8_t)(i * 7 + i / 13);
    std::vector<uint8_t> cipher = Encrypt("pw", 0x5A, plain);
    for (size_t block : {1, 7, 2048, 5000}) {
        InitKeys("pw");
        std::vector<uint8_t> buf = cipher;
        for (size_t at = 0; at < buf.size(); at += block)
            DecryptBuffer(buf.data() + at, (u32)std::min(block, buf.size() - at));
        EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 12, buf.end()), plain) << block;
        EXPECT_EQ(buf[11], 0x5A);
    }
}

struct CheckCase {
    const char *name;
    int hasDescriptor;
    uint16_t modTime;
    uint32_t crc;
    uint8_t checkByte;
    const char *password;
    int expected;
};

TEST_F(Crypt, CheckByteComesFromCrcOrTime)
{
    const CheckCase cases[] = {
        {"crc, right password", 0, 0x0000, 0xAB000000, 0xAB, "pw", 0},
        {"crc, time byte ignored", 0, 0xAB00, 0x12000000, 0xAB, "pw", -1},
        {"bit 3, time high byte", 1, 0xCD12, 0x00000000, 0xCD, "pw", 0},
        {"bit 3, crc byte ignored", 1, 0x1200, 0xCD000000, 0xCD, "pw", -1},
    };
    for (const CheckCase &c : cases) {
        std::vector<uint8_t> cipher = Encrypt(c.password, c.checkByte, {});
        LocalEntryHeader.modTime = c.modTime;
        LocalEntryHeader.crc32 = c.crc;
        entryHasDescriptor = c.hasDescriptor;
        PasswordText = const_cast<char *>(c.password);
        EXPECT_EQ(CheckPassword(cipher.data()), c.expected) << c.name;
    }
}

TEST_F(Crypt, WrongPasswordFailsTheCheck)
{
    /* Pick a check byte the wrong password does not decrypt to. */
    std::vector<uint8_t> cipher = Encrypt("right", 0x42, {});
    Keys k = RefInit("wrong");
    uint8_t last = 0;
    for (uint8_t c : cipher) {
        last = c ^ RefStream(k);
        RefUpdate(k, last);
    }
    ASSERT_NE(last, 0x42);
    LocalEntryHeader.crc32 = 0x42000000;
    PasswordText = const_cast<char *>("wrong");
    EXPECT_EQ(CheckPassword(cipher.data()), -1);
    PasswordText = const_cast<char *>("right");
    EXPECT_EQ(CheckPassword(cipher.data()), 0);
}

TEST_F(Crypt, CheckLeavesKeysReadyForTheData)
{
    std::vector<uint8_t> plain = {'h', 'e', 'l', 'l', 'o'};
    std::vector<uint8_t> cipher = Encrypt("pw", 0x11, plain);
    LocalEntryHeader.crc32 = 0x11000000;
    PasswordText = const_cast<char *>("pw");
    ASSERT_EQ(CheckPassword(cipher.data()), 0);
    std::vector<uint8_t> data(cipher.begin() + 12, cipher.end());
    DecryptBuffer(data.data(), (u32)data.size());
    EXPECT_EQ(data, plain);
    ForgetKeys();
    EXPECT_EQ(ZipCryptKeys.key0 | ZipCryptKeys.key1 | ZipCryptKeys.key2, 0u);
}

} // namespace
