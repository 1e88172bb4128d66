/*
 * test_builder.cpp -- the sfx builder library on hand-made inputs: the
 * strings block and its bounds, extra-field and descriptor normalisation,
 * the archive checks (names by the walker's own rules), names and text in
 * a code page, the encoder against its own check, DOS dates, the size
 * bound, and the PE payload section on a minimal hand-built PE32 image.
 */
#include "builder/builder.h"
#include "platform/codepage.h"
#include "builder/exclude.h"
#include "builder/deflate_encoder.h"
#include "builder/folder_input.h"
#include "image/pe_image.h"
#include "image/pe_resources.h"
#include "cli/progress.h"
#include "image/sfx_file.h"
#include "builder/streamed_build.h"
#include "zip/stub_records.h"
#include "platform/system.h"
#include "zip/zip_archive.h"
#include "builder/zip_crypt.h"
#include "minimal_pe.h"

#include "extract/paths.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

namespace
{

/* ---- fixtures ---- */

ZipEntry FileEntry(const std::string &name, const std::string &text)
{
    ZipEntry entry;
    entry.name = name;
    CompressEntryData(entry, Bytes(text.begin(), text.end()), DEFLATE_LEVEL_DEFAULT);
    entry.modTime = 0x8A21;
    entry.modDate = 0x5A8C;
    return entry;
}

ZipArchive TwoFileArchive()
{
    ZipArchive archive;
    archive.entries.push_back(FileEntry("a.txt", std::string(300, 'a')));
    archive.entries.push_back(FileEntry("dir/b.txt", "b"));
    return archive;
}

/* The refusal's message, or "" when the archive is accepted. */
std::string CheckFailure(const ZipArchive &archive)
{
    try {
        CheckArchiveForStub(archive, DEFAULT_CODE_PAGE);
    } catch (const BuildError &error) {
        return error.what();
    }
    return "";
}

/* ---- strings block ---- */

TEST(BuilderStrings, BlockHoldsFiveStringsWithTheSecondEmpty)
{
    SfxSettings settings;
    settings.defaultFolder = "C:\\Out";
    settings.startupText = "Go?";
    settings.titleText = "T";
    settings.infoText = "i";
    Bytes block = MakeStringsBlock(settings);
    std::string expected("C:\\Out\0\0Go?\0T\0i\0", 16);
    EXPECT_EQ(std::string(block.begin(), block.end()), expected);
}

TEST(BuilderStrings, BoundsAreTheStubBuffers)
{
    struct Case {
        std::string SfxSettings::*field;
        size_t maximum;
    } cases[] = {
        {&SfxSettings::defaultFolder, SFX_DEFAULT_FOLDER_MAX},
        {&SfxSettings::startupText, SFX_STARTUP_TEXT_MAX},
        {&SfxSettings::titleText, SFX_TITLE_MAX},
        {&SfxSettings::infoText, SFX_INFO_MAX},
    };
    for (const Case &c : cases) {
        SfxSettings settings;
        settings.*(c.field) = std::string(c.maximum, 'x');
        EXPECT_NO_THROW(MakeStringsBlock(settings)) << c.maximum;
        settings.*(c.field) += "x";
        EXPECT_THROW(MakeStringsBlock(settings), BuildError) << c.maximum;
    }
    SfxSettings full;
    full.defaultFolder = std::string(SFX_DEFAULT_FOLDER_MAX, 'f');
    full.startupText = std::string(SFX_STARTUP_TEXT_MAX, 's');
    full.infoText = std::string(SFX_INFO_MAX, 'i');
    EXPECT_THROW(MakeStringsBlock(full), BuildError); /* 1289 bytes > 1256 */
}

/* ---- extra fields ---- */

TEST(BuilderZip, Zip64BlocksAreDroppedOthersKept)
{
    struct Case {
        Bytes extra, kept;
    } cases[] = {
        {{}, {}},
        {{1, 0, 8, 0, 1, 2, 3, 4, 5, 6, 7, 8}, {}},
        {{0x55, 0x54, 1, 0, 9, 1, 0, 0, 0}, {0x55, 0x54, 1, 0, 9}},
        {{0xFE, 0xCA, 0, 0}, {0xFE, 0xCA, 0, 0}},
        {{1, 0, 9, 0, 1}, {1, 0, 9, 0, 1}}, /* malformed: left as it is */
    };
    for (const Case &c : cases)
        EXPECT_EQ(DropZip64Blocks(c.extra), c.kept);
}

/* ---- archive checks ---- */

TEST(BuilderZip, RefusesWhatTheStubCannotExtract)
{
    struct Case {
        const char *name;
        uint16_t method, flags;
        const char *message; /* "" accepted */
    } cases[] = {
        {"ok.txt", 8, 0, ""},
        {"dir\\ok.txt", 0, 0, ""},
        {"", 0, 0, "it is empty"},
        {"../up.txt", 0, 0, "unsafe"},
        {"a/../../up.txt", 0, 0, "unsafe"},
        {"/abs.txt", 0, 0, "absolute"},
        {"C:x.txt", 0, 0, "unsafe"},
        {"..name", 0, 0, ""},
        {"bz.txt", 12, 0, "compression method 12"},
        {"aes.txt", 99, 0, "AES"},
        {"strong.txt", 8, 0x41, "strong encryption"},
        {"folder\\", 0, 0, "folder holding data"},
    };
    for (const Case &c : cases) {
        ZipArchive archive;
        archive.entries.push_back(FileEntry(c.name, "data"));
        archive.entries[0].method = c.method;
        archive.entries[0].flags = c.flags;
        std::string failure = CheckFailure(archive);
        if (*c.message == 0)
            EXPECT_EQ(failure, "") << c.name;
        else
            EXPECT_NE(failure.find(c.message), std::string::npos) << c.name << ": " << failure;
    }
}

TEST(BuilderZip, EmptyArchiveAndEmptyFolderEntries)
{
    ZipArchive archive;
    EXPECT_NE(CheckFailure(archive).find("no entries"), std::string::npos);
    archive.entries.push_back(FileEntry("folder/", ""));
    EXPECT_EQ(CheckFailure(archive), "");
}

TEST(BuilderZip, NameOf200IsTheLimit)
{
    ZipArchive archive;
    archive.entries.push_back(FileEntry(std::string(MAX_ENTRY_NAME, 'n'), ""));
    EXPECT_EQ(CheckFailure(archive), "");
    archive.entries[0].name += "n";
    EXPECT_NE(CheckFailure(archive).find("201 bytes"), std::string::npos);
}

TEST(BuilderZip, RefusesExactlyTheNamesTheWalkerRefuses)
{
    /* whatever the walker's rules are, the builder follows them */
    const char *names[] = {"ok.txt", "a/b/c.txt", "CON",  "src/aux.c", "com1.txt", "a.",
                           "a ",     "a./b",      "x\1y", "a:b",       "a//b",     "a<b",
                           "a>b",    "a\"b",      "a|b",  "a?b",       "a*b",      "..",
                           "a/../b", "./a",       "a\\b", "\xC4.txt",  "LPT\xB9"};
    for (const char *name : names) {
        ZipArchive archive;
        archive.entries.push_back(FileEntry(name, "data"));
        bool accepted = CheckFailure(archive).empty();
        EXPECT_EQ(accepted, IsSafeEntryName(name) != 0) << name << ": " << CheckFailure(archive);
    }
}

/* ---- names and text in a code page ---- */

TEST(BuilderCodePage, EncodesExactlyOrNamesWhatDoesNotFit)
{
    struct Case {
        unsigned codePage;
        const char *text;
        const char *bytes;      /* null: refused */
        const char *unmappable; /* the character named when refused */
    } cases[] = {
        {1252,
         "Gr\xC3\xB6\xC3\x9F"
         "e \xC3\xA9t\xC3\xA9",
         "Gr\xF6\xDF"
         "e \xE9t\xE9",
         ""},
        {1252, "\xE2\x82\xAC", "\x80", ""},      /* euro sign */
        {1252, "\xC4\x81", nullptr, "\xC4\x81"}, /* a with macron */
        {1250, "\xC5\x99", "\xF8", ""},          /* r with caron */
        {1251, "\xD0\x96", "\xC6", ""},          /* Cyrillic Zhe */
        {1253, "\xCE\xA9", "\xD9", ""},          /* Omega */
        {1254, "\xC4\x9F", "\xF0", ""},          /* g with breve */
        {437, "\xC3\x84", "\x8E", ""},           /* A umlaut */
        {850, "\xC3\xB8", "\x9B", ""},           /* o with stroke */
        {932, "\xE3\x83\x86", "\x83\x65", ""},   /* katakana te */
        {932, "\xC2\xA5", nullptr, "\xC2\xA5"},  /* yen sign: no exact byte */
        {1252, "\xC3", nullptr, ""},             /* not UTF-8 */
        {1252, "\xED\xA0\x80", nullptr, ""},     /* a surrogate */
    };
    for (const Case &c : cases) {
        std::string bytes, unmappable;
        bool encoded = EncodeText(c.codePage, c.text, &bytes, &unmappable);
        EXPECT_EQ(encoded, c.bytes != nullptr) << c.codePage << " " << c.text;
        if (c.bytes) {
            EXPECT_EQ(bytes, c.bytes) << c.codePage;
            std::string back;
            EXPECT_TRUE(DecodeText(c.codePage, bytes, &back));
            EXPECT_EQ(back, c.text);
        } else {
            EXPECT_EQ(unmappable, c.unmappable) << c.codePage;
        }
    }
    EXPECT_FALSE(IsSupportedCodePage(65001));
}

TEST(BuilderCodePage, NamesAreStoredWithTheirUnicodePath)
{
    ZipArchive archive;
    archive.entries.push_back(FileEntry("plain.txt", "a"));
    archive.entries.push_back(FileEntry("Gr\xC3\xB6\xC3\x9F"
                                        "e.txt",
                                        "b"));
    archive.entries[1].flags = ZIP_FLAG_UTF8_BIT;
    StoreNamesInCodePage(archive, 1252);
    EXPECT_EQ(archive.entries[0].name, "plain.txt");
    EXPECT_TRUE(archive.entries[0].localExtra.empty());
    const ZipEntry &stored = archive.entries[1];
    EXPECT_EQ(stored.name, "Gr\xF6\xDF"
                           "e.txt");
    EXPECT_EQ(stored.flags & ZIP_FLAG_UTF8_BIT, 0);
    EXPECT_EQ(stored.localExtra, stored.centralExtra);
    /* read back by the ZIP rules, the field gives the UTF-8 name again */
    EXPECT_EQ(ZipNameInUtf8(0, stored.name, stored.centralExtra, Bytes()), "Gr\xC3\xB6\xC3\x9F"
                                                                           "e.txt");
    EXPECT_EQ(ZipNameInUtf8(0, "other", stored.centralExtra, Bytes()), "other"); /* stale */

    ZipArchive japanese;
    japanese.entries.push_back(FileEntry("\xE8\xA1\xA8.txt", "c")); /* 0x95 0x5C in 932 */
    EXPECT_THROW(StoreNamesInCodePage(japanese, 932), BuildError);
}

/* ---- descriptors, offsets and round trip ---- */

TEST(BuilderZip, DescriptorKeptOnlyOnEncryptedEntries)
{
    ZipArchive archive = TwoFileArchive();
    archive.entries[0].flags = ZIP_FLAG_DESCRIPTOR_BIT;
    archive.entries[1].flags = ZIP_FLAG_DESCRIPTOR_BIT | ZIP_FLAG_ENCRYPTED_BIT;
    NormaliseDescriptors(archive);
    EXPECT_EQ(archive.entries[0].flags, 0);
    EXPECT_EQ(archive.entries[1].flags, ZIP_FLAG_DESCRIPTOR_BIT | ZIP_FLAG_ENCRYPTED_BIT);

    uint64_t end = 0;
    Bytes zip = WriteZipArchive(archive, 0, &end);
    /* the first entry ends where the second's local header begins */
    uint64_t second = 30 + 5 + archive.entries[0].data.size();
    EXPECT_EQ(GetU32(zip, second, "test"), 0x04034b50u);
    uint64_t descriptor = second + 30 + 9 + archive.entries[1].data.size();
    EXPECT_EQ(GetU32(zip, descriptor, "test"), 0x08074b50u);
    EXPECT_EQ(GetU32(zip, descriptor + 4, "test"), archive.entries[1].crc32);
    EXPECT_EQ(GetU32(zip, descriptor + 16, "test"), 0x02014b50u);
}

TEST(BuilderZip, OffsetsCountFromTheBase)
{
    ZipArchive archive = TwoFileArchive();
    const uint64_t base = 0x9653;
    uint64_t end = 0;
    Bytes zip = WriteZipArchive(archive, base, &end);
    EXPECT_EQ(GetU32(zip, end, "test"), 0x06054b50u);
    uint32_t directory = GetU32(zip, end + 16, "test");
    uint64_t centralAt = directory - base;
    EXPECT_EQ(GetU32(zip, centralAt, "test"), 0x02014b50u);
    EXPECT_EQ(GetU32(zip, centralAt + 42, "test"), base); /* first local header */

    /* read back with the prefix in front: offsets already count it */
    Bytes file(base + zip.size(), 0);
    std::copy(zip.begin(), zip.end(), file.begin() + base);
    ZipArchive again = ReadZipArchive(file);
    ASSERT_EQ(again.entries.size(), 2u);
    EXPECT_EQ(again.entries[1].name, "dir/b.txt");
    EXPECT_EQ(again.entries[0].data, archive.entries[0].data);
}

TEST(BuilderZip, TotalSizeAddsUncompressedSizes)
{
    EXPECT_EQ(TotalUncompressedSize(TwoFileArchive()), 301u);
    ZipArchive huge = TwoFileArchive();
    huge.entries[0].uncompressedSize = 0xFFFFFFFFull;
    EXPECT_THROW(TotalUncompressedSize(huge), BuildError);
}

/* ---- encryption ---- */

TEST(BuilderCrypt, HeaderCarriesTheCheckByteAndIsRandom)
{
    Bytes plain = {1, 2, 3};
    Bytes a = EncryptData(plain, "pw", 0xAB);
    Bytes b = EncryptData(plain, "pw", 0xAB);
    EXPECT_EQ(a.size(), 15u);
    EXPECT_NE(a, b);
    EXPECT_TRUE(PasswordMatches(a, "pw", 0xAB));
    EXPECT_FALSE(PasswordMatches(a, "pw", 0xAC));
}

TEST(BuilderCrypt, CheckByteFollowsTheDescriptorBit)
{
    ZipEntry entry = FileEntry("x", "x");
    entry.crc32 = 0x12345678;
    entry.modTime = 0x9ABC;
    EXPECT_EQ(EntryCheckByte(entry), 0x12);
    entry.flags = ZIP_FLAG_DESCRIPTOR_BIT;
    EXPECT_EQ(EntryCheckByte(entry), 0x9A);
}

TEST(BuilderCrypt, EncryptArchiveLeavesFoldersAndChecksOldPasswords)
{
    for (EncryptionScheme scheme : {ENCRYPTION_ZIPCRYPTO, ENCRYPTION_AES256}) {
        SCOPED_TRACE(scheme);
        ZipArchive archive = TwoFileArchive();
        ZipEntry folder;
        folder.name = "dir/";
        archive.entries.push_back(folder);
        size_t plainSize = archive.entries[0].data.size();
        uint16_t plainMethod = archive.entries[0].method;
        EncryptArchive(archive, "pw", scheme);
        const ZipEntry &first = archive.entries[0];
        EXPECT_EQ(first.flags, ZIP_FLAG_ENCRYPTED_BIT);
        EXPECT_EQ(archive.entries[2].flags, 0);
        EXPECT_EQ(first.data.size(), plainSize + EncryptionOverhead(scheme));
        if (scheme == ENCRYPTION_ZIPCRYPTO) {
            EXPECT_TRUE(PasswordMatches(first.data, "pw", EntryCheckByte(first)));
        } else {
            AesExtraRecord aes;
            ASSERT_TRUE(AesExtraOf(first, &aes));
            EXPECT_EQ(first.method, ZIP_METHOD_AES);
            EXPECT_EQ(first.crc32, 0u);
            /* the record is packed: its fields are read by value */
            EXPECT_EQ(int(aes.version), int(AES_VERSION_NO_CRC));
            EXPECT_EQ(int(aes.strength), int(AES_STRENGTH_256));
            EXPECT_EQ(int(aes.method), int(plainMethod));
            EXPECT_TRUE(AesPasswordMatches(first.data, "pw"));
            EXPECT_FALSE(AesPasswordMatches(first.data, "pX"));
        }
        /* same password: left as they are */
        EXPECT_NO_THROW(EncryptArchive(archive, "pw", scheme));
        EXPECT_THROW(EncryptArchive(archive, "other", scheme), BuildError);
    }
    EXPECT_THROW(CheckPasswordLength(""), BuildError);
    EXPECT_THROW(CheckPasswordLength(std::string(PASSWORD_MAX + 1, 'p')), BuildError);
}

/* ---- DOS dates ---- */

TEST(BuilderFolder, DosDatesAreLocalAndClamped)
{
    /* TZ is process-wide: put it back for the other tests */
    const char *oldZone = getenv("TZ");
    std::string savedZone = oldZone ? oldZone : "";
    setenv("TZ", "UTC", 1);
    tzset();
    struct Case {
        time_t when;
        uint16_t date, time;
    } cases[] = {
        {0, 0x0021, 0x0000},            /* 1970: before DOS time, 1980-01-01 */
        {315532800, 0x0021, 0x0000},    /* 1980-01-01 00:00:00 */
        {1700000000, 0x576E, 0xB1AA},   /* 2023-11-14 22:13:20 */
        {4354819200LL, 0xFF9F, 0xBF7D}, /* 2108: clamped to 2107-12-31 23:59:58 */
    };
    for (const Case &c : cases) {
        uint16_t date = 0, time = 0;
        DosDateTime(c.when, date, time, false);
        EXPECT_EQ(date, c.date) << c.when;
        EXPECT_EQ(time, c.time) << c.when;
    }
    if (oldZone)
        setenv("TZ", savedZone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

/* SOURCE_DATE_EPOCH caps the dates and takes them in UTC, whatever the
   machine's zone; unset, a file keeps its own date in local time. */
TEST(BuilderFolder, SourceDateEpochCapsDatesInUtc)
{
    char pattern[] = "/tmp/sfx-epoch-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string root = pattern;
    for (const char *name : {"/old.txt", "/new.txt"})
        std::ofstream(root + name) << "text";
    struct timeval old[2] = {{1000000000, 0}, {1000000000, 0}}; /* 2001-09-09 01:46:40 UTC */
    ASSERT_EQ(utimes((root + "/old.txt").c_str(), old), 0);
    const char *oldZone = getenv("TZ");
    std::string savedZone = oldZone ? oldZone : "";
    setenv("TZ", "EST5", 1); /* UTC-5, no summer time */
    tzset();
    struct Case {
        const char *epoch; /* nullptr: unset */
        uint16_t newDate, newTime, oldDate, oldTime;
    } cases[] = {
        /* 2023-11-14 22:13:20 UTC caps the new file; the old one keeps its
           date, in UTC too */
        {"1700000000", 0x576E, 0xB1AA, 0x2B29, 0x0DD4},
        /* an epoch before both files: both get it */
        {"315532800", 0x0021, 0x0000, 0x0021, 0x0000},
    };
    for (const Case &c : cases) {
        setenv("SOURCE_DATE_EPOCH", c.epoch, 1);
        ZipArchive archive = PlanInputs({root}, ExcludePatterns()).archive;
        ASSERT_EQ(archive.entries.size(), 2u);
        EXPECT_EQ(archive.entries[0].name, "new.txt");
        EXPECT_EQ(archive.entries[0].modDate, c.newDate) << c.epoch;
        EXPECT_EQ(archive.entries[0].modTime, c.newTime) << c.epoch;
        EXPECT_EQ(archive.entries[1].modDate, c.oldDate) << c.epoch;
        EXPECT_EQ(archive.entries[1].modTime, c.oldTime) << c.epoch;
    }
    unsetenv("SOURCE_DATE_EPOCH");
    ZipArchive local = PlanInputs({root}, ExcludePatterns()).archive;
    EXPECT_EQ(local.entries[1].modDate, 0x2B28); /* 2001-09-08 20:46:40 in EST */
    EXPECT_EQ(local.entries[1].modTime, 0xA5D4);
    for (const char *bad : {"soon", "-1", "12x", "99999999999999999999"}) {
        setenv("SOURCE_DATE_EPOCH", bad, 1);
        try {
            PlanInputs({root}, ExcludePatterns());
            ADD_FAILURE() << bad;
        } catch (const BuildError &error) {
            EXPECT_EQ(error.kind, FAIL_OPTION) << bad;
        }
    }
    unsetenv("SOURCE_DATE_EPOCH");
    if (oldZone)
        setenv("TZ", savedZone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    for (const char *name : {"/old.txt", "/new.txt"})
        unlink((root + name).c_str());
    rmdir(root.c_str());
}

/* ---- PE and the whole file ---- */

/* Each pair is one name to Windows; the last ones stay two. Letters from
   every supported code page, and (names stored as UTF-8) from any script. */
TEST(BuilderNames, CaseFoldsAsWindowsCompares)
{
    struct Case {
        const char *one, *other;
        bool same;
    } cases[] = {
        {"Readme.TXT", "readme.txt", true},
        {"\u00c9t\u00e9", "\u00e9T\u00c9", true},             /* 1252 */
        {"\u00ff", "\u0178", true},                           /* 1252: y diaeresis */
        {"\u0141\u00f3d\u017a", "\u0142\u00d3D\u0179", true}, /* 1250 */
        {"\u0104\u010c\u0147", "\u0105\u010d\u0148", true},   /* 1250, both runs */
        {"\u042f\u0401\u0490", "\u044f\u0451\u0491", true},   /* 1251 */
        {"\u03a3\u0386\u038f", "\u03c2\u03ac\u03ce", true},   /* 1253 */
        {"\u00b5", "\u039c", true},                           /* 1253: micro sign, mu */
        {"\u011e\u015e", "\u011f\u015f", true},               /* 1254 */
        {"I", "\u0131", true},                                /* 1254: dotless i */
        {"\uff21\u2160", "\uff41\u2170", true},               /* 932: full width, Roman */
        {"\u0531\u0554", "\u0561\u0584", true},               /* Armenian */
        {"\u04d0\u01c4", "\u04d1\u01c6", true},               /* Cyrillic and Latin extended */
        {"\U00010400", "\U00010428", true},                   /* Deseret, beyond the BMP */
        {"\u00df", "SS", false},                              /* no single capital */
        {"\u0130", "i", false},                               /* dotted capital I */
        {"\u00d7", "\u00f7", false},                          /* not letters */
        {"a\xff", "A\xff", true},                             /* broken UTF-8 passes */
    };
    for (const Case &c : cases)
        EXPECT_EQ(FoldNameCase(c.one) == FoldNameCase(c.other), c.same) << c.one << " " << c.other;
}

TEST(BuilderPe, PayloadSectionFollowsTheLastOne)
{
    Bytes image = MinimalPe();
    PeLayout layout = ReadPeLayout(image);
    EXPECT_EQ(layout.sectionCount, 1);
    EXPECT_EQ(layout.nextVirtualAddress, 0x2000u);
    EXPECT_EQ(layout.entryPoint, 0x1010u);
    image.resize(0x400 + 0x123, 0x5A);
    AddPayloadSection(image, layout, 0x400, 0x123);
    EXPECT_EQ(image.size(), 0x600u);
    const uint32_t header = 0x58 + 224 + 40;
    EXPECT_EQ(std::string(image.begin() + header, image.begin() + header + 8), "_ombrex_");
    EXPECT_EQ(GetU32(image, header + 8, "t"), 0x123u);
    EXPECT_EQ(GetU32(image, header + 12, "t"), 0x2000u);
    EXPECT_EQ(GetU32(image, header + 16, "t"), 0x200u);
    EXPECT_EQ(GetU32(image, header + 20, "t"), 0x400u);
    EXPECT_EQ(GetU32(image, header + 36, "t"), 0xE2000040u);
    EXPECT_EQ(GetU16(image, 0x46, "t"), 2);
    EXPECT_EQ(GetU32(image, 0x58 + 56, "t"), 0x3000u); /* SizeOfImage */
    EXPECT_EQ(GetU32(image, 0x58 + 8, "t"), 0x400u);   /* SizeOfInitializedData */
}

TEST(BuilderPe, RefusesStubsWithoutRoom)
{
    Bytes crowded = MinimalPe();
    crowded[0x58 + 224 + 40] = 1; /* something lives in the free slot */
    EXPECT_THROW(ReadPeLayout(crowded), BuildError);
    Bytes tight = MinimalPe();
    SetU32(tight, 0x58 + 60, 0x58 + 224 + 40); /* SizeOfHeaders ends at the table */
    EXPECT_THROW(ReadPeLayout(tight), BuildError);
    Bytes notPe = MinimalPe();
    notPe[0x40] = 'X';
    EXPECT_THROW(ReadPeLayout(notPe), BuildError);
}

TEST(BuilderFile, BuiltFilePassesEveryCheck)
{
    for (uint32_t flags : {0u, uint32_t(SFXF_CRC_FROM_SECTIONS)}) {
        SfxSettings settings;
        settings.flags = flags;
        settings.infoText = "v1";
        Bytes file = BuildSfxFile(MinimalPe(), TwoFileArchive(), settings);
        SfxInspection report = InspectSfxFile(file);
        EXPECT_EQ(report.headerAt, 0x210u);
        /* the resource tree opens the payload section, the strings follow */
        PeDirectory resources = ReadDataDirectory(file, PE_RESOURCE_DIRECTORY);
        EXPECT_EQ(FileOffsetOfRva(file, resources.rva, resources.size), 0x400u);
        EXPECT_EQ(report.stringsStart, 0x400u + resources.size);
        EXPECT_EQ(report.archiveStart, report.stringsStart + 7); /* "\0\0\0\0v1\0" */
        EXPECT_EQ(report.totalSize, 301u);
        EXPECT_EQ(report.completeMark, 0xFFFF);
        EXPECT_EQ(report.flags, flags);
        EXPECT_EQ(GetU32(file, 0x210 + 44, "t"), 8u);
        EXPECT_EQ(report.stubCrcCheck, CHECK_PASSED);
        EXPECT_EQ(report.entryPointCheck, CHECK_PASSED);
        EXPECT_EQ(report.endRecordCheck, CHECK_PASSED);
        EXPECT_EQ(report.strings[4], "v1");
        EXPECT_EQ(file.size() % 0x200, 0u);

        /* one byte of the DOS header: outside the check only from the sections */
        file[0x20] ^= 1;
        EXPECT_EQ(InspectSfxFile(file).stubCrcCheck, flags ? CHECK_PASSED : CHECK_FAILED);
        /* one byte of the strings: inside it either way */
        file[report.stringsStart] ^= 1;
        EXPECT_EQ(InspectSfxFile(file).stubCrcCheck, CHECK_FAILED);
    }
}

/* ---- the resources ---- */

/* An .ico file of `count` bitmap images, image i `4 + i` bytes long after
   its 40-byte header. */
static Bytes SmallIcon(int count)
{
    Bytes ico;
    PutU16(ico, 0);
    PutU16(ico, 1);
    PutU16(ico, uint16_t(count));
    uint32_t offset = 6 + 16 * uint32_t(count);
    for (int i = 0; i < count; i++) {
        ico.insert(ico.end(), {uint8_t(16 << i), uint8_t(16 << i), 0, 0, 1, 0, 32, 0});
        PutU32(ico, 44 + uint32_t(i));
        PutU32(ico, offset);
        offset += 44 + uint32_t(i);
    }
    for (int i = 0; i < count; i++) {
        PutU32(ico, 40);
        ico.resize(ico.size() + 40 + uint32_t(i), uint8_t(i + 1));
    }
    return ico;
}

TEST(BuilderResources, BrandedTreeReadsBackFromTheFile)
{
    SfxSettings settings;
    settings.branding.icon = SmallIcon(3);
    Bytes file = BuildSfxFile(MinimalPe(), TwoFileArchive(), settings);
    std::vector<PeResource> resources = ReadPeResources(file);
    ASSERT_EQ(resources.size(), 5u); /* three images, the group, the version */
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(resources[size_t(i)].type, RT_ICON_TYPE);
        EXPECT_EQ(resources[size_t(i)].name, i + 1);
        EXPECT_EQ(resources[size_t(i)].data.size(), 44u + unsigned(i));
        EXPECT_EQ(resources[size_t(i)].data.back(), i + 1);
    }
    EXPECT_EQ(resources[3].type, RT_GROUP_ICON_TYPE);
    EXPECT_EQ(resources[3].data.size(), 6u + 3 * 14);
    EXPECT_EQ(resources[4].type, RT_VERSION_TYPE);
    EXPECT_EQ(InspectSfxFile(file).stubCrcCheck, CHECK_PASSED);
    /* the same list, in any order, gives the same tree */
    std::vector<PeResource> reversed(resources.rbegin(), resources.rend());
    EXPECT_EQ(WriteResourceTree(reversed, 0x1000), WriteResourceTree(resources, 0x1000));
    reversed.push_back(reversed.front());
    EXPECT_THROW(WriteResourceTree(reversed, 0x1000), BuildError);
}

TEST(BuilderResources, IconsAndVersionStringsRefused)
{
    Bytes cursor = SmallIcon(1);
    cursor[2] = 2;
    Bytes cut = SmallIcon(2);
    cut.pop_back();
    Bytes neither = SmallIcon(1);
    neither[22] = 41;
    const struct {
        Bytes ico;
        const char *reason;
    } icons[] = {
        {Bytes(5, 0), "no icon directory"},
        {cursor, "not of type 1"},
        {SmallIcon(0), "holds 0 images"},
        {cut, "image 2 lies outside the file"},
        {neither, "image 1 is neither a bitmap nor a PNG image"},
    };
    for (const auto &c : icons)
        EXPECT_NE(IconProblem(c.ico).find(c.reason), std::string::npos) << c.reason;
    EXPECT_EQ(IconProblem(SmallIcon(2)), "");

    const struct {
        const char *given;
        const char *reason; /* "" when taken */
    } strings[] = {
        {"FileVersion=1.2.3.4", ""},          {"FileVersion=7", ""},
        {"FileVersion=1.2.3.4.5", "a.b.c.d"}, {"FileVersion=1..2", "a.b.c.d"},
        {"FileVersion=65536", "a.b.c.d"},     {"ProductVersion=2.0 beta", ""},
        {"Comments=x", "unknown key"},        {"ProductName=", "has no value"},
        {"ProductName", "not KEY=VALUE"},
    };
    for (const auto &c : strings) {
        VersionStrings taken;
        std::string problem = AddVersionString(taken, c.given);
        EXPECT_NE(problem.find(c.reason), std::string::npos) << c.given << ": " << problem;
        EXPECT_EQ(taken.size(), *c.reason ? 0u : 1u) << c.given;
    }
    VersionStrings twice;
    EXPECT_EQ(AddVersionString(twice, "CompanyName=a"), "");
    EXPECT_EQ(AddVersionString(twice, "CompanyName=b"), "CompanyName is given twice");
}

/* ---- the streamed build ---- */

/* A tree with every kind of entry the writer handles apart: a folder, an
   empty file, small files packed whole, a large file that deflates (zlib
   in slices) and a large one that does not (streamed twice, then stored,
   which leaves the longer first attempt to cut off). */
std::string MakeStreamTree()
{
    char pattern[] = "/tmp/sfx-stream-XXXXXX";
    EXPECT_NE(mkdtemp(pattern), nullptr);
    std::string root = pattern;
    mkdir((root + "/sub").c_str(), 0755);
    std::ofstream(root + "/empty.txt");
    std::ofstream(root + "/sub/small.txt") << std::string(5000, 's') << "end";
    uint32_t seed = 12345;
    auto next = [&seed] { return uint8_t((seed = seed * 1103515245u + 12345u) >> 24); };
    std::string text, noise;
    for (size_t i = 0; text.size() < DEFLATE_WHOLE_MAX + 4096; i++)
        text += "line " + std::to_string(i * 7919 % 100003) + "\n";
    for (size_t i = 0; i < DEFLATE_WHOLE_MAX + 100000; i++)
        noise += char(next());
    std::ofstream(root + "/sub/large.txt") << text;
    std::ofstream(root + "/sub/noise.bin") << noise;
    std::ofstream(root + "/z.bin") << noise.substr(0, 70000);
    return root;
}

/* Packing without a password or a progress hook. */
PackingOptions Packing(int level, unsigned jobs)
{
    static const std::string none;
    return PackingOptions{none, level, jobs, SliceHook()};
}

/* One file's entry data in memory: whole up to DEFLATE_WHOLE_MAX, else
   streamed, as the streamed build makes it. */
void PackInMemory(ZipEntry &entry, const std::string &path, int level)
{
    if (entry.uncompressedSize <= DEFLATE_WHOLE_MAX &&
        PackFileWhole(entry, path, entry.uncompressedSize, level, SliceHook()))
        return;
    EntrySink sink;
    sink.put = [&entry](const uint8_t *piece, size_t size) {
        entry.data.insert(entry.data.end(), piece, piece + size);
    };
    sink.restart = [&entry] { entry.data.clear(); };
    StreamFileEntry(entry, path, level, "", ENCRYPTION_AES256, SliceHook(), sink);
}

/* The whole archive in memory, one entry after the other on one thread:
   what the streamed build must write, whatever its threads do. */
Bytes BuildInMemory(const std::string &input, int level)
{
    InputPlan plan = PlanInputs({input}, ExcludePatterns());
    CheckPlanForStub(plan, DEFAULT_CODE_PAGE);
    for (size_t i = 0; i < plan.archive.entries.size(); i++) {
        ZipEntry &entry = plan.archive.entries[i];
        if (!plan.sources[i].empty()) {
            PackInMemory(entry, plan.sources[i], level);
        } else if (i < plan.zipData.size()) {
            Bytes zip = ReadWholeFile(plan.zipInput);
            auto from = zip.begin() + std::ptrdiff_t(plan.zipData[i].at);
            entry.data.assign(from, from + std::ptrdiff_t(plan.zipData[i].size));
        }
    }
    FinishArchive(plan.archive, "");
    return BuildSfxFile(MinimalPe(), plan.archive, SfxSettings());
}

Bytes BuildStreamed(const std::string &input, int level, unsigned jobs, const std::string &output)
{
    InputPlan plan = PlanInputs({input}, ExcludePatterns());
    CheckPlanForStub(plan, DEFAULT_CODE_PAGE);
    uint64_t size =
        WriteStreamedSfx(MinimalPe(), plan, SfxSettings(), Packing(level, jobs), output);
    Bytes file = ReadWholeFile(output);
    EXPECT_EQ(file.size(), size);
    return file;
}

TEST(BuilderStreamed, SameBytesAsTheWholeArchiveAtEveryJobCount)
{
    std::string root = MakeStreamTree();
    std::string output = root + ".exe", again = root + "-again.exe";
    for (int level : {0, 1, 9}) {
        Bytes whole = BuildInMemory(root, level);
        for (unsigned jobs : {1u, 2u, 5u})
            EXPECT_TRUE(BuildStreamed(root, level, jobs, output) == whole)
                << "level " << level << ", " << jobs << " jobs";
        SfxInspection report = InspectSfxFile(whole);
        EXPECT_EQ(report.stubCrcCheck, CHECK_PASSED);
        EXPECT_EQ(report.endRecordCheck, CHECK_PASSED);
        /* the self-extractor as a ZIP input: its entries copied */
        EXPECT_TRUE(BuildStreamed(output, level, 2, again) == BuildInMemory(output, level))
            << "level " << level;
    }
    ZipArchive read = ReadZipArchive(ReadWholeFile(output));
    ASSERT_EQ(read.entries.size(), 6u); /* empty.txt sub/ large noise small z.bin */
    EXPECT_EQ(read.entries[2].name, "sub/large.txt");
    EXPECT_EQ(read.entries[2].method, ZIP_METHOD_DEFLATED);
    EXPECT_EQ(read.entries[3].name, "sub/noise.bin");
    EXPECT_EQ(read.entries[3].method, ZIP_METHOD_STORED);
    EXPECT_EQ(read.entries[3].uncompressedSize, DEFLATE_WHOLE_MAX + 100000);
    for (const char *name :
         {"/sub/small.txt", "/sub/large.txt", "/sub/noise.bin", "/sub", "/empty.txt", "/z.bin", ""})
        remove((root + name).c_str());
    remove(output.c_str());
    remove(again.c_str());
}

TEST(BuilderStreamed, FailureLeavesNoFile)
{
    std::string root = MakeStreamTree();
    std::string output = root + ".exe";
    /* a file that vanishes between the plan and the read */
    InputPlan plan = PlanInputs({root}, ExcludePatterns());
    CheckPlanForStub(plan, DEFAULT_CODE_PAGE);
    remove((root + "/sub/noise.bin").c_str());
    EXPECT_THROW(WriteStreamedSfx(MinimalPe(), plan, SfxSettings(), Packing(6, 2), output),
                 BuildError);
    std::vector<std::string> left = ListFolder("/tmp");
    std::string base = root.substr(5);
    for (const std::string &name : left)
        EXPECT_EQ(name.find(base + ".exe"), std::string::npos) << name;
    for (const char *name :
         {"/sub/small.txt", "/sub/large.txt", "/sub", "/empty.txt", "/z.bin", ""})
        remove((root + name).c_str());
}

TEST(BuilderFile, SizeBoundCoversFileAndImage)
{
    PeLayout layout = ReadPeLayout(MinimalPe()); /* file alignment 0x200, sections 0x1000 */
    const uint64_t payloadAt = 0x400;
    struct Case {
        uint64_t payloadSize;
        bool fits;
    } cases[] = {
        {0x1000, true},
        {SFX_FILE_SIZE_MAX - 0x2000, true},      /* the image ends exactly at the bound */
        {SFX_FILE_SIZE_MAX - 0x2000 + 1, false}, /* one more page of image */
        {SFX_FILE_SIZE_MAX, false},
    };
    for (const Case &c : cases) {
        std::string failure;
        try {
            CheckSfxSize(layout, payloadAt, c.payloadSize);
        } catch (const BuildError &error) {
            failure = error.what();
            EXPECT_EQ(error.kind, FAIL_UNSUPPORTED);
        }
        EXPECT_EQ(failure.empty(), c.fits) << c.payloadSize << ": " << failure;
    }
}

/* The geometry the rest of the tool asks for (a spanned set's first disk)
   is the file's as AssembleSfxFile makes it. */
TEST(BuilderFile, GeometryIsTheAssembledFiles)
{
    const Bytes stub = MinimalPe(); /* file alignment 0x200 */
    SfxPlan plan = PlanSfxFile(stub, SfxSettings());
    for (uint64_t archiveSize : {0, 1, 0x1FF, 0x200, 5000}) {
        Bytes file =
            AssembleSfxFile(stub, plan, Bytes(archiveSize, 7), SfxHeaderFields(), SfxSettings());
        EXPECT_EQ(SfxFileSize(plan, archiveSize), file.size()) << archiveSize;
        uint64_t room = SfxArchiveRoom(plan, file.size());
        EXPECT_GE(room, archiveSize);
        EXPECT_LT(room, archiveSize + 0x200);
        EXPECT_EQ(SfxFileSize(plan, room), file.size()) << archiveSize;
        EXPECT_EQ(SfxArchiveRoom(plan, file.size() + 0x1FF), room);
    }
    EXPECT_EQ(SfxArchiveRoom(plan, plan.payloadAt), 0u);
    EXPECT_EQ(SfxArchiveRoom(plan, 0), 0u);
}

TEST(BuilderFile, EncryptedEntriesSetThePasswordFlag)
{
    ZipArchive archive = TwoFileArchive();
    EncryptArchive(archive, "pw", ENCRYPTION_AES256);
    Bytes file = BuildSfxFile(MinimalPe(), archive, SfxSettings());
    EXPECT_EQ(InspectSfxFile(file).flags, uint32_t(SFXF_PASSWORD));
}

TEST(BuilderFile, NoHeaderIsAFailure)
{
    Bytes pe = MinimalPe();
    pe[0x210] = 'X';
    EXPECT_THROW(InspectSfxFile(pe), BuildError);
    EXPECT_THROW(BuildSfxFile(pe, TwoFileArchive(), SfxSettings()), BuildError);
}

/* ---- --exclude and the progress line ---- */

TEST(BuilderExclude, GlobsOnTheStoredPath)
{
    struct Case {
        const char *pattern, *path;
        bool excluded;
    } cases[] = {
        {"*.bak", "a.bak", true},
        {"*.bak", "deep/er/a.bak", true}, /* no "/": any level's own name */
        {"*.bak", "a.bak.txt", false},
        {".git", ".git/", true},            /* a folder ... */
        {".git", ".git/objects/ab", true},  /* ... takes its contents along */
        {"docs/*.tmp", "docs/a.tmp", true}, /* with "/": the whole path */
        {"docs/*.tmp", "x/docs/a.tmp", false},
        {"docs/*.tmp", "docs/sub/a.tmp", false}, /* "*" never crosses "/" */
        {"/build", "build/", true},              /* a leading "/" anchors */
        {"/build", "src/build/", false},
        {"cache/", "cache/", true}, /* a trailing "/": folders only */
        {"cache/", "cache", false},
        {"?.txt", "\xc3\xa4.txt", true}, /* "?" is one character, not one byte */
        {"[a-c]*", "beta", true},
        {"[!a-c]*", "beta", false},
        {"*\xc3\xa9*", "caf\xc3\xa9/menu", true},
        {"[ab", "[ab", true}, /* an unclosed set is plain text */
        {"*", "", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsExcluded({c.pattern}, c.path), c.excluded) << c.pattern << " on " << c.path;
    EXPECT_FALSE(IsExcluded({}, "anything"));
    EXPECT_TRUE(IsExcluded({"*.o", "*.bak"}, "x.bak"));
}

TEST(BuilderProgress, LineFitsTheTerminal)
{
    std::string name = "folder/" + std::string(100, 'n') + ".txt";
    std::string line = ProgressLine("packing", 5000000, 10000000, 2.0, name, 120);
    EXPECT_EQ(line.rfind("packing [##########..........]  50%  ", 0), 0u) << line;
    EXPECT_NE(line.find("5.0 MB of 10.0 MB  2.5 MB/s  0:02 left  ..."), std::string::npos) << line;
    EXPECT_EQ(line.size(), 119u); /* one column stays free */
    EXPECT_EQ(line.substr(line.size() - 8), "nnnn.txt");
    /* too narrow for a name: figures only, cut to fit */
    EXPECT_EQ(ProgressLine("testing", 0, 10, 0, "x", 30).size(), 29u);
    EXPECT_EQ(ProgressLine("testing", 10, 10, 0.5, "", 80),
              "testing [####################] 100%  0.0 MB of 0.0 MB");
}

} // namespace
