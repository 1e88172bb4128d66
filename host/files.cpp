/*
 * files.cpp -- the handle file functions (_lopen, _lcreat, _lread, _lwrite,
 * _llseek, _lclose), the name search (FindFirstFileA and friends) and
 * CreateDirectoryA, over POSIX descriptors and directories.
 *
 * The Windows meanings kept: reads and writes go all the way unless the file
 * ends or fails (a short count means the end, -1 an error); seeking past the
 * end is allowed; _lwrite of 0 bytes cuts the file at the current position;
 * _lcreat truncates; a directory can't be opened as a file; a search for a
 * name ending in a separator finds nothing. Sharing modes are not enforced.
 * The write budget of HostFailWriteAfter is applied here.
 */
#include "host_state.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum {
    FIRST_FILE_HANDLE = 3, /* stdin, stdout and stderr are never handed out */
};

/* --------------------------------------------------- file descriptors */

/* Moves a fresh descriptor to FIRST_FILE_HANDLE or above, so that no real
   file ever has the handle 0 that the program uses for "none". */
static HFILE KeepAboveStandardHandles(int fd)
{
    if (fd < 0 || fd >= FIRST_FILE_HANDLE)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, FIRST_FILE_HANDLE);
    int error = errno;
    close(fd);
    errno = error;
    return moved;
}

static HFILE OpenMapped(LPCSTR path, int flags, mode_t mode)
{
    std::string hostPath;
    if (!MapHostPath(path, &hostPath)) {
        HostState.lastError = ERROR_PATH_NOT_FOUND;
        return HFILE_ERROR;
    }
    int fd = KeepAboveStandardHandles(open(hostPath.c_str(), flags | O_CLOEXEC, mode));
    if (fd < 0) {
        SetLastErrorFromErrno(errno);
        return HFILE_ERROR;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(fd);
        HostState.lastError = ERROR_ACCESS_DENIED;
        return HFILE_ERROR;
    }
    return fd;
}

HFILE WINAPI _lopen(LPCSTR path, int mode)
{
    int access = mode & 3;
    int flags = access == OF_WRITE ? O_WRONLY : access == OF_READWRITE ? O_RDWR : O_RDONLY;
    return OpenMapped(path, flags, 0);
}

HFILE WINAPI _lcreat(LPCSTR path, int attribute)
{
    mode_t mode = (attribute & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    return OpenMapped(path, O_RDWR | O_CREAT | O_TRUNC, mode);
}

static bool IsFileHandle(HFILE file)
{
    return file >= FIRST_FILE_HANDLE;
}

UINT WINAPI _lread(HFILE file, LPVOID buffer, UINT count)
{
    if (!IsFileHandle(file)) {
        HostState.lastError = 6; /* ERROR_INVALID_HANDLE */
        return (UINT)HFILE_ERROR;
    }
    char *bytes = (char *)buffer;
    UINT done = 0;
    while (done < count) {
        ssize_t got = read(file, bytes + done, count - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            SetLastErrorFromErrno(errno);
            return (UINT)HFILE_ERROR;
        }
        if (got == 0)
            break;
        done += (UINT)got;
    }
    return done;
}

/* How much of a write of `count` bytes the injected budget lets through. */
static UINT AllowedByBudget(UINT count)
{
    if (HostState.writeBudget < 0 || (long long)count <= HostState.writeBudget)
        return count;
    if (HostState.writeFailure == HostWriteFailure::Short)
        return (UINT)HostState.writeBudget;
    return 0;
}

static UINT TruncateAtPosition(HFILE file)
{
    off_t position = lseek(file, 0, SEEK_CUR);
    if (position < 0 || ftruncate(file, position) != 0) {
        SetLastErrorFromErrno(errno);
        return (UINT)HFILE_ERROR;
    }
    return 0;
}

UINT WINAPI _lwrite(HFILE file, LPCCH buffer, UINT count)
{
    if (!IsFileHandle(file)) {
        HostState.lastError = 6;
        return (UINT)HFILE_ERROR;
    }
    if (count == 0)
        return TruncateAtPosition(file);
    UINT allowed = AllowedByBudget(count);
    if (allowed < count) {
        HostState.writeBudget = 0; /* once failed, the disk stays full */
        HostState.lastError = 112; /* ERROR_DISK_FULL */
        if (allowed == 0)
            return (UINT)HFILE_ERROR;
    } else if (HostState.writeBudget >= 0) {
        HostState.writeBudget -= count;
    }
    UINT done = 0;
    while (done < allowed) {
        ssize_t put = write(file, buffer + done, allowed - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0) {
            SetLastErrorFromErrno(errno);
            return done == 0 ? (UINT)HFILE_ERROR : done;
        }
        done += (UINT)put;
    }
    return done;
}

LONG WINAPI _llseek(HFILE file, LONG distance, int origin)
{
    int whence = origin == FILE_BEGIN     ? SEEK_SET
                 : origin == FILE_CURRENT ? SEEK_CUR
                 : origin == FILE_END     ? SEEK_END
                                          : -1;
    if (!IsFileHandle(file) || whence < 0) {
        HostState.lastError = ERROR_INVALID_PARAMETER;
        return -1;
    }
    off_t position = lseek(file, distance, whence);
    if (position < 0) {
        SetLastErrorFromErrno(errno);
        return -1;
    }
    if (position > INT32_MAX) {
        /* A LONG can't say it; the program's files stay below 2 GiB. */
        HostState.lastError = ERROR_INVALID_PARAMETER;
        return -1;
    }
    return (LONG)position;
}

HFILE WINAPI _lclose(HFILE file)
{
    if (!IsFileHandle(file) || close(file) != 0) {
        HostState.lastError = 6;
        return HFILE_ERROR;
    }
    return 0;
}

/* ------------------------------------------------------- name search */

/* An open search: the folder and the last component to match in it. An exact
   name yields one answer and keeps no directory open. */
struct HostFindRecord {
    std::string folder;
    std::string pattern;
    DIR *directory; /* null for an exact name */
};

static bool HasWildcards(const std::string &name)
{
    return name.find_first_of("*?") != std::string::npos;
}

static void FillFileTime(const struct timespec &when, FILETIME *time_out)
{
    /* 100 ns ticks from 1601-01-01 to the Unix epoch */
    const unsigned long long EPOCH_TICKS = 116444736000000000ULL;
    unsigned long long ticks =
        EPOCH_TICKS + (unsigned long long)when.tv_sec * 10000000ULL + when.tv_nsec / 100;
    time_out->dwLowDateTime = (DWORD)ticks;
    time_out->dwHighDateTime = (DWORD)(ticks >> 32);
}

static bool FillFindData(const std::string &hostPath, const std::string &name,
                         WIN32_FIND_DATAA *data_out)
{
    struct stat info;
    std::string ansiName = AnsiNameOf(name);
    if (stat(hostPath.c_str(), &info) != 0 || ansiName.size() >= MAX_PATH)
        return false;
    memset(data_out, 0, sizeof *data_out);
    DWORD attributes = S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if (access(hostPath.c_str(), W_OK) != 0)
        attributes |= FILE_ATTRIBUTE_READONLY;
    data_out->dwFileAttributes = attributes;
    FillFileTime(info.st_mtim, &data_out->ftCreationTime);
    FillFileTime(info.st_atim, &data_out->ftLastAccessTime);
    FillFileTime(info.st_mtim, &data_out->ftLastWriteTime);
    if (!S_ISDIR(info.st_mode)) {
        data_out->nFileSizeHigh = (DWORD)((unsigned long long)info.st_size >> 32);
        data_out->nFileSizeLow = (DWORD)info.st_size;
    }
    memcpy(data_out->cFileName, ansiName.c_str(), ansiName.size() + 1);
    return true;
}

/* Windows lets "*.*" match names without a dot too. */
static bool MatchesPattern(const std::string &pattern, const char *name)
{
    if (pattern == "*.*")
        return true;
    return fnmatch(pattern.c_str(), name, 0) == 0;
}

static BOOL NextMatch(HostFindRecord *find, WIN32_FIND_DATAA *data_out)
{
    while (struct dirent *entry = readdir(find->directory)) {
        if (MatchesPattern(find->pattern, entry->d_name) &&
            FillFindData(find->folder + "/" + entry->d_name, entry->d_name, data_out))
            return TRUE;
    }
    HostState.lastError = 18; /* ERROR_NO_MORE_FILES */
    return FALSE;
}

HANDLE WINAPI FindFirstFileA(LPCSTR path, LPWIN32_FIND_DATAA data_out)
{
    std::string hostPath;
    if (!MapHostPath(path, &hostPath) || hostPath.empty() || hostPath.back() == '/') {
        HostState.lastError = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    size_t slash = hostPath.rfind('/');
    auto *find = new HostFindRecord;
    find->folder = slash == std::string::npos ? "." : slash == 0 ? "/" : hostPath.substr(0, slash);
    find->pattern = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
    find->directory = nullptr;
    if (!HasWildcards(find->pattern)) {
        if (FillFindData(hostPath, find->pattern, data_out))
            return find;
    } else if ((find->directory = opendir(find->folder.c_str())) != nullptr) {
        if (NextMatch(find, data_out))
            return find;
        closedir(find->directory);
    }
    delete find;
    HostState.lastError = ERROR_FILE_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
}

BOOL WINAPI FindNextFileA(HANDLE handle, LPWIN32_FIND_DATAA data_out)
{
    auto *find = (HostFindRecord *)handle;
    if (find == nullptr || handle == INVALID_HANDLE_VALUE || find->directory == nullptr) {
        HostState.lastError = 18;
        return FALSE;
    }
    return NextMatch(find, data_out);
}

BOOL WINAPI FindClose(HANDLE handle)
{
    auto *find = (HostFindRecord *)handle;
    if (find == nullptr || handle == INVALID_HANDLE_VALUE)
        return FALSE;
    if (find->directory != nullptr)
        closedir(find->directory);
    delete find;
    return TRUE;
}

BOOL WINAPI CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES)
{
    std::string hostPath;
    if (!MapHostPath(path, &hostPath)) {
        HostState.lastError = ERROR_PATH_NOT_FOUND;
        return FALSE;
    }
    if (mkdir(hostPath.c_str(), 0777) != 0) {
        SetLastErrorFromErrno(errno == ENOENT ? ENOTDIR : errno);
        return FALSE;
    }
    return TRUE;
}
