/*
 * paths.cpp -- the one place where Windows paths meet host paths: the drive
 * map, the mapping both ways, and the calls that are about drives and
 * folders rather than files (drive types, volume labels, the current and
 * the Windows directory).
 *
 * There is no current drive and no per-drive current directory on the host:
 * "\name" is taken from the root folder (the host's "/" unless a test sets
 * another), "X:name" from the drive's folder.
 * Letter case is kept as given, so the host stays case-sensitive; a program
 * that depends on Windows folding case will notice here, in tests, first.
 */
#include "host_state.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* ------------------------------------------------------------ the map */

static bool IsDriveSpec(const char *path)
{
    char c = path[0];
    return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && path[1] == ':';
}

static char DriveKey(char letter)
{
    return (letter >= 'a' && letter <= 'z') ? (char)(letter - 'a' + 'A') : letter;
}

/* The drive of a path that begins "X:", or null when it is not mapped. */
static const HostDrive *FindDrive(const char *path)
{
    auto found = HostState.drives.find(DriveKey(path[0]));
    return found == HostState.drives.end() ? nullptr : &found->second;
}

static std::string ForwardSlashes(const char *text)
{
    std::string result(text);
    for (char &c : result) {
        if (c == '\\')
            c = '/';
    }
    return result;
}

static bool IsFolder(const std::string &hostPath)
{
    struct stat info;
    return stat(hostPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void HostSetDrive(char letter, const std::string &folder, const std::string &label, UINT type)
{
    std::string trimmed = folder;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    HostState.drives[DriveKey(letter)] = HostDrive{trimmed, label, type};
}

void HostClearDrives()
{
    HostState.drives.clear();
}

void HostSetNameConversion(HostNameConversion ansiToHost, HostNameConversion hostToAnsi)
{
    HostState.ansiToHost = ansiToHost;
    HostState.hostToAnsi = hostToAnsi;
}

std::string AnsiNameOf(const std::string &hostName)
{
    std::string ansi;
    if (HostState.hostToAnsi && HostState.hostToAnsi(hostName, &ansi))
        return ansi;
    return hostName;
}

void HostSetRootFolder(const std::string &folder)
{
    std::string trimmed = folder;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    HostState.rootFolder = trimmed;
}

/* True when hostPath is `folder` or lies inside it. */
static bool IsInside(const std::string &hostPath, const std::string &folder)
{
    return hostPath.compare(0, folder.size(), folder) == 0 &&
           (hostPath.size() == folder.size() || hostPath[folder.size()] == '/' || folder == "/");
}

bool MapHostPath(const char *windowsPath, std::string *hostPath_out)
{
    if (windowsPath == nullptr)
        return false;
    std::string converted = windowsPath;
    if (HostState.ansiToHost && !HostState.ansiToHost(windowsPath, &converted))
        return false;
    /* converted first: in a double-byte code page a "\\" byte may be half
       of a character */
    return MapHostNamePath(converted, hostPath_out);
}

bool MapHostNamePath(const std::string &converted, std::string *hostPath_out)
{
    const char *windowsPath = converted.c_str(); /* its drive letter, if any, is ASCII */
    std::string path = ForwardSlashes(converted.c_str());
    if (path.compare(0, 2, "//") == 0)
        return false; /* UNC: no server exists on the host */
    if (!IsDriveSpec(windowsPath)) {
        bool rooted = path[0] == '/' && HostState.rootFolder != "/";
        *hostPath_out = rooted ? HostState.rootFolder + path : path;
        return true;
    }
    const HostDrive *drive = FindDrive(windowsPath);
    if (drive == nullptr || drive->folder.empty())
        return false;
    size_t restStart = 2;
    while (restStart < path.size() && path[restStart] == '/')
        restStart++;
    *hostPath_out = drive->folder;
    if (restStart < path.size()) {
        if (hostPath_out->back() != '/')
            *hostPath_out += '/';
        *hostPath_out += path.substr(restStart);
    }
    return true;
}

std::string WindowsPathOf(const std::string &hostPath)
{
    char bestLetter = 0;
    size_t bestLength = 0;
    for (const auto &entry : HostState.drives) {
        const std::string &folder = entry.second.folder;
        if (folder.empty() || folder.size() <= bestLength)
            continue;
        if (IsInside(hostPath, folder)) {
            bestLetter = entry.first;
            bestLength = folder.size();
        }
    }
    std::string result;
    std::string rest = hostPath;
    if (bestLetter != 0) {
        result = std::string(1, bestLetter) + ":\\";
        rest = hostPath.substr(bestLength);
        while (!rest.empty() && rest[0] == '/')
            rest.erase(0, 1);
    } else if (HostState.rootFolder != "/" && IsInside(hostPath, HostState.rootFolder)) {
        rest = hostPath.substr(HostState.rootFolder.size());
        if (rest.empty())
            rest = "/";
    }
    for (char c : AnsiNameOf(rest))
        result += (c == '/') ? '\\' : c;
    return result;
}

/* -------------------------------------------------------- shared bits */

void SetLastErrorFromErrno(int error)
{
    DWORD code;
    switch (error) {
    case ENOENT:
        code = ERROR_FILE_NOT_FOUND;
        break;
    case ENOTDIR:
        code = ERROR_PATH_NOT_FOUND;
        break;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        code = ERROR_ACCESS_DENIED;
        break;
    case EEXIST:
        code = ERROR_ALREADY_EXISTS;
        break;
    case ENOMEM:
        code = ERROR_NOT_ENOUGH_MEMORY;
        break;
    case ENOSPC:
        code = 112; /* ERROR_DISK_FULL */
        break;
    case EBADF:
        code = 6; /* ERROR_INVALID_HANDLE */
        break;
    default:
        code = 31; /* ERROR_GEN_FAILURE */
        break;
    }
    HostState.lastError = code;
    HostState.lastErrno = error;
}

int HostLastErrno()
{
    return HostState.lastErrno;
}

DWORD CopyOutText(const std::string &text, char *buffer, DWORD size)
{
    if (buffer == nullptr || text.size() + 1 > size)
        return (DWORD)text.size() + 1;
    memcpy(buffer, text.c_str(), text.size() + 1);
    return (DWORD)text.size();
}

DWORD WINAPI GetLastError(void)
{
    return HostState.lastError;
}

void WINAPI SetLastError(DWORD code)
{
    HostState.lastError = code;
}

/* ------------------------------------------------------------- drives */

/* Only a root names a drive: "X:", "X:\" or "X:/". */
static bool IsDriveRoot(const char *root)
{
    return IsDriveSpec(root) &&
           (root[2] == '\0' || ((root[2] == '\\' || root[2] == '/') && root[3] == '\0'));
}

static bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

UINT WINAPI GetDriveTypeA(LPCSTR root)
{
    HOST_COUNT_CALL();
    if (root == nullptr || (IsSeparator(root[0]) && root[1] == '\0'))
        return DRIVE_FIXED; /* the host's own root */
    if (!IsDriveRoot(root))
        return DRIVE_NO_ROOT_DIR;
    const HostDrive *drive = FindDrive(root);
    return drive == nullptr ? DRIVE_NO_ROOT_DIR : drive->type;
}

BOOL WINAPI GetVolumeInformationA(LPCSTR root, LPSTR label_out, DWORD labelSize, LPDWORD serial_out,
                                  LPDWORD maxComponent_out, LPDWORD flags_out, LPSTR fileSystem_out,
                                  DWORD fileSystemSize)
{
    HOST_COUNT_CALL();
    std::string label;
    if (root != nullptr && !(IsSeparator(root[0]) && root[1] == '\0')) {
        const HostDrive *drive = IsDriveRoot(root) ? FindDrive(root) : nullptr;
        if (drive == nullptr) {
            HostState.lastError = ERROR_PATH_NOT_FOUND;
            return FALSE;
        }
        if (drive->folder.empty() || !IsFolder(drive->folder)) {
            HostState.lastError = 21; /* ERROR_NOT_READY: no disk in the drive */
            return FALSE;
        }
        label = drive->label;
    }
    if (label_out != nullptr && label.size() + 1 > labelSize) {
        HostState.lastError = 24; /* ERROR_BAD_LENGTH */
        return FALSE;
    }
    const char fileSystem[] = "HOSTFS";
    if (fileSystem_out != nullptr && sizeof fileSystem > fileSystemSize) {
        HostState.lastError = 24;
        return FALSE;
    }
    if (label_out != nullptr)
        memcpy(label_out, label.c_str(), label.size() + 1);
    if (fileSystem_out != nullptr)
        memcpy(fileSystem_out, fileSystem, sizeof fileSystem);
    if (serial_out != nullptr)
        *serial_out = 0;
    if (maxComponent_out != nullptr)
        *maxComponent_out = 255;
    if (flags_out != nullptr)
        *flags_out = 0;
    return TRUE;
}

/* ------------------------------------------------------------ folders */

BOOL WINAPI SetCurrentDirectoryA(LPCSTR path)
{
    HOST_COUNT_CALL();
    std::string hostPath;
    if (!MapHostPath(path, &hostPath)) {
        HostState.lastError = ERROR_PATH_NOT_FOUND;
        return FALSE;
    }
    if (chdir(hostPath.c_str()) != 0) {
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

DWORD WINAPI GetCurrentDirectoryA(DWORD size, LPSTR buffer)
{
    HOST_COUNT_CALL();
    char *current = getcwd(nullptr, 0);
    if (current == nullptr) {
        SetLastErrorFromErrno(errno);
        return 0;
    }
    std::string windowsPath = WindowsPathOf(current);
    free(current);
    return CopyOutText(windowsPath, buffer, size);
}

UINT WINAPI GetWindowsDirectoryA(LPSTR buffer, UINT size)
{
    return CopyOutText(HostState.windowsDirectory, buffer, size);
}

UINT WINAPI GetSystemDirectoryA(LPSTR buffer, UINT size)
{
    return CopyOutText(HostState.windowsDirectory + "\\system32", buffer, size);
}

/* A folder link is removed as a link, as Windows removes a junction or a
   folder symbolic link: its target is never touched. */
BOOL WINAPI RemoveDirectoryA(LPCSTR path)
{
    HOST_COUNT_CALL();
    std::string hostPath;
    if (!MapHostPath(path, &hostPath)) {
        HostState.lastError = ERROR_PATH_NOT_FOUND;
        return FALSE;
    }
    return HostRemoveFolder(hostPath);
}

BOOL HostRemoveFolder(const std::string &hostPath)
{
    struct stat link;
    bool isLink = lstat(hostPath.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    if ((isLink ? unlink(hostPath.c_str()) : rmdir(hostPath.c_str())) != 0) {
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

/* Only the read-only attribute means something here: the owner's write
   permission. */
BOOL WINAPI SetFileAttributesA(LPCSTR path, DWORD attributes)
{
    HOST_COUNT_CALL();
    std::string hostPath;
    if (!MapHostPath(path, &hostPath)) {
        HostState.lastError = ERROR_FILE_NOT_FOUND;
        return FALSE;
    }
    return HostSetAttributes(hostPath, attributes);
}

BOOL HostSetAttributes(const std::string &hostPath, DWORD attributes)
{
    struct stat info;
    if (lstat(hostPath.c_str(), &info) != 0) {
        HostState.lastError = ERROR_FILE_NOT_FOUND;
        return FALSE;
    }
    if (S_ISLNK(info.st_mode))
        return TRUE;
    mode_t mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (info.st_mode & ~(mode_t)0222)
                                                         : (info.st_mode | S_IWUSR);
    if (chmod(hostPath.c_str(), mode & 07777) != 0) {
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

void HostSetTempPath(const std::string &windowsPath)
{
    HostState.tempPath = windowsPath;
}

DWORD WINAPI GetTempPathA(DWORD size, LPSTR buffer)
{
    HOST_COUNT_CALL();
    std::string path = HostState.tempPath;
    if (path.empty()) {
        const char *tmp = getenv("TMPDIR");
        path = WindowsPathOf(tmp && *tmp ? tmp : "/tmp");
        if (path.back() != '\\')
            path += '\\';
    }
    return CopyOutText(path, buffer, size);
}
