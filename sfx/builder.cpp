/*
 * builder.cpp -- input handling for `sfx build`.
 */
#include "builder.h"
#include "folder_input.h"
#include "sfx_file.h"
#include "zip_crypt.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

static const char DEFAULT_STUB_NAME[] = "sfxstub32.exe";

ZipArchive LoadInputArchive(const std::string &input, int level, unsigned jobs)
{
    struct stat info;
    if (stat(input.c_str(), &info) != 0)
        Fail("cannot find input " + input);
    if (S_ISDIR(info.st_mode))
        return ReadFolderArchive(input, level, jobs);
    if (!S_ISREG(info.st_mode))
        Fail(input + " is neither a file nor a folder");
    if (uint64_t(info.st_size) > SFX_FILE_SIZE_MAX)
        Fail(FAIL_UNSUPPORTED,
             input + " has " + std::to_string(info.st_size) + " bytes: " + SizeLimitText());
    return ReadZipArchive(ReadWholeFile(input));
}

void PrepareArchive(ZipArchive &archive, const std::string &password, unsigned codePage)
{
    StoreNamesInCodePage(archive, codePage);
    CheckArchiveForStub(archive, codePage);
    NormaliseDescriptors(archive);
    if (!password.empty())
        EncryptArchive(archive, password);
}

static bool FileExists(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string DefaultStubPath()
{
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        Fail("cannot find the sfx program's folder: give the stub with --stub");
    std::string path(self, size_t(length));
    std::string folder = path.substr(0, path.rfind('/') + 1);
    std::string beside = folder + DEFAULT_STUB_NAME;
    if (FileExists(beside))
        return beside;
    /* installed: PREFIX/bin/sfx and PREFIX/share/<project>/, wherever
       PREFIX has been moved to */
    std::string installed = folder + "../share/" SFX_PROJECT_NAME "/" + DEFAULT_STUB_NAME;
    if (FileExists(installed))
        return installed;
#ifdef SFX_DEFAULT_STUB_DIR
    /* a tool run from its build tree finds the stub in the output folder */
    std::string configured = std::string(SFX_DEFAULT_STUB_DIR) + "/" + DEFAULT_STUB_NAME;
    if (FileExists(configured))
        return configured;
#endif
    Fail("no stub at " + beside + " nor at " + installed + ": give one with --stub");
}
