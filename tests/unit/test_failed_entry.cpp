/*
 * test_failed_entry.cpp -- what an entry that fails leaves behind, with
 * every way an entry can fail once its output is due (a wrong password
 * that passes the check byte, a bad CRC-32, a method the program cannot
 * decode, data cut short, the user's abort) against a new name and against
 * an existing file being replaced: the old file keeps its bytes, no part of
 * the new one and no temporary file is left, and the files finished before
 * it stay. Also how a good replacement takes the old file's name on NT and
 * on the 95 family, whose MoveFileExA does nothing.
 */
#include "extract_fixture.h"

#include <algorithm>
#include <set>
#include <sys/stat.h>

namespace extract_test
{
namespace
{

const char OldBytes[] = "the file that was there before";
const DWORD VersionNt = 0x0A280105; /* NT 5.1 */
const DWORD Version95 = 0xC0000A04; /* Windows 98: bit 31 set, 4.10 */

class FailedEntry : public ExtractTest
{
  protected:
    /* The names in the destination folder. */
    std::set<std::string> Listing() const
    {
        std::set<std::string> names;
        for (const auto &entry : fs::directory_iterator(Out()))
            names.insert(entry.path().filename().string());
        return names;
    }
};

Bytes Pattern(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)((i * 7 + i / 251) & 0xFF);
    return b;
}

/* A password other than `right` that passes the check byte of `entry`
   (encrypted with `right` by BuildZip, CRC-32 as the check): the twelfth
   byte of the encryption header decrypts to the CRC's high byte. */
std::string PasswordPassingTheCheck(const ZipEntry &entry, const std::string &right)
{
    uint8_t check = (uint8_t)(Crc(entry.data) >> 24);
    Bytes header = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, check};
    Bytes sealed = ZipCrypto(right).Encrypt(header);
    for (int n = 0; n < 100000; n++) {
        std::string candidate = "wrong" + std::to_string(n);
        ZipCrypto keys(candidate);
        uint8_t plain = 0;
        for (uint8_t byte : sealed) {
            plain = byte ^ keys.Stream();
            keys.Update(plain);
        }
        if (plain == check)
            return candidate;
    }
    return "";
}

enum FailureKind { WRONG_PASSWORD, BAD_CRC, METHOD_12, CUT_DATA, USER_ABORT };
enum Target { NEW_NAME, OVERWRITE_ALL, ANSWERED_YES };

/* The user's abort, as the pump hands it over, while t.bin is written. */
void AbortWhileWritingTarget()
{
    if (std::string(CurrentFileName).find("t.bin") != std::string::npos)
        UnwindToAbortPoint(ABORT_FAILED);
}

TEST_F(FailedEntry, LeavesNothingAndKeepsTheFileItWasToReplace)
{
    const struct {
        FailureKind kind;
        const char *name;
    } kinds[] = {
        {WRONG_PASSWORD, "wrong password passing the check byte"},
        {BAD_CRC, "bad CRC"},
        {METHOD_12, "method 12"},
        {CUT_DATA, "data cut short"},
        {USER_ABORT, "the user's abort"},
    };
    const struct {
        Target target;
        const char *name;
    } targets[] = {
        {NEW_NAME, "new name"},
        {OVERWRITE_ALL, "existing file, overwrite all"},
        {ANSWERED_YES, "existing file, Yes to the question"},
    };
    ZipEntry first{"first.txt", BytesOf("finished before")};
    for (const auto &kind : kinds) {
        for (const auto &target : targets) {
            std::string name = std::string(kind.name) + ", " + target.name;
            HostReset();
            HostSetDrive('C', root.string());
            fs::remove_all(Out());
            fs::create_directories(Out());
            ZipEntry t{"t.bin", Pattern(9000)}; /* several blocks reach the file */
            t.method = 8;
            std::string password;
            switch (kind.kind) {
            case WRONG_PASSWORD:
                t.password = "secret";
                password = PasswordPassingTheCheck(t, "secret");
                ASSERT_FALSE(password.empty());
                break;
            case BAD_CRC:
                t.crcOverride = Crc(t.data) ^ 1;
                break;
            case METHOD_12:
                t.method = 12;
                break;
            case CUT_DATA:
                t.method = 0;
                break;
            case USER_ABORT:
                HostSetPumpHook(AbortWhileWritingTarget);
                break;
            }
            Bytes zip = BuildZip({first, t});
            if (kind.kind == CUT_DATA) /* first entry, t's header and name, 5000 bytes */
                zip.resize(30 + first.name.size() + first.data.size() + 30 + 5 + 5000);
            UseArchive(zip);
            PasswordText = password.empty() ? nullptr : const_cast<char *>(password.c_str());
            if (target.target != NEW_NAME)
                WriteFile(Out("t.bin"), BytesOf(OldBytes));
            OverwriteAll = target.target == OVERWRITE_ALL;
            if (target.target == ANSWERED_YES)
                HostScriptMessageBoxes({IDYES});

            EXPECT_EQ(Run(), ABORT_FAILED) << name;
            std::set<std::string> expected = {"first.txt"};
            if (target.target != NEW_NAME) {
                expected.insert("t.bin");
                EXPECT_EQ(Text(ReadFile(Out("t.bin"))), OldBytes) << name;
            }
            EXPECT_EQ(Listing(), expected) << name << ": " << LastBox();
            EXPECT_EQ(ReadFile(Out("first.txt")), first.data) << name;
            EXPECT_EQ(FilesUnzipped, 1) << name;
            EXPECT_EQ(OutputFile, 0) << name;
            if (kind.kind == METHOD_12) {
                EXPECT_EQ(LastBox(), CatalogueText(MSG_BAD_METHOD)) << name;
                EXPECT_EQ(HostCallCount("CreateFileA"), 1) << name << ": refused before opening";
                EXPECT_EQ(HostCallCount("GetTempFileNameA"), 0) << name;
            }
        }
    }
}

TEST_F(FailedEntry, GoodReplacementTakesTheOldName)
{
    const struct {
        DWORD version;
        const char *name;
        int moveEx, deletes, moves; /* the calls that put it in place */
    } cases[] = {
        {VersionNt, "NT", 1, 0, 0},
        /* the old file aside, the new one in, the old one deleted */
        {Version95, "95 family", 0, 1, 2},
    };
    ZipEntry t{"t.bin", Pattern(9000)};
    t.method = 8;
    for (const auto &c : cases) {
        HostReset();
        HostSetDrive('C', root.string());
        HostSetVersion(c.version);
        fs::remove_all(Out());
        fs::create_directories(Out());
        WriteFile(Out("t.bin"), BytesOf(OldBytes));
        UseArchive(BuildZip({t}));
        OverwriteAll = 1;
        ASSERT_EQ(Run(), 0) << c.name << ": " << LastBox();
        EXPECT_EQ(ReadFile(Out("t.bin")), t.data) << c.name;
        EXPECT_EQ(Listing(), std::set<std::string>{"t.bin"}) << c.name;
        EXPECT_EQ(FilesUnzipped, 1) << c.name;
        struct stat st;
        ASSERT_EQ(stat(Out("t.bin").c_str(), &st), 0);
        struct tm local;
        localtime_r(&st.st_mtime, &local);
        EXPECT_EQ(local.tm_year + 1900, 2025) << c.name << ": dated before the rename";
        EXPECT_EQ(local.tm_hour, 12) << c.name;
        EXPECT_EQ(HostCallCount("CreateFileA"), 1) << c.name;
        EXPECT_EQ(HostCallCount("FlushFileBuffers"), 1) << c.name << ": on the disk before";
        if (c.moveEx) {
            EXPECT_EQ(HostLastMoveFlags(),
                      (DWORD)(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
                << c.name << ": written through";
        }
        EXPECT_EQ(HostCallCount("MoveFileExA"), c.moveEx) << c.name;
        EXPECT_EQ(HostCallCount("DeleteFileA"), c.deletes) << c.name;
        EXPECT_EQ(HostCallCount("MoveFileA"), c.moves) << c.name;
    }
}

/* A folder entry whose folder exists as a file: nothing later would fail,
   so the folder itself is reported, as one that cannot be made. */
TEST_F(FailedEntry, FolderEntryNamingAFileIsAFolderThatCannotBeMade)
{
    fs::create_directories(Out());
    WriteFile(Out("sub"), BytesOf("a file"));
    UseArchive(BuildZip({ZipEntry{"sub/", {}}, ZipEntry{"after.txt", BytesOf("x")}}));
    EXPECT_EQ(Run(), ABORT_FAILED);
    EXPECT_EQ(LastBox(), "Could not create \"C:\\out\\sub\" - unzip operation cancelled.");
    EXPECT_EQ(Text(ReadFile(Out("sub"))), "a file");
    EXPECT_FALSE(fs::exists(Out("after.txt")));
}

/* The 95 family replaces by moving the old file aside, the new one in,
   and deleting the old one last: when the new one cannot be moved in, the
   old one goes back, and nothing is lost. */
TEST_F(FailedEntry, NinetyFiveFamilyKeepsTheOldFileWhenTheNewOneCannotMoveIn)
{
    HostSetVersion(Version95);
    fs::create_directories(Out());
    WriteFile(Out("t.bin"), BytesOf(OldBytes));
    UseArchive(BuildZip({ZipEntry{"t.bin", Pattern(3000)}}));
    OverwriteAll = 1;
    HostFailNextMoveOnto("C:\\out\\t.bin");
    EXPECT_EQ(Run(), ABORT_FAILED);
    EXPECT_EQ(ExitCode, SFX_EXIT_WRITE);
    EXPECT_EQ(Text(ReadFile(Out("t.bin"))), OldBytes);
    EXPECT_EQ(Listing(), std::set<std::string>{"t.bin"});
}

/* A file in a folder too deep for GetTempFileName's 14 characters of room
   is replaced all the same: the temporary name is the program's own. */
TEST_F(FailedEntry, ReplacesAFileInADeepFolder)
{
    /* "C:\\" + 244 characters of folders + "\\t.bin": 253 in all, the
       folder one past the 246 that GetTempFileName takes. */
    std::string deep = "out";
    while (deep.size() < 244)
        deep += "/" + std::string(49, 'd');
    deep.resize(244);
    fs::create_directories(root / deep);
    WriteFile(root / deep / "t.bin", BytesOf(OldBytes));
    std::string windowsFolder = "C:\\" + deep;
    std::replace(windowsFolder.begin(), windowsFolder.end(), '/', '\\');
    ASSERT_EQ(windowsFolder.size() + 1 + 5, 253u);
    ZipEntry t{"t.bin", Pattern(3000)};
    UseArchive(BuildZip({t}));
    lstrcpyA(DestFolder, windowsFolder.c_str());
    OverwriteAll = 1;
    ASSERT_EQ(Run(), 0) << LastBox();
    EXPECT_EQ(ReadFile(root / deep / "t.bin"), t.data);
    EXPECT_EQ(std::distance(fs::directory_iterator(root / deep), {}), 1);
}

/* A file that appears under the entry's name after the program looked and
   before it creates the file is never truncated: it becomes the overwrite
   question, and No keeps it (and counts it as kept). */
TEST_F(FailedEntry, AFileThatAppearsBeforeTheCreateIsAskedAbout)
{
    for (int answer : {IDNO, IDYES}) {
        HostReset();
        HostSetDrive('C', root.string());
        fs::remove_all(Out());
        fs::create_directories(Out());
        UseArchive(BuildZip({ZipEntry{"t.bin", Pattern(3000)}}));
        HostSetCallHook([this](const char *name) {
            if ((std::string(name) == "CreateFileA" || std::string(name) == "_lcreat") &&
                !fs::exists(Out("t.bin")))
                WriteFile(Out("t.bin"), BytesOf(OldBytes));
        });
        HostScriptMessageBoxes({answer});
        FilesKept = 0;
        ASSERT_EQ(Run(), 0) << LastBox();
        HostSetCallHook(nullptr);
        ASSERT_EQ(HostMessageBoxLog().size(), 1u) << answer;
        EXPECT_NE(HostMessageBoxLog()[0].text.find("t.bin"), std::string::npos);
        EXPECT_EQ(ReadFile(Out("t.bin")), answer == IDNO ? BytesOf(OldBytes) : Pattern(3000));
        EXPECT_EQ(FilesKept, answer == IDNO ? 1 : 0);
        EXPECT_EQ(Listing(), std::set<std::string>{"t.bin"});
    }
}

} // namespace
} // namespace extract_test
