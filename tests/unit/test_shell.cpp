/*
 * test_shell.cpp -- the shell commands: the command line given to the
 * companion archiver and when the dialog may close after starting it, the
 * folder picker's use of the shell, Help and About, and the choice of the
 * default folder (TMP, TEMP, the Windows folder's TEMP).
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "host_control.h"
#include "stub_state.h"
#include "extract/paths.h"
#include "ui/ui.h"

namespace
{

namespace fs = std::filesystem;

const char ArchiverKey[] = "ombrex\\shell\\open\\command";
const char NotFoundStart[] = "Ombrex not found on your system.\n\n";

class ShellTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        HostReset();
        PrepareStubState();
        MainDialog = HostNewWindow();
        lstrcpyA(ModulePath, "C:\\dist\\SETUP.EXE");
        Spanned = SpanExe = 0;
    }

    void TearDown() override
    {
        MainDialog = nullptr;
        Spanned = SpanExe = 0;
        HostReset();
    }

    std::vector<std::string> Boxes() const
    {
        std::vector<std::string> texts;
        for (const HostMessageBox &box : HostMessageBoxLog())
            texts.push_back(box.text);
        return texts;
    }
};

/* ---------------------------------------------------------------- Run Ombrex */

TEST_F(ShellTest, ArchiverCommandLine)
{
    struct Case {
        const char *name;
        const char *value; /* the registry's open command; null: not registered */
        int spanned, spanExe;
        const char *command; /* what WinExec gets; null: nothing started */
    } cases[] = {
        {"program and %1", "C:\\OMBREX\\OMBREX.EXE \"%1\"", 0, 0,
         "C:\\OMBREX\\OMBREX.EXE \"C:\\dist\\SETUP.EXE\""},
        {"everything after the first blank goes", "C:\\O\\O.EXE /open \"%1\" /x", 0, 0,
         "C:\\O\\O.EXE \"C:\\dist\\SETUP.EXE\""},
        {"a quoted path keeps its blanks", "\"C:\\Program Files\\Ombrex\\ombrex.exe\" \"%1\"", 0, 0,
         "\"C:\\Program Files\\Ombrex\\ombrex.exe\" \"C:\\dist\\SETUP.EXE\""},
        {"no blank: one is added", "C:\\OMBREX\\OMBREX.EXE", 0, 0,
         "C:\\OMBREX\\OMBREX.EXE \"C:\\dist\\SETUP.EXE\""},
        {"a quoted path alone", "\"C:\\Program Files\\O.exe\"", 0, 0,
         "\"C:\\Program Files\\O.exe\" \"C:\\dist\\SETUP.EXE\""},
        {"spanned .ZIP set", "O.EXE %1", 1, 0, "O.EXE \"C:\\dist\\SETUP.zip\""},
        {"spanned .EXE set", "O.EXE %1", 1, 1, "O.EXE \"C:\\dist\\SETUP.EXE\""},
        {"not registered", nullptr, 0, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HostReset();
        if (c.value)
            HostSetRegistryValue(ArchiverKey, c.value);
        HostSetWinExecResult(33);
        Spanned = c.spanned;
        SpanExe = c.spanExe;
        int started = CmdRunArchiver();
        EXPECT_EQ(started, c.command != nullptr);
        if (c.command) {
            EXPECT_EQ(HostWinExecLog(), std::vector<std::string>{c.command});
            EXPECT_TRUE(HostMessageBoxLog().empty());
        } else {
            EXPECT_TRUE(HostWinExecLog().empty());
            ASSERT_EQ(HostMessageBoxLog().size(), 1u);
            EXPECT_EQ(HostMessageBoxLog()[0].text.rfind(NotFoundStart, 0), 0u);
        }
    }
}

TEST_F(ShellTest, OnlyAWinExecResultAbove31MeansStarted)
{
    struct Case {
        UINT result;
        int started;
    } cases[] = {{0, 0}, {2, 0}, {11, 0}, {31, 0}, {32, 1}, {33, 1}, {0xFFFF, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.result);
        HostReset();
        HostSetRegistryValue(ArchiverKey, "O.EXE %1");
        HostSetWinExecResult(c.result);
        EXPECT_EQ(CmdRunArchiver(), c.started);
        EXPECT_EQ(HostWinExecLog().size(), 1u);
        /* A program that did not start leaves the dialog with the box. */
        ASSERT_EQ(HostMessageBoxLog().size(), c.started ? 0u : 1u);
        if (!c.started) {
            EXPECT_EQ(HostMessageBoxLog()[0].text.rfind(NotFoundStart, 0), 0u);
            EXPECT_EQ(HostMessageBoxLog()[0].owner, MainDialog);
            EXPECT_EQ(HostMessageBoxLog()[0].type, (UINT)MB_OK);
        }
    }
}

TEST_F(ShellTest, ShiftHeldShowsTheBoxEvenWhenRegistered)
{
    HostSetRegistryValue(ArchiverKey, "O.EXE %1");
    HostSetWinExecResult(33);
    HostSetKeyState(VK_SHIFT, true);
    EXPECT_EQ(CmdRunArchiver(), 0);
    EXPECT_TRUE(HostWinExecLog().empty());
    EXPECT_EQ(HostMessageBoxLog().size(), 1u);
}

/* ---------------------------------------------------------------- Help, About, Browse */

TEST_F(ShellTest, HelpNamesTheFileAndAboutShowsItsText)
{
    CmdHelp();
    CmdAbout();
    ASSERT_EQ(HostMessageBoxLog().size(), 2u);
    EXPECT_EQ(HostMessageBoxLog()[0].text.rfind("To unzip all files in SETUP.EXE press", 0), 0u);
    EXPECT_EQ(HostMessageBoxLog()[1].text, CatalogueText(MSG_ABOUT));
    for (const HostMessageBox &box : HostMessageBoxLog()) {
        EXPECT_EQ(box.caption, "Ombrex Self-Extractor");
        EXPECT_EQ(box.type, (UINT)MB_OK);
        EXPECT_EQ(box.owner, MainDialog);
    }
}

TEST_F(ShellTest, HelpTextFitsTheLongestFileName)
{
    std::string name(255, 'n');
    lstrcpyA(ModulePath, ("C:\\" + name).c_str());
    CmdHelp();
    ASSERT_EQ(HostMessageBoxLog().size(), 1u);
    EXPECT_NE(HostMessageBoxLog()[0].text.find(name + " press"), std::string::npos);
}

/* A shell of our own: the picker returns what the test says. */
struct FakeShell : IMalloc {
    static FakeShell instance;
    BROWSEINFOA asked{};
    const char *picked = nullptr; /* null: the user cancelled */
    bool hasPath = true;
    int freed = 0, released = 0;
    char itemList[4] = "ids";

    HRESULT QueryInterface(const void *, void **) override
    {
        return -1;
    }
    ULONG AddRef() override
    {
        return 1;
    }
    ULONG Release() override
    {
        return (ULONG)++released;
    }
    void *Alloc(SIZE_T) override
    {
        return nullptr;
    }
    void *Realloc(void *, SIZE_T) override
    {
        return nullptr;
    }
    void Free(void *block) override
    {
        freed += block == itemList;
    }
    SIZE_T GetSize(void *) override
    {
        return 0;
    }
    int DidAlloc(void *) override
    {
        return 0;
    }
    void HeapMinimize() override {}

    static HRESULT WINAPI GetMalloc(void **out)
    {
        *out = static_cast<IMalloc *>(&instance);
        return S_OK;
    }
    static void *WINAPI Browse(void *info)
    {
        instance.asked = *(BROWSEINFOA *)info;
        return instance.picked ? instance.itemList : nullptr;
    }
    static BOOL WINAPI PathOf(const void *items, char *path_out)
    {
        if (items != instance.itemList || !instance.hasPath)
            return FALSE;
        lstrcpyA(path_out, instance.picked);
        return TRUE;
    }
};
FakeShell FakeShell::instance;

TEST_F(ShellTest, BrowsePutsThePickedFolderIntoTheField)
{
    ShellGetMalloc = FakeShell::GetMalloc;
    ShellBrowseForFolder = FakeShell::Browse;
    ShellGetPathFromIdList = FakeShell::PathOf;
    struct Case {
        const char *name;
        const char *picked;
        bool hasPath;
        const char *field;
        int freed;
    } cases[] = {
        {"picked", "C:\\Picked", true, "C:\\Picked", 1},
        {"cancelled", nullptr, true, "before", 0},
        {"no file-system path", "::{printers}", false, "before", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeShell &shell = FakeShell::instance;
        shell.picked = c.picked;
        shell.hasPath = c.hasPath;
        shell.freed = shell.released = 0;
        SetDlgItemTextA(MainDialog, IDC_FOLDER_FIELD, "before");
        CmdBrowse();
        char field[300];
        GetDlgItemTextA(MainDialog, IDC_FOLDER_FIELD, field, sizeof field);
        EXPECT_STREQ(field, c.field);
        EXPECT_EQ(shell.freed, c.freed);
        EXPECT_EQ(shell.released, 1);
        EXPECT_EQ(shell.asked.hwndOwner, MainDialog);
        EXPECT_STREQ(shell.asked.lpszTitle, "Unzip to Folder:");
        EXPECT_EQ(shell.asked.ulFlags, 9u);
        EXPECT_EQ(shell.asked.pidlRoot, nullptr);
    }
    ShellGetMalloc = nullptr;
    ShellBrowseForFolder = nullptr;
    ShellGetPathFromIdList = nullptr;
}

/* ---------------------------------------------------------------- the default folder */

class DefaultFolderTest : public ShellTest
{
  protected:
    fs::path root; /* drive C: */

    void SetUp() override
    {
        ShellTest::SetUp();
        char pattern[] = "/tmp/sfx-shell-XXXXXX";
        root = mkdtemp(pattern);
    }

    void TearDown() override
    {
        unsetenv("TMP");
        unsetenv("TEMP");
        std::error_code ignored;
        fs::remove_all(root, ignored);
        ShellTest::TearDown();
    }

    static void SetVariable(const char *name, const char *value)
    {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
};

TEST_F(DefaultFolderTest, Sources)
{
    const std::string longValue = "C:\\" + std::string(300, 'x');
    const std::string longWindows = "C:\\" + std::string(250, 'w');
    struct Case {
        const char *name;
        const char *tmp, *temp;
        std::string windows;
        const char
            *existing; /* made below C: before the call: "d:NAME" a folder, "f:NAME" a file */
        int found;
        const char *folder;
    } cases[] = {
        {"TMP, existing or not", "C:\\nowhere", "C:\\other", "C:\\WINDOWS", nullptr, 1,
         "C:\\nowhere"},
        {"TMP with a trailing separator", "C:\\tmp\\", nullptr, "C:\\WINDOWS", nullptr, 1,
         "C:\\tmp"},
        {"TMP a drive root", "C:\\", nullptr, "C:\\WINDOWS", nullptr, 1, "C:\\"},
        {"TMP empty: TEMP", "", "D:\\temp", "C:\\WINDOWS", nullptr, 1, "D:\\temp"},
        {"TMP too long: TEMP", longValue.c_str(), "D:\\temp", "C:\\WINDOWS", nullptr, 1,
         "D:\\temp"},
        {"TMP and TEMP too long", longValue.c_str(), longValue.c_str(), "C:\\WINDOWS", "d:WINDOWS",
         1, "C:\\WINDOWS\\TEMP"},
        {"Windows TEMP made", nullptr, nullptr, "C:\\WINDOWS", "d:WINDOWS", 1, "C:\\WINDOWS\\TEMP"},
        {"Windows TEMP there", nullptr, nullptr, "C:\\WINDOWS", "d:WINDOWS\\TEMP", 1,
         "C:\\WINDOWS\\TEMP"},
        {"Windows TEMP a file", nullptr, nullptr, "C:\\WINDOWS", "f:WINDOWS\\TEMP", 0, ""},
        {"Windows folder a drive root", nullptr, nullptr, "C:\\", nullptr, 1, "C:\\TEMP"},
        {"Windows folder too long", nullptr, nullptr, longWindows, nullptr, 0, ""},
        {"Windows TEMP cannot be made", nullptr, nullptr, "C:\\missing\\WINDOWS", nullptr, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        fs::create_directories(root);
        HostReset();
        HostSetDrive('C', root.string());
        HostSetWindowsDirectory(c.windows);
        SetVariable("TMP", c.tmp);
        SetVariable("TEMP", c.temp);
        if (c.existing) {
            std::string relative = c.existing + 2;
            for (char &ch : relative)
                if (ch == '\\')
                    ch = '/';
            fs::path made = root / relative;
            if (c.existing[0] == 'd') {
                fs::create_directories(made);
            } else {
                fs::create_directories(made.parent_path());
                FILE *file = fopen(made.c_str(), "w");
                fclose(file);
            }
        }
        char folder[PATH_BUFFER_SIZE] = "";
        EXPECT_EQ(GetDefaultTempFolder(folder), c.found);
        EXPECT_STREQ(folder, c.folder);
        if (c.found && std::string(c.folder) == "C:\\WINDOWS\\TEMP") {
            EXPECT_TRUE(fs::is_directory(root / "WINDOWS" / "TEMP"));
        }
    }
}

} // namespace
