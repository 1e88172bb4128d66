/*
 * test_host.cpp -- the host Win32 layer keeps the Windows meanings that the
 * stub's code relies on: path and drive mapping, the handle file calls with
 * injected write failures, DOS times through to the file's mtime, wsprintfA,
 * double-byte stepping, scripted message boxes, memory and dialogs.
 */
#include "host_control.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

namespace
{

/* Every test starts from default settings and gets its own scratch folder. */
class HostTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        HostReset();
        char pattern[] = "/tmp/sfx-host-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override
    {
        HostReset();
        std::filesystem::remove_all(folder);
    }
    void WriteHostFile(const std::string &name, const std::string &bytes)
    {
        std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
    }
    std::string ReadHostFile(const std::string &name)
    {
        std::ifstream in(folder + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string folder;
};

/* ---------------------------------------------------------------- paths */

TEST_F(HostTest, MapsWindowsPathsToHostPaths)
{
    HostSetDrive('Q', folder + "/", "DATA");
    struct Case {
        const char *windows;
        bool mapped;
        std::string host;
    } cases[] = {
        {"a\\b.txt", true, "a/b.txt"},
        {"\\abs\\dir\\f", true, "/abs/dir/f"},
        {"/already/unix", true, "/already/unix"},
        {"Q:", true, folder},
        {"Q:\\", true, folder},
        {"q:\\Sub\\File.TXT", true, folder + "/Sub/File.TXT"},
        {"Q:name", true, folder + "/name"},
        {"Q:/mixed\\seps", true, folder + "/mixed/seps"},
        {"Z:\\nowhere", false, ""},
        {"\\\\server\\share\\f", false, ""},
    };
    for (const Case &c : cases) {
        std::string host;
        EXPECT_EQ(MapHostPath(c.windows, &host), c.mapped) << c.windows;
        if (c.mapped) {
            EXPECT_EQ(host, c.host) << c.windows;
        }
    }
}

TEST_F(HostTest, HandsBackWindowsPaths)
{
    HostSetDrive('Q', folder);
    HostSetDrive('R', folder + "/inner");
    EXPECT_EQ(WindowsPathOf(folder), "Q:\\");
    EXPECT_EQ(WindowsPathOf(folder + "/a/b"), "Q:\\a\\b");
    EXPECT_EQ(WindowsPathOf(folder + "/inner/c"), "R:\\c");       /* the longest folder wins */
    EXPECT_EQ(WindowsPathOf(folder + "x/y").substr(0, 2), "\\t"); /* a sibling, not inside */
    EXPECT_EQ(WindowsPathOf("/usr/bin"), "\\usr\\bin");
}

/* A root folder set for the current drive's root takes the paths that
   begin with one separator, both ways; "/" is the default. */
TEST_F(HostTest, MapsTheRootToAFolder)
{
    HostSetRootFolder(folder + "/");
    std::string host;
    ASSERT_TRUE(MapHostPath("\\abs\\f", &host));
    EXPECT_EQ(host, folder + "/abs/f");
    ASSERT_TRUE(MapHostPath("\\", &host));
    EXPECT_EQ(host, folder + "/");
    ASSERT_TRUE(MapHostPath("rel\\f", &host));
    EXPECT_EQ(host, "rel/f");
    EXPECT_FALSE(MapHostPath("\\\\server\\share", &host));
    EXPECT_EQ(WindowsPathOf(folder + "/abs/f"), "\\abs\\f");
    EXPECT_EQ(WindowsPathOf(folder), "\\");
    HostReset();
    ASSERT_TRUE(MapHostPath("\\abs\\f", &host));
    EXPECT_EQ(host, "/abs/f");
}

TEST_F(HostTest, ReportsDriveTypesAndLabels)
{
    HostSetDrive('A', folder, "PKBACK# 001", DRIVE_REMOVABLE);
    HostSetDrive('B', "", "", DRIVE_REMOVABLE); /* no disk in the drive */
    HostSetDrive('C', folder);
    struct Case {
        const char *root;
        UINT type;
        BOOL hasLabel;
        const char *label;
    } cases[] = {
        {"A:\\", DRIVE_REMOVABLE, TRUE, "PKBACK# 001"},
        {"a:", DRIVE_REMOVABLE, TRUE, "PKBACK# 001"},
        {"B:\\", DRIVE_REMOVABLE, FALSE, ""},
        {"C:\\", DRIVE_FIXED, TRUE, ""},
        {"Q:\\", DRIVE_NO_ROOT_DIR, FALSE, ""},
        {"A:\\sub", DRIVE_NO_ROOT_DIR, FALSE, ""}, /* not a root */
    };
    for (const Case &c : cases) {
        EXPECT_EQ(GetDriveTypeA(c.root), c.type) << c.root;
        char label[32] = "untouched";
        BOOL read = GetVolumeInformationA(c.root, label, sizeof label, nullptr, nullptr, nullptr,
                                          nullptr, 0);
        EXPECT_EQ(read, c.hasLabel) << c.root;
        if (read) {
            EXPECT_STREQ(label, c.label) << c.root;
        }
    }
    HostSetDrive('A', folder, "PKBACK# 002", DRIVE_REMOVABLE); /* the user swaps disks */
    char label[32];
    ASSERT_TRUE(
        GetVolumeInformationA("A:", label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_STREQ(label, "PKBACK# 002");
}

TEST_F(HostTest, FindsNamesAndMakesFolders)
{
    HostSetDrive('D', folder);
    WriteHostFile("Setup.exe", "MZ");
    WriteHostFile("a.txt", "1");
    ASSERT_TRUE(CreateDirectoryA("D:\\Sub", nullptr));
    EXPECT_FALSE(CreateDirectoryA("D:\\Sub", nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateDirectoryA("D:\\missing\\deeper", nullptr));

    struct Case {
        const char *path;
        bool found;
        const char *name;
        DWORD directoryBit;
    } cases[] = {
        {"D:\\Setup.exe", true, "Setup.exe", 0},
        {"D:\\Sub", true, "Sub", FILE_ATTRIBUTE_DIRECTORY},
        {"D:\\Sub\\", false, "", 0}, /* a trailing separator finds nothing */
        {"D:\\setup.exe", false, "", 0},
        {"D:\\*.txt", true, "a.txt", 0},
        {"D:\\S?tup.*", true, "Setup.exe", 0},
        {"D:\\*.zip", false, "", 0},
        {"E:\\Setup.exe", false, "", 0},
    };
    for (const Case &c : cases) {
        WIN32_FIND_DATAA data;
        HANDLE find = FindFirstFileA(c.path, &data);
        EXPECT_EQ(find != INVALID_HANDLE_VALUE, c.found) << c.path;
        if (find == INVALID_HANDLE_VALUE)
            continue;
        EXPECT_STREQ(data.cFileName, c.name) << c.path;
        EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, c.directoryBit) << c.path;
        EXPECT_FALSE(FindNextFileA(find, &data)) << c.path;
        EXPECT_TRUE(FindClose(find));
    }
}

/* ----------------------------------------------------------- file calls */

TEST_F(HostTest, HandleFileCallsKeepWindowsMeanings)
{
    HostSetDrive('D', folder);
    WriteHostFile("old.bin", "previous contents");
    HFILE file = _lcreat("D:\\old.bin", 0);
    ASSERT_NE(file, HFILE_ERROR);
    EXPECT_GE(file, 3);                     /* 0 stays free to mean "no file" */
    EXPECT_EQ(ReadHostFile("old.bin"), ""); /* truncated */
    EXPECT_EQ(_lwrite(file, "hello", 5), 5u);
    EXPECT_EQ(_llseek(file, 0, FILE_BEGIN), 0);
    char buffer[16] = {};
    EXPECT_EQ(_lread(file, buffer, sizeof buffer), 5u); /* short: the end came first */
    EXPECT_STREQ(buffer, "hello");
    EXPECT_EQ(_llseek(file, 100, FILE_BEGIN), 100); /* past the end is no error */
    EXPECT_EQ(_lread(file, buffer, 4), 0u);
    EXPECT_EQ(_llseek(file, -3, FILE_END), 2);
    EXPECT_EQ(_llseek(file, -1, FILE_BEGIN), -1);
    EXPECT_EQ(_llseek(file, 0, FILE_CURRENT), 2);
    EXPECT_EQ(_lwrite(file, "", 0), 0u); /* cuts the file at the position */
    EXPECT_EQ(_lclose(file), 0);
    EXPECT_EQ(ReadHostFile("old.bin"), "he");

    file = _lopen("D:\\old.bin", OF_READ | OF_SHARE_DENY_WRITE);
    ASSERT_NE(file, HFILE_ERROR);
    EXPECT_EQ(_lread(file, buffer, 2), 2u);
    EXPECT_EQ(_lwrite(file, "x", 1), (UINT)HFILE_ERROR); /* opened for reading */
    EXPECT_EQ(_lclose(file), 0);

    EXPECT_EQ(_lopen("D:\\missing.bin", OF_READ), HFILE_ERROR);
    EXPECT_EQ(_lopen("D:\\", OF_READ), HFILE_ERROR); /* a folder is no file */
    EXPECT_EQ(_lopen("Z:\\old.bin", OF_READ), HFILE_ERROR);
    EXPECT_EQ(_lcreat("D:\\no\\such\\folder.bin", 0), HFILE_ERROR);
    EXPECT_EQ(_lclose(0), HFILE_ERROR);
}

TEST_F(HostTest, InjectedWriteFailures)
{
    HostSetDrive('D', folder);
    struct Case {
        HostWriteFailure how;
        UINT secondWrite; /* the write of 4 bytes that crosses a budget of 10 */
        const char *contents;
    } cases[] = {
        {HostWriteFailure::Error, (UINT)HFILE_ERROR, "12345678"},
        {HostWriteFailure::Short, 2u, "12345678ab"},
    };
    for (const Case &c : cases) {
        HFILE file = _lcreat("D:\\out.bin", 0);
        ASSERT_NE(file, HFILE_ERROR);
        HostFailWriteAfter(10, c.how);
        EXPECT_EQ(_lwrite(file, "12345678", 8), 8u);
        EXPECT_EQ(_lwrite(file, "abcd", 4), c.secondWrite);
        EXPECT_EQ(_lwrite(file, "z", 1), (UINT)HFILE_ERROR); /* the disk stays full */
        _lclose(file);
        EXPECT_EQ(ReadHostFile("out.bin"), c.contents);
        HostFailWriteAfter(-1);
    }
}

/* Reads, writes, seeks and cuts of every size on one handle, against a
   model of the file: what the layer reads ahead or gathers never shows. */
TEST_F(HostTest, BufferedFileCallsMatchAModelOfTheFile)
{
    HostSetDrive('D', folder);
    HFILE file = _lcreat("D:\\model.bin", 0);
    ASSERT_NE(file, HFILE_ERROR);
    std::string model;
    size_t position = 0;
    unsigned seed = 12345;
    auto next = [&seed](unsigned range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % range;
    };
    const unsigned sizes[] = {1, 4, 26, 2048, 5000, 262143, 262144, 600000};
    std::vector<char> buffer(600000);
    for (int step = 0; step < 400; step++) {
        unsigned size = sizes[next(8)];
        switch (next(5)) {
        case 0: { /* write */
            for (unsigned i = 0; i < size; i++)
                buffer[i] = (char)('a' + next(26));
            ASSERT_EQ(_lwrite(file, buffer.data(), size), size) << step;
            if (model.size() < position + size)
                model.resize(position + size);
            model.replace(position, size, buffer.data(), size);
            position += size;
            break;
        }
        case 1: { /* read */
            UINT got = _lread(file, buffer.data(), size);
            size_t expected =
                position < model.size() ? std::min<size_t>(size, model.size() - position) : 0;
            ASSERT_EQ(got, expected) << step;
            ASSERT_EQ(std::string(buffer.data(), got), model.substr(position, got)) << step;
            position += got;
            break;
        }
        case 2: { /* seek */
            int origin = (int)next(3);
            long base = origin == FILE_BEGIN     ? 0
                        : origin == FILE_CURRENT ? (long)position
                                                 : (long)model.size();
            long target = (long)next((unsigned)model.size() + 3000);
            ASSERT_EQ(_llseek(file, (LONG)(target - base), origin), (LONG)target) << step;
            position = (size_t)target;
            break;
        }
        case 3: /* cut at the position */
            if (next(4) == 0) {
                ASSERT_EQ(_lwrite(file, "", 0), 0u) << step;
                model.resize(position);
            }
            break;
        default: /* the file's size as another handle sees it */
            if (next(4) == 0) {
                FILETIME now = {0x12345678, 0x01D00000};
                ASSERT_TRUE(SetFileTime((HANDLE)(INT_PTR)file, nullptr, nullptr, &now));
                ASSERT_EQ(ReadHostFile("model.bin"), model) << step;
            }
            break;
        }
        if (position > model.size() && step % 7 == 0) {
            /* a write past the end fills the gap with zeroes */
            model.resize(position, '\0');
            ASSERT_EQ(_lwrite(file, "z", 1), 1u);
            model += 'z';
            position++;
        }
    }
    ASSERT_EQ(_lclose(file), 0);
    EXPECT_EQ(ReadHostFile("model.bin"), model);
}

/* A gathered write that fails when the file is finished is told to the
   hook, once, by the call that found it out. */
HFILE LateFailure = 0;
int LateFailures = 0;
void NoteLateFailure(HFILE file)
{
    LateFailure = file;
    LateFailures++;
}

TEST_F(HostTest, LateWriteFailuresReachTheHook)
{
    HostSetDrive('D', folder);
    HostSetLateWriteFailureHook(NoteLateFailure);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*savedSignal)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = {4096, saved.rlim_max};
    HFILE file = _lcreat("D:\\big.bin", 0);
    ASSERT_NE(file, HFILE_ERROR);
    std::string block(2048, 'x');
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    for (int i = 0; i < 4; i++) /* 8 KiB: gathered, accepted */
        EXPECT_EQ(_lwrite(file, block.data(), 2048), 2048u);
    FILETIME now = {0x12345678, 0x01D00000};
    EXPECT_FALSE(SetFileTime((HANDLE)(INT_PTR)file, nullptr, nullptr, &now));
    EXPECT_EQ(LateFailures, 1);
    EXPECT_EQ(LateFailure, file);
    EXPECT_EQ(_lclose(file), 0); /* nothing left to write */
    EXPECT_EQ(LateFailures, 1);

    file = _lcreat("D:\\big2.bin", 0);
    EXPECT_EQ(_lwrite(file, block.data(), 2048), 2048u);
    EXPECT_EQ(_lwrite(file, block.data(), 2048), 2048u);
    EXPECT_EQ(_lwrite(file, block.data(), 2048), 2048u);
    EXPECT_EQ(_lclose(file), HFILE_ERROR);
    EXPECT_EQ(LateFailures, 2);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    signal(SIGXFSZ, savedSignal);
}

/* ---------------------------------------------------------------- times */

/* DOS date and time taken as local time end up as the file's mtime, the
   same instant mktime gives for those fields. The zone has summer time, so
   both halves of the year are covered. */
TEST_F(HostTest, DosTimesReachTheFileAsLocalTime)
{
    const char *savedZone = getenv("TZ");
    std::string saved = savedZone ? savedZone : "";
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    HostSetDrive('D', folder);
    struct Case {
        int year, month, day, hour, minute, second;
    } cases[] = {
        {1980, 1, 1, 0, 0, 0},      {2000, 2, 29, 12, 34, 56},  {2023, 7, 15, 8, 0, 10},
        {2023, 12, 31, 23, 59, 58}, {2107, 12, 31, 23, 59, 58},
    };
    for (const Case &c : cases) {
        WORD date = (WORD)(((c.year - 1980) << 9) | (c.month << 5) | c.day);
        WORD time = (WORD)((c.hour << 11) | (c.minute << 5) | (c.second / 2));
        FILETIME local, utc;
        ASSERT_TRUE(DosDateTimeToFileTime(date, time, &local));
        ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
        HFILE file = _lcreat("D:\\dated.bin", 0);
        ASSERT_NE(file, HFILE_ERROR);
        EXPECT_TRUE(SetFileTime((HANDLE)(INT_PTR)file, nullptr, nullptr, &utc));
        _lclose(file);

        struct tm fields = {};
        fields.tm_year = c.year - 1900;
        fields.tm_mon = c.month - 1;
        fields.tm_mday = c.day;
        fields.tm_hour = c.hour;
        fields.tm_min = c.minute;
        fields.tm_sec = c.second;
        fields.tm_isdst = -1;
        struct stat info;
        ASSERT_EQ(stat((folder + "/dated.bin").c_str(), &info), 0);
        EXPECT_EQ(info.st_mtime, mktime(&fields)) << c.year << "-" << c.month << "-" << c.day;

        FILETIME back;
        WORD backDate, backTime;
        ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &back));
        ASSERT_TRUE(FileTimeToDosDateTime(&back, &backDate, &backTime));
        EXPECT_EQ(backDate, date);
        EXPECT_EQ(backTime, time);
    }
    if (savedZone)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(HostTest, RefusesImpossibleDosTimes)
{
    struct Case {
        WORD date, time;
        BOOL valid;
    } cases[] = {
        {0x0021, 0x0000, TRUE},            /* 1980-01-01 00:00 */
        {0x0000, 0x0000, FALSE},           /* month 0, day 0 */
        {0x0020, 0x0000, FALSE},           /* day 0 */
        {0x01A1, 0x0000, FALSE},           /* month 13 */
        {0x005D, 0x0000, TRUE},            /* 1980-02-29: a leap year */
        {0x005E, 0x0000, FALSE},           /* February 30 */
        {0x2C5D, 0x0000, FALSE},           /* 2002-02-29: a common year */
        {0x009F, 0x0000, FALSE},           /* April 31 */
        {0x0021, (WORD)(24 << 11), FALSE}, /* hour 24 */
        {0x0021, (WORD)(60 << 5), FALSE},  /* minute 60 */
        {0x0021, 30, FALSE},               /* second 60 */
    };
    for (const Case &c : cases) {
        FILETIME time;
        EXPECT_EQ(DosDateTimeToFileTime(c.date, c.time, &time), c.valid)
            << std::hex << c.date << " " << c.time;
    }
}

/* ----------------------------------------------------------------- text */

TEST_F(HostTest, WsprintfFormats)
{
    struct Case {
        const char *format;
        unsigned int number; /* used unless text is set */
        const char *text;
        const char *expected;
    } cases[] = {
        {"%d", (unsigned)-5, nullptr, "-5"},
        {"%i", 123, nullptr, "123"},
        {"%u", 0xFFFFFFFFu, nullptr, "4294967295"},
        {"%d", 0x80000000u, nullptr, "-2147483648"},
        {"%x", 255, nullptr, "ff"},
        {"%X", 255, nullptr, "FF"},
        {"%lx", 0xDEADBEEFu, nullptr, "deadbeef"},
        {"%08lx", 0x1234, nullptr, "00001234"},
        {"%#x", 255, nullptr, "0xff"},
        {"%5d", 42, nullptr, "   42"},
        {"%-5d|", 42, nullptr, "42   |"},
        {"%05d", (unsigned)-42, nullptr, "-0042"},
        {"%.3d", 7, nullptr, "007"},
        {"%c", 'A', nullptr, "A"},
        {"100%% <%d>", 9, nullptr, "100% <9>"},
        {"[%s]", 0, "abc", "[abc]"},
        {"[%6s]", 0, "abc", "[   abc]"},
        {"[%-6s]", 0, "abc", "[abc   ]"},
        {"[%.2s]", 0, "abc", "[ab]"},
        {"Unzipping %s", 0, "a\\b.txt", "Unzipping a\\b.txt"},
    };
    for (const Case &c : cases) {
        char buffer[64];
        int length =
            c.text ? wsprintfA(buffer, c.format, c.text) : wsprintfA(buffer, c.format, c.number);
        EXPECT_STREQ(buffer, c.expected) << c.format;
        EXPECT_EQ(length, (int)strlen(c.expected)) << c.format;
    }
    char buffer[64];
    wsprintfA(buffer, "%s", (const char *)nullptr);
    EXPECT_STREQ(buffer, "(null)");
}

TEST_F(HostTest, WsprintfStopsAt1024Bytes)
{
    std::string longText(2000, 'x');
    std::vector<char> buffer(4096, '#');
    EXPECT_EQ(wsprintfA(buffer.data(), "%s tail", longText.c_str()), 1023);
    EXPECT_EQ(buffer[1022], 'x');
    EXPECT_EQ(buffer[1023], '\0');
    EXPECT_EQ(buffer[1024], '#'); /* nothing written past the limit */
}

TEST_F(HostTest, CharNextStepsOverDoubleBytesIn932)
{
    struct Case {
        UINT codePage;
        const char *text;
        int steps[4]; /* offsets after each CharNextA, until the NUL */
    } cases[] = {
        {1252,
         "\x81\x5C"
         "a",
         {1, 2, 3, 3}},
        {932,
         "\x81\x5C"
         "a",
         {2, 3, 3, 3}}, /* 0x5C is a trail byte, not a backslash */
        {932, "a\xE0\x40", {1, 3, 3, 3}},
        {932, "\xA0\xDF", {1, 2, 2, 2}}, /* single-byte katakana */
        {932, "x\x9F", {1, 2, 2, 2}},    /* a lead byte before the NUL stops there */
    };
    for (const Case &c : cases) {
        HostSetCodePage(c.codePage);
        EXPECT_EQ(GetACP(), c.codePage);
        const char *p = c.text;
        for (int offset : c.steps) {
            p = CharNextA(p);
            EXPECT_EQ(p - c.text, offset) << c.codePage << " " << c.text;
        }
    }
}

TEST_F(HostTest, StringCalls)
{
    char buffer[8];
    EXPECT_STREQ(lstrcpynA(buffer, "abcdefghij", sizeof buffer), "abcdefg");
    EXPECT_STREQ(lstrcatA(lstrcpyA(buffer, "ab"), "cd"), "abcd");
    EXPECT_EQ(lstrlenA(buffer), 4);
    EXPECT_EQ(lstrlenA(nullptr), 0);
    EXPECT_EQ(lstrcmpiA("AUTO", "auto"), 0);
    EXPECT_NE(lstrcmpA("AUTO", "auto"), 0);
    EXPECT_LT(lstrcmpiA("abc", "abd"), 0);
}

/* -------------------------------------------------------- message boxes */

TEST_F(HostTest, MessageBoxesFollowTheScriptThenTheDefaultButton)
{
    HWND owner = HostNewWindow();
    HostScriptMessageBoxes({IDNO, IDCANCEL});
    EXPECT_EQ(MessageBoxA(owner, "Overwrite a?", "Cap", MB_YESNOCANCEL), IDNO);
    EXPECT_EQ(MessageBoxA(owner, "Overwrite b?", "Cap", MB_YESNOCANCEL), IDCANCEL);
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxA(nullptr, "Third", "Cap", MB_YESNOCANCEL | MB_DEFBUTTON2), IDNO);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cap: Third\n");

    const std::vector<HostMessageBox> &log = HostMessageBoxLog();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].owner, owner);
    EXPECT_EQ(log[0].text, "Overwrite a?");
    EXPECT_EQ(log[0].caption, "Cap");
    EXPECT_EQ(log[0].type, (UINT)MB_YESNOCANCEL);
    EXPECT_EQ(log[1].answer, IDCANCEL);
    EXPECT_EQ(log[2].owner, nullptr);

    HostSetMessageBoxHandler([](HWND, const char *text, const char *, UINT) {
        return text[0] == 'R' ? IDRETRY : IDIGNORE;
    });
    EXPECT_EQ(MessageBoxA(nullptr, "Retry?", "Cap", MB_ABORTRETRYIGNORE), IDRETRY);
    EXPECT_EQ(MessageBoxA(nullptr, "Other", "Cap", MB_ABORTRETRYIGNORE), IDIGNORE);
    EXPECT_EQ(HostMessageBoxLog().size(), 5u);
}

TEST_F(HostTest, DefaultButtons)
{
    struct Case {
        UINT type;
        int answer;
    } cases[] = {
        {MB_OK | MB_ICONERROR, IDOK},
        {MB_OKCANCEL, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_YESNO | MB_TASKMODAL, IDYES},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_ICONQUESTION, IDABORT},
        {MB_YESNO | MB_DEFBUTTON3, IDYES}, /* no third button: the first */
    };
    for (const Case &c : cases)
        EXPECT_EQ(HostDefaultButton(c.type), c.answer) << std::hex << c.type;
}

/* --------------------------------------------------- memory and dialogs */

TEST_F(HostTest, AllocationsZeroFillAndFailOnRequest)
{
    int before = HostLiveAllocations();
    HostFailAllocation(2);
    void *first = LocalAlloc(LPTR, 100);
    void *second = GlobalAlloc(GPTR, 100);
    void *third = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 600);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(HostLiveAllocations(), before + 2);
    char *locked = (char *)GlobalLock(third);
    ASSERT_NE(locked, nullptr);
    for (int i = 0; i < 600; i++)
        ASSERT_EQ(locked[i], 0);
    EXPECT_EQ(GlobalHandle(locked), third);
    EXPECT_FALSE(GlobalUnlock(third));
    EXPECT_EQ(GlobalFree(third), nullptr);
    EXPECT_EQ(LocalFree(first), nullptr);
    int notOurs;
    EXPECT_EQ(LocalFree(&notOurs), (HLOCAL)&notOurs);
    EXPECT_EQ(HostLiveAllocations(), before);
}

/* The freed-block record costs a pass over each block, so only a test
   that asks for it pays. */
TEST_F(HostTest, FreedBlocksAreRecordedOnlyWhenAskedFor)
{
    GlobalFree(GlobalAlloc(GPTR, 4));
    EXPECT_TRUE(HostFreedBlocks().empty());
    HostRecordFreedBlocks(true);
    LocalFree(LocalAlloc(LPTR, 3));
    GlobalFree(GlobalAlloc(GMEM_FIXED, 5)); /* filled, not zeroed */
    ASSERT_EQ(HostFreedBlocks().size(), 2u);
    EXPECT_EQ(HostFreedBlocks()[0].size, 3u);
    EXPECT_TRUE(HostFreedBlocks()[0].allZero);
    EXPECT_FALSE(HostFreedBlocks()[1].allZero);
    HostReset();
    GlobalFree(GlobalAlloc(GPTR, 4));
    EXPECT_TRUE(HostFreedBlocks().empty());
}

/* A long run (a fuzzer, an archive of many entries) makes each logged call
   without bound; every log keeps only its newest entries, ending with the
   latest call. Each call carries a stamp (its number modulo a prime, small
   enough for a block size) by which its entry is known. */
TEST_F(HostTest, LogsKeepABoundedTail)
{
    HostSetMessageBoxHandler([](HWND, const char *, const char *, UINT) { return IDOK; });
    HostRecordFreedBlocks(true);
    struct Case {
        const char *name;
        std::function<void(int i)> call;
        std::function<size_t()> size;
        std::function<int()> last; /* the stamp of the newest entry */
    } cases[] = {
        {"message boxes", [](int i) { MessageBoxA(nullptr, "", "", (UINT)i); },
         [] { return HostMessageBoxLog().size(); },
         [] { return (int)HostMessageBoxLog().back().type; }},
        {"sent", [](int i) { SendMessageA(nullptr, (UINT)i, 0, 0); },
         [] { return HostSentMessages().size(); },
         [] { return (int)HostSentMessages().back().message; }},
        {"dispatched",
         [](int i) {
             MSG message = {nullptr, (UINT)i, 0, 0, 0, POINT{0, 0}};
             DispatchMessageA(&message);
         },
         [] { return HostDispatchedMessages().size(); },
         [] { return (int)HostDispatchedMessages().back().message; }},
        {"text", [](int i) { ExtTextOutA(nullptr, i, 0, 0, nullptr, "", 0, nullptr); },
         [] { return HostTextOuts().size(); }, [] { return HostTextOuts().back().x; }},
        {"fonts",
         [](int i) {
             LOGFONTA font = {};
             font.lfHeight = i;
             CreateFontIndirectA(&font);
         },
         [] { return HostFontRequests().size(); },
         [] { return (int)HostFontRequests().back().lfHeight; }},
        {"classes",
         [](int i) {
             std::string name = std::to_string(i);
             WNDCLASSA windowClass = {};
             windowClass.lpszClassName = name.c_str();
             RegisterClassA(&windowClass);
         },
         [] { return HostRegisteredClasses().size(); },
         [] { return std::stoi(HostRegisteredClasses().back()); }},
        {"programs", [](int i) { WinExec(std::to_string(i).c_str(), SW_SHOW); },
         [] { return HostWinExecLog().size(); }, [] { return std::stoi(HostWinExecLog().back()); }},
        {"freed blocks", [](int i) { GlobalFree(GlobalAlloc(GPTR, (SIZE_T)i)); },
         [] { return HostFreedBlocks().size(); },
         [] { return (int)HostFreedBlocks().back().size; }},
    };
    const int calls = HOST_LOG_LIMIT + 10;
    auto stamp = [](int i) { return i % 251; };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 1; i <= calls; i++)
            c.call(stamp(i));
        EXPECT_GT(c.size(), 0u);
        EXPECT_LE(c.size(), (size_t)HOST_LOG_LIMIT);
        EXPECT_EQ(c.last(), stamp(calls));
    }
}

INT_PTR CALLBACK EchoDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
        char text[16];
        GetDlgItemTextA(dialog, 100, text, sizeof text);
        EndDialog(dialog, lstrlenA(text));
        return TRUE;
    }
    return FALSE;
}

TEST_F(HostTest, DialogsRunOnlyThroughTheHandler)
{
    DLGTEMPLATE dialogTemplate = {};
    EXPECT_EQ(DialogBoxIndirectParamA(nullptr, &dialogTemplate, nullptr, EchoDlgProc, 0), 0);
    HostSetDialogHandler([](HWND dialog, LPCDLGTEMPLATEA, DLGPROC procedure, LPARAM) {
        SetDlgItemTextA(dialog, 100, "secret");
        procedure(dialog, WM_COMMAND, IDOK, 0);
        return (INT_PTR)-1; /* overruled by EndDialog */
    });
    EXPECT_EQ(DialogBoxIndirectParamA(nullptr, &dialogTemplate, nullptr, EchoDlgProc, 0), 6);
}

TEST_F(HostTest, ProcessFacts)
{
    HostSetDrive('A', folder);
    HostSetModuleFileName("A:\\SETUP.EXE");
    HostSetCommandLine("\"A:\\SETUP.EXE\" -auto");
    HostSetVersion(0xC0000A04);
    char path[261];
    EXPECT_EQ(GetModuleFileNameA(nullptr, path, sizeof path), 12u);
    EXPECT_STREQ(path, "A:\\SETUP.EXE");
    EXPECT_EQ(GetModuleFileNameA(nullptr, path, 5), 5u); /* truncated, still terminated */
    EXPECT_STREQ(path, "A:\\S");
    EXPECT_STREQ(GetCommandLineA(), "\"A:\\SETUP.EXE\" -auto");
    EXPECT_EQ(GetVersion(), 0xC0000A04u);
    EXPECT_EQ(LoadLibraryA("Shell32.dll"), nullptr);
    EXPECT_NE(GetModuleHandleA(nullptr), nullptr);

    HCURSOR wait = LoadCursorA(nullptr, IDC_WAIT);
    EXPECT_NE(wait, nullptr);
    EXPECT_NE(wait, LoadCursorA(nullptr, IDC_ARROW));
    SetCursor(wait);
    EXPECT_EQ(HostCurrentCursor(), wait);

    HostSetKeyState(VK_SHIFT, true);
    EXPECT_LT(GetKeyState(VK_SHIFT), 0);
    EXPECT_EQ(GetKeyState(VK_CONTROL), 0);

    char command[261];
    LONG size = sizeof command;
    EXPECT_EQ(RegQueryValueA(HKEY_CLASSES_ROOT, "ombrex\\shell\\open\\command", command, &size),
              (LONG)ERROR_FILE_NOT_FOUND);
    HostSetRegistryValue("ombrex\\shell\\open\\command", "ombrex.exe \"%1\"");
    EXPECT_EQ(RegQueryValueA(HKEY_CLASSES_ROOT, "Ombrex\\Shell\\Open\\Command", command, &size),
              (LONG)ERROR_SUCCESS);
    EXPECT_STREQ(command, "ombrex.exe \"%1\"");
    EXPECT_EQ(size, 16);
}

TEST_F(HostTest, CurrentDirectoryComesBackInWindowsForm)
{
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    HostSetDrive('C', folder);
    ASSERT_TRUE(CreateDirectoryA("C:\\work", nullptr));
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\work"));
    char current[261];
    EXPECT_EQ(GetCurrentDirectoryA(sizeof current, current), 7u);
    EXPECT_STREQ(current, "C:\\work");
    EXPECT_EQ(GetCurrentDirectoryA(4, current), 8u); /* too small: the size needed */
    EXPECT_FALSE(SetCurrentDirectoryA("C:\\missing"));
    ASSERT_EQ(chdir(saved), 0);
}

} // namespace
