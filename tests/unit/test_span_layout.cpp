/*
 * test_span_layout.cpp -- the builder's spanned sets read back by the
 * stub's own walker: sets cut at every disk size over a range, each written
 * to folders, inserted disk by disk into drive A: of the host layer and
 * extracted by RunExtraction, with and without the first piece inside the
 * program. Also the disk sizes the builder accepts and what it refuses.
 */
#include "extract_fixture.h"
#include "platform/codepage.h"
#include "builder/deflate_encoder.h"
#include "extract/span.h"
#include "builder/folder_input.h"
#include "minimal_pe.h"
#include "span/span_layout.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace
{

using extract_test::ExtractTest;
using extract_test::ReadFile;
using extract_test::WriteFile;
namespace fs = std::filesystem;

const char PASSWORD[] = "span";

/* ---------------------------------------------------------------- sizes */

struct SizeCase {
    const char *text;
    uint64_t bytes, cluster; /* 0 bytes: refused */
};

const SizeCase SIZE_CASES[] = {
    {"1.44M", 1457664, 512},
    {"1.44m", 1457664, 512},
    {"720K", 730112, 1024},
    {"360K", 362496, 1024},
    {"1.2M", 1213952, 512},
    {"2.88M", 2931712, 1024},
    {"1457664", 1457664, 1},
    {"1440K", 1474560, 1},
    {"1.5M", 1572864, 1},
    {"0.5K", 512, 1},
    {"1024M", 1 << 30, 1},
    {"1025M", 0, 0},
    {"0", 0, 0},
    {"", 0, 0},
    {"1.5", 0, 0},
    {"12Q", 0, 0},
    {"2G", 0, 0},
    {"1.44MB", 0, 0},
    {"-1", 0, 0},
    {"1.K", 0, 0},
};

TEST(SpanSize, FloppyFormatsSuffixesAndBytes)
{
    for (const SizeCase &c : SIZE_CASES) {
        SpanSize size;
        std::string problem;
        bool accepted = ParseSpanSize(c.text, &size, &problem);
        EXPECT_EQ(accepted, c.bytes != 0) << '"' << c.text << "\" " << problem;
        if (accepted && c.bytes != 0) {
            EXPECT_EQ(size.bytes, c.bytes) << c.text;
            EXPECT_EQ(size.cluster, c.cluster) << c.text;
        }
    }
}

/* ---------------------------------------------------------------- sets */

Bytes Noise(size_t n, uint32_t seed)
{
    Bytes b(n);
    for (uint8_t &byte : b) {
        seed = seed * 1103515245u + 12345u;
        byte = uint8_t(seed >> 16);
    }
    return b;
}

/* Text that deflates to about a third. */
Bytes Words(size_t n, uint32_t seed)
{
    static const char *const WORDS[] = {"disk ", "label ", "walk ", "record ", "piece ",
                                        "stub ", "\n",     "set ",  "archive "};
    std::string text;
    while (text.size() < n) {
        seed = seed * 1103515245u + 12345u;
        text += WORDS[(seed >> 16) % 9];
    }
    text.resize(n);
    return Bytes(text.begin(), text.end());
}

::ZipEntry Entry(const std::string &name, const Bytes &plain)
{
    ::ZipEntry entry;
    entry.name = name;
    entry.modTime = 0x6000;
    entry.modDate = 0x5A21;
    CompressEntryData(entry, plain, DEFLATE_LEVEL_DEFAULT);
    return entry;
}

/* The traditional encryption behind a 12-byte header whose last byte is
   the one the stub checks: the time's high byte with a descriptor, else the
   CRC-32's. */
void Encrypt(::ZipEntry &entry, bool descriptor)
{
    uint8_t check = descriptor ? uint8_t(entry.modTime >> 8) : uint8_t(entry.crc32 >> 24);
    extract_test::ZipCrypto keys(PASSWORD);
    Bytes sealed = keys.Encrypt(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, check});
    PutBytes(sealed, keys.Encrypt(entry.data));
    entry.data = sealed;
    entry.flags |= ZIP_FLAG_ENCRYPTED_BIT | (descriptor ? ZIP_FLAG_DESCRIPTOR_BIT : 0);
}

struct Plain {
    std::string name;
    Bytes bytes;
};

/* A disk of a set with its files' bytes. */
struct DiskFile {
    std::string name;
    Bytes bytes;
};

struct Disk {
    std::string label;
    std::vector<DiskFile> files;
};

class SpanLayout : public ExtractTest
{
  protected:
    ZipArchive archive;
    std::vector<Plain> plain; /* what each file must hold afterwards */
    std::map<int, fs::path> disks;
    int prompts = 0;

    void SetUp() override
    {
        ExtractTest::SetUp();
        /* Over a thousand sets are written and extracted here: in memory,
           where the system has a memory file system. */
        char pattern[] = "/dev/shm/sfx-span-XXXXXX";
        if (fs::is_directory("/dev/shm") && mkdtemp(pattern)) {
            fs::remove_all(root);
            root = pattern;
            HostSetDrive('C', root.string());
        }
        Add("dir/", {}, false, false);
        Add("dir/words.txt", Words(6000, 1), false, false);
        Add("noise.bin", Noise(2500, 2), false, false);
        Add("secret.txt", Words(1500, 3), true, true); /* with a data descriptor */
        Add("secret.bin", Noise(1200, 4), true, false);
        Add("empty.txt", {}, false, false);
        Add("extra.txt", Words(10, 5), false, false);
        archive.entries.back().localExtra = Bytes(60, 0);
        SetU16(archive.entries.back().localExtra, 0, 0xCAFE);
        SetU16(archive.entries.back().localExtra, 2, 56);
        CheckArchiveForStub(archive, DEFAULT_CODE_PAGE);
    }

    void Add(const std::string &name, const Bytes &bytes, bool encrypt, bool descriptor)
    {
        archive.entries.push_back(Entry(name, bytes));
        if (encrypt)
            Encrypt(archive.entries.back(), descriptor);
        if (name.back() != '/')
            plain.push_back({name, bytes});
    }

    /* The set as the build cuts it from the archive written alone (as
       WriteStreamedZip writes it), each disk's file put together from its
       parts as WriteSpanDisks puts it. */
    std::vector<Disk> LayOut(uint64_t bytes, bool spanExe)
    {
        WrittenArchive written;
        Bytes flat = WriteZipArchive(archive, 0, &written.endRecordAt);
        for (const ::ZipEntry &entry : archive.entries) {
            uint64_t size = entry.data.size();
            written.entries.push_back({written.directoryAt, size});
            written.directoryAt +=
                LocalHeaderOf(entry, size).size() + size + DataTrailerOf(entry, size).size();
        }
        written.size = flat.size();
        std::vector<SpanDisk> set = LayOutSpanSet(MinimalPe(), archive, written, SfxSettings(),
                                                  SpanSize{bytes, 1}, spanExe, "SETUP");
        std::vector<Disk> made;
        for (const SpanDisk &disk : set) {
            made.push_back({disk.label, {}});
            for (const SpanFile &file : disk.files) {
                Bytes joined;
                for (const SpanPart &part : file.parts)
                    if (part.made.empty())
                        joined.insert(joined.end(), flat.begin() + std::ptrdiff_t(part.at),
                                      flat.begin() + std::ptrdiff_t(part.at + part.length));
                    else
                        PutBytes(joined, part.made);
                EXPECT_EQ(joined.size(), file.size) << file.name;
                made.back().files.push_back({file.name, joined});
            }
        }
        return made;
    }

    /* The user: inserts the disk each prompt asks for, then presses OK. */
    void InstallUser()
    {
        HostSetMessageBoxHandler([this](HWND, const char *text, const char *, UINT type) {
            int wanted = 0;
            if ((type & MB_TYPEMASK) != MB_OKCANCEL ||
                std::sscanf(text, "Please insert disk %d", &wanted) != 1 || !disks.count(wanted)) {
                ADD_FAILURE() << "unexpected box: " << text;
                return IDCANCEL;
            }
            prompts++;
            Insert(wanted);
            return IDOK;
        });
    }

    void Insert(int number)
    {
        HostSetDrive('A', disks[number].string(), SpanDiskLabel(number), DRIVE_REMOVABLE);
    }

    /* Writes the set below `folder`, puts disk 1 into A: and takes the
       header from its program, as start-up would. */
    void WriteSet(const std::vector<Disk> &set, const fs::path &folder)
    {
        fs::remove_all(folder);
        disks.clear();
        for (size_t i = 0; i < set.size(); i++) {
            fs::path disk = folder / ("disk" + std::to_string(i + 1));
            fs::create_directories(disk);
            for (const DiskFile &file : set[i].files)
                WriteFile(disk / file.name, file.bytes);
            disks[int(i + 1)] = disk;
        }
        const Bytes &program = set[0].files[0].bytes;
        const uint8_t marker[] = {'Q', 'Z', 'V', 1, 's', 'f', 'x', 2};
        auto at = std::search(program.begin(), program.end(), marker, marker + 8);
        ASSERT_NE(at, program.end());
        MemCopy(&SfxHeader, &*at, sizeof SfxHeader);
        Spanned = (SfxHeader.flags & SFXF_SPANNED) != 0;
        SpanExe = (SfxHeader.flags & SFXF_SPAN_EXE) != 0;
        Insert(1);
    }

    void ExpectExtracted()
    {
        for (const Plain &file : plain)
            EXPECT_EQ(ReadFile(Out(file.name)), file.bytes) << file.name;
    }
};

/* The smallest disk that takes this archive with the minimal stub. */
TEST_F(SpanLayout, EverySmallDiskSizeWalksWhole)
{
    lstrcpyA(ModulePath, "A:\\SETUP.EXE");
    PasswordText = (char *)PASSWORD;
    OverwriteAll = 1;
    InstallUser();
    const uint64_t RANGE = 400;
    for (bool spanExe : {false, true}) {
        uint64_t smallest = 1;
        while (smallest < 4096) {
            try {
                LayOut(smallest, spanExe);
                break;
            } catch (const BuildError &) {
                smallest++;
            }
        }
        ASSERT_LT(smallest, 4096u);
        for (uint64_t bytes = smallest; bytes < smallest + RANGE; bytes++) {
            SCOPED_TRACE((spanExe ? "SpanExe, " : "") + std::to_string(bytes) + " bytes");
            std::vector<Disk> set = LayOut(bytes, spanExe);
            for (const Disk &disk : set) {
                uint64_t used = 0;
                for (const DiskFile &file : disk.files)
                    used += file.bytes.size();
                ASSERT_LE(used, bytes);
            }
            WriteSet(set, root / "set");
            prompts = 0;
            ASSERT_EQ(Run(), 0) << LastBox();
            /* the first central entry ends the walk: the disks after the
               one that holds it are never asked for */
            const Bytes &lastFile = set.back().files.back().bytes;
            int directoryDisk = GetU16(lastFile, lastFile.size() - 22 + 6, "end record");
            ASSERT_EQ(prompts, directoryDisk);
            EXPECT_EQ(FilesUnzipped, int(plain.size()));
            ExpectExtracted();
            fs::remove_all(Out());
        }
    }
    PasswordText = nullptr;
}

TEST_F(SpanLayout, FirstDiskAndNamesAndLabels)
{
    std::vector<Disk> beside = LayOut(2500, false);
    ASSERT_GE(beside.size(), 3u);
    EXPECT_EQ(beside[0].files[0].name, "SETUP.EXE");
    EXPECT_EQ(beside[0].files[1].name, "SETUP.ZIP");
    const Bytes &zip1 = beside[0].files[1].bytes;
    EXPECT_EQ(Bytes(zip1.begin(), zip1.begin() + 4), (Bytes{'P', 'K', 7, 8}));
    EXPECT_EQ(beside[1].files.size(), 1u);
    EXPECT_EQ(beside[1].files[0].name, "SETUP.ZIP");
    EXPECT_EQ(beside[2].label, "PKBACK# 003");

    std::vector<Disk> inside = LayOut(2500, true);
    ASSERT_EQ(inside[0].files.size(), 1u);
    EXPECT_EQ(inside[0].files[0].name, "SETUP.EXE");
    EXPECT_EQ(inside[0].files[0].bytes.size() % 0x200, 0u); /* the section's file alignment */
    EXPECT_EQ(inside[1].files[0].name, "SETUP.EXE");
}

TEST_F(SpanLayout, RefusesWhatCannotWork)
{
    uint64_t smallest = 1;
    while (smallest < 4096) {
        try {
            LayOut(smallest, false);
            break;
        } catch (const BuildError &error) {
            EXPECT_EQ(error.kind, FAIL_OPTION);
            smallest++;
        }
    }
    try {
        LayOut(100, false);
        FAIL();
    } catch (const BuildError &error) {
        EXPECT_NE(std::string(error.what()).find("cannot hold the self-extractor"),
                  std::string::npos)
            << error.what();
    }
    /* a header no disk can take: longer than the smallest disk, whose first
       file holds the stub with its resources */
    archive.entries.back().localExtra.resize(8000, 0);
    SetU16(archive.entries.back().localExtra, 2, 7996);
    try {
        LayOut(smallest, false);
        FAIL();
    } catch (const BuildError &error) {
        EXPECT_NE(std::string(error.what()).find("local header (entry \"extra.txt\")"),
                  std::string::npos)
            << error.what();
    }
    archive.entries.back().localExtra.clear();
    archive.entries.push_back(Entry("huge.bin", Noise(4000000, 9)));
    try {
        LayOut(smallest, false);
        FAIL();
    } catch (const BuildError &error) {
        EXPECT_NE(std::string(error.what()).find("more than 999 disks"), std::string::npos)
            << error.what();
    }
}

} // namespace
