/*
 * test_extract_calls.cpp -- the calls an extraction makes per entry that
 * cost a trip to the system on Windows (files, folders, drives, file
 * times, the message queue and windows), counted by the host layer and
 * pinned, so that a change which adds a probe or a call per entry shows
 * here. Times are not measured: that is the benchmarks' work (bench/).
 * Also: the memo of folders that saves those probes changes no outcome,
 * even when the folders change under a run.
 */
#include "extract_fixture.h"

#include <map>

namespace extract_test
{
namespace
{

const char *const CountedCalls[] = {
    "_lopen",           "CreateFileA",     "_lread",
    "_lwrite",          "_llseek",         "_lclose",
    "FindFirstFileA",   "FindNextFileA",   "FindClose",
    "CreateDirectoryA", "GetDriveTypeA",   "SetFileTime",
    "PeekMessageA",     "SetDlgItemTextA", "InvalidateRect",
    "GetDlgItem",       "UpdateWindow",    "SendDlgItemMessageA",
    "MessageBoxA",      "SetCursor",       "GetTempFileNameA",
    "MoveFileExA",      "DeleteFileA",
};

class EntryCalls : public ExtractTest
{
  protected:
    /* Counts of one run over small stored files, `count` of them in each of
       `folders`, into an emptied destination. The run before it (same
       archive shape) leaves the memo of folders as a real run would. */
    std::map<std::string, int> CountRun(int count, std::vector<std::string> folders)
    {
        /* Numbered on across the folders: a folder named twice holds new
           files the second time too, not replacements (which cost more). */
        std::vector<ZipEntry> entries;
        int number = 0;
        for (const std::string &folder : folders)
            for (int i = 0; i < count; i++, number++)
                entries.push_back(ZipEntry{folder + "f" + std::to_string(number) + ".txt",
                                           BytesOf("small file " + std::to_string(i))});
        UseArchive(BuildZip(entries));
        for (int round = 0; round < 2; round++) {
            fs::remove_all(Out());
            HostReset();
            HostSetDrive('C', root.string());
            MainDialog = HostNewWindow(); /* the progress text goes to the dialog's status line */
            EXPECT_EQ(Run(), 0) << LastBox();
            MainDialog = nullptr;
        }
        std::map<std::string, int> counts;
        for (const char *call : CountedCalls)
            counts[call] = HostCallCount(call);
        counts["total"] = HostCallTotal();
        return counts;
    }
};

/* Ten entries more in the same folder cost ten times this. */
TEST_F(EntryCalls, PerEntryInTheSameFolder)
{
    struct Case {
        const char *call;
        int withOverwriteAll; /* the overwrite question not asked */
        int withQuestion;
    } cases[] = {
        /* the memo's proof, and the probe whose answer says whether a file
           is to be replaced (and whether to ask) */
        {"FindFirstFileA", 2, 2},
        {"FindClose", 1, 1},     /* the second probe finds nothing to close */
        {"GetDriveTypeA", 0, 0}, /* proved by the memo's probe */
        {"CreateDirectoryA", 0, 0},
        {"CreateFileA", 1, 1},
        {"_lwrite", 1, 1},
        {"SetFileTime", 1, 1},
        {"_lclose", 1, 1},
        {"_lread", 7, 7}, /* signature, header, name, data; central signature, header, name */
        {"_llseek", 0, 0},
        {"PeekMessageA", 1, 1},    /* the chance to abort after the write */
        {"SetDlgItemTextA", 1, 1}, /* the progress text */
        {"GetDlgItem", 1, 1},
        {"InvalidateRect", 1, 1},
        {"GetTempFileNameA", 0, 0}, /* a new name is written under that name */
        {"MoveFileExA", 0, 0},
        {"DeleteFileA", 0, 0},
        {"total", 18, 18},
    };
    const std::vector<std::string> folder = {"a/b/c/d/"};
    for (int overwriteAll : {1, 0}) {
        OverwriteAll = overwriteAll;
        std::map<std::string, int> ten = CountRun(10, folder), twenty = CountRun(20, folder);
        for (const Case &c : cases)
            EXPECT_EQ(twenty[c.call] - ten[c.call],
                      10 * (overwriteAll ? c.withOverwriteAll : c.withQuestion))
                << c.call << (overwriteAll ? " (overwrite all)" : " (question)");
    }
}

/* An entry in a new folder beside the last one probes and makes only that
   level: the levels above are proved with the memo's one probe. */
TEST_F(EntryCalls, ANewFolderBesideCostsOneProbeAndOneCreate)
{
    OverwriteAll = 1;
    std::map<std::string, int> same = CountRun(10, {"a/b/c/d/", "a/b/c/d/"});
    std::map<std::string, int> beside = CountRun(10, {"a/b/c/d/", "a/b/c/e/"});
    EXPECT_EQ(beside["FindFirstFileA"] - same["FindFirstFileA"], 1);
    EXPECT_EQ(beside["CreateDirectoryA"] - same["CreateDirectoryA"], 1);
    EXPECT_EQ(beside["GetDriveTypeA"], same["GetDriveTypeA"]);
    EXPECT_EQ(beside["total"] - same["total"], 2);
}

/* While the overwrite question for a/b/f1.txt is up, the user changes the
   destination; the next entry, whose folder the memo holds, fares as it
   would if every level were probed. */
TEST_F(EntryCalls, FoldersChangedUnderARunFareAsWithoutTheMemo)
{
    struct Case {
        const char *change;
        int code;
        const char *box; /* the last box; empty: none after the question */
        bool madeAgain;
    } cases[] = {
        {"remove a", 0, "", true},
        {"a/b becomes a file", ABORT_FAILED, "Can't create output file: C:\\out\\a\\b\\f2.txt",
         false},
        {"a becomes a file", ABORT_FAILED,
         "Could not create \"C:\\out\\a\\b\" - unzip operation cancelled.", false},
    };
    UseArchive(BuildZip({ZipEntry{"a/b/f0.txt", BytesOf("0")}, ZipEntry{"a/b/f1.txt", BytesOf("1")},
                         ZipEntry{"a/b/f2.txt", BytesOf("2")}}));
    for (const Case &c : cases) {
        fs::remove_all(Out());
        fs::create_directories(Out("a/b"));
        WriteFile(Out("a/b/f1.txt"), BytesOf("kept"));
        std::string change = c.change;
        HostSetMessageBoxHandler([this, change](HWND, const char *, const char *, UINT type) {
            if ((type & MB_TYPEMASK) == MB_YESNOCANCEL) {
                fs::remove_all(Out("a"));
                if (change == "a/b becomes a file") {
                    fs::create_directories(Out("a"));
                    WriteFile(Out("a/b"), BytesOf("file"));
                } else if (change == "a becomes a file") {
                    WriteFile(Out("a"), BytesOf("file"));
                }
                return IDNO;
            }
            return IDOK;
        });
        OverwriteAll = 0;
        EXPECT_EQ(Run(), c.code) << c.change;
        const auto &log = HostMessageBoxLog();
        EXPECT_EQ(log.back().type & MB_TYPEMASK, c.box[0] ? (UINT)MB_OK : (UINT)MB_YESNOCANCEL)
            << c.change;
        if (c.box[0]) {
            EXPECT_EQ(LastBox(), c.box);
        }
        EXPECT_EQ(fs::exists(Out("a/b/f2.txt")), c.madeAgain) << c.change;
        HostReset();
        HostSetDrive('C', root.string());
    }
}

} // namespace
} // namespace extract_test
