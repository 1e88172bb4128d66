/*
 * test_tool_names.cpp -- the host layer standing in for a Windows with a
 * code page (UseHostCodePage): the ANSI names the stub's code creates and
 * finds are UTF-8 file names on Linux.
 */
#include "platform/host_code_page.h"

#include "host_control.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(ToolHostNames, AnsiNamesAreUtf8FilesOnTheHost)
{
    fs::path root = fs::temp_directory_path() / ("sfx-names-" + std::to_string(getpid()));
    fs::create_directories(root);
    HostReset();
    HostSetDrive('C', root.string());
    UseHostCodePage(1252);
    const std::string ansi = "C:\\Gr\xF6\xDF"
                             "e.txt";
    const std::string utf8 = "Gr\xC3\xB6\xC3\x9F"
                             "e.txt";

    HFILE file = _lcreat(ansi.c_str(), 0);
    ASSERT_NE(file, HFILE_ERROR);
    _lclose(file);
    EXPECT_TRUE(fs::exists(root / utf8));
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(ansi.c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::string(found.cFileName), "Gr\xF6\xDF"
                                            "e.txt");
    FindClose(search);
    EXPECT_EQ(WindowsPathOf((root / utf8).string()), ansi);
    EXPECT_EQ(GetACP(), 1252u);
    /* 0x81 means nothing in code page 1252: it names no file */
    EXPECT_EQ(_lcreat("C:\\\x81.txt", 0), HFILE_ERROR);

    HostReset();
    fs::remove_all(root);
}
