/*
 * create.cpp -- the calls that make, rename and delete files and make
 * folders (_lcreat, GetTempFileNameA, MoveFileA, MoveFileExA, DeleteFileA,
 * CreateDirectoryA; their wide forms in wide.cpp share what is here), with
 * the rules that keep an extraction writing only
 * where its names say:
 *   - a name that is a symbolic link is never written through, and nothing
 *     but a regular file is ever replaced;
 *   - an existing file is replaced by removing its name and creating a new
 *     file, or by renaming another file onto its name, never by truncating
 *     it: its inode may have other names (hard links) that must keep their
 *     contents; a rename or delete meets the same refusals as a replacing
 *     create;
 *   - the file behind a handle open for reading (the self-extractor being
 *     read) is never replaced or deleted;
 *   - below the confining folder (the destination the user named) no folder
 *     level may be a symbolic link either.
 * A refusal fails the call with ERROR_ACCESS_DENIED and says why in
 * HostRefusal(); the program then reports the failed create in its words.
 *
 * Below the confining folder a path is resolved from a descriptor of that
 * folder with openat2's RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH: one system
 * call whatever the depth, and nothing can swap a level for a link between
 * a check and the use. Where the kernel has no openat2 the levels are opened
 * one at a time with O_NOFOLLOW. The folder itself is opened afresh for each
 * call, so a path means what it means at that moment, as on Windows.
 */
#include "host_state.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

/* -------------------------------------------------------------- settings */

void HostConfineWritesTo(const std::string &hostFolder)
{
    std::string folder = hostFolder;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    HostState.confinedFolder = folder;
}

const std::string &HostRefusal()
{
    return HostState.refusal;
}

void HostResolveByComponents(bool on)
{
    HostState.resolveByComponents = on;
}

/* -------------------------------------------------------------- refusals */

static void Refuse(const std::string &why)
{
    HostState.refusal = why;
    HostState.lastError = ERROR_ACCESS_DENIED;
}

static std::string LinkAtNameText(const std::string &hostPath)
{
    return "not written: " + hostPath + " is a symbolic link, which is not written through";
}

/* The part of hostPath below the confining folder, without leading "/";
   false when there is no such folder or the path is not strictly below it. */
static bool PathBelowConfinement(const std::string &hostPath, std::string *relative_out)
{
    const std::string &folder = HostState.confinedFolder;
    if (folder.empty() || hostPath.compare(0, folder.size(), folder) != 0)
        return false;
    size_t start = folder.size();
    if (folder != "/" && (hostPath.size() <= start || hostPath[start] != '/'))
        return false;
    while (start < hostPath.size() && hostPath[start] == '/')
        start++;
    if (start == hostPath.size())
        return false; /* the folder itself: the user's choice */
    *relative_out = hostPath.substr(start);
    return true;
}

/* Refuses hostPath, naming the first level below the confining folder that
   is a symbolic link. Only on the failure path: it costs a stat per level. */
static void RefuseLinkBelow(const std::string &hostPath, const std::string &relative)
{
    std::string level = HostState.confinedFolder;
    size_t at = 0;
    while (at < relative.size()) {
        size_t end = relative.find('/', at);
        if (end == std::string::npos)
            end = relative.size();
        if (end > at) {
            if (level.back() != '/')
                level += '/';
            level += relative.substr(at, end - at);
            struct stat info;
            if (lstat(level.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
                Refuse(level.size() == hostPath.size() ? LinkAtNameText(hostPath)
                                                       : "not written: " + hostPath + ": " + level +
                                                             " is a symbolic link inside the "
                                                             "destination, and links there are "
                                                             "not followed");
                return;
            }
        }
        at = end + 1;
    }
    Refuse("not written: " + hostPath + ": its path leaves the destination");
}

/* ------------------------------------------------------- resolving levels */

/* The folder `relative` below rootFolder, opened O_PATH, with no symbolic
   link followed and no way out of rootFolder; -1 with errno (ELOOP for a
   link, EXDEV for a way out) when it cannot be. */
static int OpenFolderBeneath(int rootFolder, const std::string &relative)
{
    if (!HostState.resolveByComponents) {
        struct open_how how = {};
        how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
        long folder = syscall(SYS_openat2, rootFolder, relative.c_str(), &how, sizeof how);
        /* Without openat2 (old kernels; EPERM where a sandbox filters it) the
           levels are taken one at a time below. */
        if (folder >= 0 || (errno != ENOSYS && errno != EPERM))
            return (int)folder;
    }
    int current = openat(rootFolder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    size_t at = 0;
    while (current >= 0 && at < relative.size()) {
        size_t end = relative.find('/', at);
        if (end == std::string::npos)
            end = relative.size();
        std::string level = relative.substr(at, end - at);
        at = end + 1;
        if (level.empty() || level == ".")
            continue;
        int next = -1, error = EXDEV;
        if (level != "..") {
            next = openat(current, level.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            error = errno;
            struct stat info;
            if (next < 0 && fstatat(current, level.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(info.st_mode))
                error = ELOOP;
        }
        close(current);
        current = next;
        errno = error;
    }
    return current;
}

/* Creates the new file `relative` below the confining folder with openat2,
   following no link and not leaving the folder; -1 with errno otherwise
   (EEXIST for an existing name, ENOSYS or EPERM without openat2). */
static int CreateBeneath(const std::string &relative, int flags, mode_t mode)
{
    int root = open(HostState.confinedFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        return -1;
    struct open_how how = {};
    how.flags = (unsigned)flags & ~(unsigned)O_NOFOLLOW;
    how.mode = mode;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
    long fd = syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
    int error = errno;
    close(root);
    errno = error;
    return (int)fd;
}

/* Opens (O_PATH) the folder that holds the last level of hostPath, which has
   no trailing "/", and gives that level's name. Below the confining folder
   no link is followed; elsewhere the path resolves as usual. -1 when the
   folder cannot be opened, with the error (and a refusal, for a link) set. */
static int OpenParentFolder(const std::string &hostPath, std::string *name_out)
{
    size_t slash = hostPath.rfind('/');
    *name_out = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
    std::string relative;
    int folder;
    if (!PathBelowConfinement(hostPath, &relative)) {
        std::string parent = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : hostPath.substr(0, slash);
        folder = open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    } else {
        folder = open(HostState.confinedFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        size_t relativeSlash = relative.rfind('/');
        if (folder >= 0 && relativeSlash != std::string::npos) {
            int root = folder;
            folder = OpenFolderBeneath(root, relative.substr(0, relativeSlash));
            int error = errno;
            close(root);
            errno = error;
            if (folder < 0 && (error == ELOOP || error == EXDEV)) {
                RefuseLinkBelow(hostPath, relative);
                return -1;
            }
        }
    }
    if (folder < 0)
        SetLastErrorFromErrno(errno == ENOENT ? ENOTDIR : errno); /* ERROR_PATH_NOT_FOUND */
    return folder;
}

/* ------------------------------------------------------------- the calls */

/* Whether the existing `name` in `folder` may be replaced or deleted:
   refuses a link, anything but a regular file and the file being read;
   fails, as opening it for writing would have, on a folder or a file this
   process may not write. */
static bool MayReplace(int folder, const std::string &name, const std::string &hostPath)
{
    struct stat info;
    if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    if (S_ISLNK(info.st_mode)) {
        Refuse(LinkAtNameText(hostPath));
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        HostState.lastError = ERROR_ACCESS_DENIED;
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        Refuse("not written: " + hostPath + " is not a regular file");
        return false;
    }
    if (HostIsOpenInput(info)) {
        Refuse("not written: " + hostPath + " is the file being read");
        return false;
    }
    if (faccessat(folder, name.c_str(), W_OK, AT_EACCESS) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

/* Makes way for a new file where `name` exists in `folder`: removes the
   name when MayReplace allows it. */
static bool RemoveReplacedFile(int folder, const std::string &name, const std::string &hostPath)
{
    if (!MayReplace(folder, name, hostPath))
        return false;
    if (unlinkat(folder, name.c_str(), 0) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

/* Creates the file hostPath, opened read/write, under the rules above: an
   existing name is replaced when `replace` is set, else the call fails
   with ERROR_ALREADY_EXISTS. The descriptor, or -1 with the error (and any
   refusal) set. */
static int CreateHostFile(const std::string &hostPath, mode_t mode, bool replace)
{
    if (hostPath.empty() || hostPath.back() == '/') {
        HostState.lastError = ERROR_ACCESS_DENIED; /* names a folder */
        return -1;
    }
    const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    std::string relative;
    if (PathBelowConfinement(hostPath, &relative) && !HostState.resolveByComponents) {
        /* The usual case, a new file, in one resolution; an existing name
           takes the way through its folder below. */
        int fd = CreateBeneath(relative, flags, mode);
        if (fd >= 0)
            return fd;
        if (errno == ELOOP || errno == EXDEV) {
            RefuseLinkBelow(hostPath, relative);
            return -1;
        }
        if (errno != EEXIST && errno != ENOSYS && errno != EPERM) {
            SetLastErrorFromErrno(errno == ENOENT ? ENOTDIR : errno);
            return -1;
        }
    }
    std::string name;
    int folder = OpenParentFolder(hostPath, &name);
    if (folder < 0)
        return -1;
    int fd = openat(folder, name.c_str(), flags, mode);
    if (fd < 0 && errno == EEXIST && replace) {
        if (RemoveReplacedFile(folder, name, hostPath)) {
            fd = openat(folder, name.c_str(), flags, mode);
            if (fd < 0)
                SetLastErrorFromErrno(errno);
        }
    } else if (fd < 0) {
        SetLastErrorFromErrno(errno);
    }
    close(folder);
    return fd;
}

HFILE WINAPI _lcreat(LPCSTR path, int attribute)
{
    HOST_COUNT_CALL();
    HostState.refusal.clear();
    std::string hostPath;
    if (!MapHostPath(path, &hostPath)) {
        HostState.lastError = ERROR_PATH_NOT_FOUND;
        return HFILE_ERROR;
    }
    int fd = CreateHostFile(hostPath, (attribute & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666, true);
    return fd < 0 ? HFILE_ERROR : HostAdoptDescriptor(fd, nullptr);
}

int HostCreateFile(const std::string &hostPath)
{
    HostState.refusal.clear();
    return CreateHostFile(hostPath, 0666, true);
}

int HostCreateNewFile(const std::string &hostPath)
{
    HostState.refusal.clear();
    int fd = CreateHostFile(hostPath, 0666, false);
    if (fd < 0 && HostState.lastError == ERROR_ALREADY_EXISTS)
        HostState.lastError = ERROR_FILE_EXISTS;
    return fd;
}

/* GetTempFileNameA's limits: the folder leaves room for the 14 characters
   of a name ("\", 3 prefix characters, 4 hex digits, ".TMP", the NUL),
   and numbers have 16 bits. */
enum : UINT {
    TEMP_NAME_ROOM = 14,
    TEMP_PREFIX_LENGTH = 3,
    TEMP_NUMBERS = 0x10000,
};

UINT HostTempFileName(const std::string &start, UINT unique,
                      bool (*map)(const std::string &windowsPath, std::string *hostPath_out),
                      std::string *name_out)
{
    HostState.refusal.clear();
    /* Numbers go on from where the last call stopped, as Windows goes on
       from its clock: a folder full of earlier names costs few tries. */
    static UINT next = (UINT)getpid();
    for (UINT tries = 0; tries < TEMP_NUMBERS; tries++) {
        UINT number = unique ? unique & 0xFFFF : next++ & 0xFFFF;
        if (number == 0)
            continue;
        char digits[8];
        snprintf(digits, sizeof digits, "%X", number);
        std::string name = start + digits + ".TMP";
        if (unique) {
            *name_out = name;
            return number;
        }
        std::string hostPath;
        if (!map(name, &hostPath)) {
            HostState.lastError = ERROR_PATH_NOT_FOUND;
            return 0;
        }
        int fd = CreateHostFile(hostPath, 0666, false);
        if (fd >= 0) {
            close(fd);
            *name_out = name;
            return number;
        }
        if (HostState.lastError != ERROR_ALREADY_EXISTS)
            return 0;
    }
    HostState.lastError = ERROR_FILE_EXISTS;
    return 0;
}

static bool MapAnsiPath(const std::string &windowsPath, std::string *hostPath_out)
{
    return MapHostPath(windowsPath.c_str(), hostPath_out);
}

UINT WINAPI GetTempFileNameA(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR name_out)
{
    HOST_COUNT_CALL();
    std::string start = path;
    if (start.size() > MAX_PATH - TEMP_NAME_ROOM) {
        HostState.lastError = 206; /* ERROR_FILENAME_EXCED_RANGE */
        return 0;
    }
    if (!start.empty() && start.back() != '\\' && start.back() != '/')
        start += '\\';
    start += std::string(prefix).substr(0, TEMP_PREFIX_LENGTH);
    std::string name;
    UINT number = HostTempFileName(start, unique, MapAnsiPath, &name);
    if (number)
        memcpy(name_out, name.c_str(), name.size() + 1);
    return number;
}

/* Renames `from` to `to`, both opened through their folders under the rules
   above; a file at `to` is replaced only with `replace` and when MayReplace
   allows it. */
static BOOL MoveHostFile(LPCSTR from, LPCSTR to, bool replace)
{
    HostState.refusal.clear();
    std::string fromPath, toPath;
    if (!MapHostPath(from, &fromPath) || !MapHostPath(to, &toPath)) {
        HostState.lastError = ERROR_PATH_NOT_FOUND;
        return FALSE;
    }
    return HostMoveFile(fromPath, toPath, replace);
}

void HostFailNextMoveOnto(const std::string &windowsPath)
{
    MapHostPath(windowsPath.c_str(), &HostState.failMoveOnto);
}

void HostNoteMoveFlags(DWORD flags)
{
    HostState.lastMoveFlags = flags;
}

DWORD HostLastMoveFlags()
{
    return HostState.lastMoveFlags;
}

BOOL HostMoveFile(const std::string &fromPath, const std::string &toPath, bool replace)
{
    HostState.refusal.clear();
    if (!HostState.failMoveOnto.empty() && toPath == HostState.failMoveOnto) {
        HostState.failMoveOnto.clear();
        HostState.lastError = ERROR_ACCESS_DENIED;
        return FALSE;
    }
    std::string fromName, toName;
    int fromFolder = OpenParentFolder(fromPath, &fromName);
    if (fromFolder < 0)
        return FALSE;
    int toFolder = OpenParentFolder(toPath, &toName);
    bool allowed = toFolder >= 0;
    struct stat info;
    if (allowed && fstatat(toFolder, toName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        allowed = replace && MayReplace(toFolder, toName, toPath);
        if (!replace)
            HostState.lastError = ERROR_ALREADY_EXISTS;
    }
    bool moved = allowed && renameat(fromFolder, fromName.c_str(), toFolder, toName.c_str()) == 0;
    if (allowed && !moved)
        SetLastErrorFromErrno(errno);
    close(fromFolder);
    if (toFolder >= 0)
        close(toFolder);
    return moved;
}

BOOL WINAPI MoveFileA(LPCSTR from, LPCSTR to)
{
    HOST_COUNT_CALL();
    return MoveHostFile(from, to, false);
}

BOOL WINAPI MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags)
{
    HOST_COUNT_CALL();
    HostNoteMoveFlags(flags);
    /* The 95 family exports the call but does nothing in it. */
    if (HostState.version & 0x80000000) {
        HostState.lastError = ERROR_CALL_NOT_IMPLEMENTED;
        return FALSE;
    }
    return MoveHostFile(from, to, (flags & MOVEFILE_REPLACE_EXISTING) != 0);
}

/* Leaves HostRefusal as it was unless it refuses the delete itself: the
   program deletes what a failed entry left after reporting the failure,
   whose reason must stay readable. */
BOOL WINAPI DeleteFileA(LPCSTR path)
{
    HOST_COUNT_CALL();
    std::string hostPath;
    if (!MapHostPath(path, &hostPath)) {
        HostState.lastError = ERROR_PATH_NOT_FOUND;
        return FALSE;
    }
    return HostDeleteFile(hostPath);
}

HANDLE WINAPI CreateFileA(LPCSTR path, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition,
                          DWORD, HANDLE)
{
    HOST_COUNT_CALL();
    HostState.refusal.clear();
    std::string hostPath;
    if (disposition != CREATE_NEW && disposition != OPEN_ALWAYS) {
        HostState.lastError = ERROR_CALL_NOT_IMPLEMENTED;
        return INVALID_HANDLE_VALUE;
    }
    if (!MapHostPath(path, &hostPath)) {
        HostState.lastError = ERROR_PATH_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    if (disposition == OPEN_ALWAYS) { /* the user's own file (the log): opened as it is */
        int fd = open(hostPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            SetLastErrorFromErrno(errno);
            return INVALID_HANDLE_VALUE;
        }
        return (HANDLE)(INT_PTR)HostAdoptDescriptor(fd, nullptr);
    }
    int fd = HostCreateNewFile(hostPath);
    return fd < 0 ? INVALID_HANDLE_VALUE : (HANDLE)(INT_PTR)HostAdoptDescriptor(fd, nullptr);
}

BOOL HostDeleteFile(const std::string &hostPath)
{
    std::string name;
    int folder = OpenParentFolder(hostPath, &name);
    if (folder < 0)
        return FALSE;
    BOOL deleted = RemoveReplacedFile(folder, name, hostPath);
    close(folder);
    return deleted;
}

BOOL WINAPI CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security)
{
    HOST_COUNT_CALL();
    RecordFolderSecurity(security);
    HostState.refusal.clear();
    std::string hostPath;
    if (!MapHostPath(path, &hostPath)) {
        HostState.lastError = ERROR_PATH_NOT_FOUND;
        return FALSE;
    }
    return HostCreateFolder(hostPath);
}

BOOL HostCreateFolder(const std::string &folderPath)
{
    HostState.refusal.clear();
    std::string hostPath = folderPath;
    std::string relative;
    if (!PathBelowConfinement(hostPath, &relative)) {
        if (mkdir(hostPath.c_str(), 0777) != 0) {
            SetLastErrorFromErrno(errno == ENOENT ? ENOTDIR : errno);
            return FALSE;
        }
        return TRUE;
    }
    while (hostPath.size() > 1 && hostPath.back() == '/')
        hostPath.pop_back();
    std::string name;
    int folder = OpenParentFolder(hostPath, &name);
    if (folder < 0)
        return FALSE;
    BOOL made = mkdirat(folder, name.c_str(), 0777) == 0;
    if (!made) {
        int error = errno;
        struct stat info;
        if (error == EEXIST && fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(info.st_mode))
            Refuse("not made: " + hostPath +
                   " is a symbolic link inside the destination, and links there are not "
                   "followed");
        else
            SetLastErrorFromErrno(error == ENOENT ? ENOTDIR : error);
    }
    close(folder);
    return made;
}
