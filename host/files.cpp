/*
 * files.cpp -- the handle file functions (_lopen, _lread, _lwrite,
 * _llseek, _lclose) and the name search (FindFirstFileA and friends), over
 * POSIX descriptors and directories. The calls that make files and folders
 * (_lcreat, CreateDirectoryA) are in create.cpp.
 *
 * The Windows meanings kept: reads and writes go all the way unless the file
 * ends or fails (a short count means the end, -1 an error); seeking past the
 * end is allowed; _lwrite of 0 bytes cuts the file at the current position;
 * a directory can't be opened as a file; a search for a name ending in a
 * separator finds nothing. Sharing modes are not enforced.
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

#include <vector>

enum {
    FIRST_FILE_HANDLE = 3, /* stdin, stdout and stderr are never handed out */
};

/* --------------------------------------------------- file descriptors */

/* How far a handle's buffer reads ahead or gathers writes. */
enum : UINT {
    FILE_BUFFER_SIZE = 256 * 1024,
};

enum BufferUse {
    BUFFER_IDLE,    /* the descriptor stands at the handle's position */
    BUFFER_READING, /* `fill` bytes read ahead end at `offset`; the position is at `next` */
    BUFFER_WRITING, /* `fill` bytes gathered, to be written at `offset` */
};

/* What the layer keeps about one open handle, indexed by descriptor. */
struct HostFileRecord {
    bool open;
    bool input;    /* opened by _lopen for reading: its file is never replaced */
    bool writable; /* _lwrite is accepted */
    dev_t device;  /* of an input */
    ino_t inode;
    BufferUse use;
    off_t offset; /* where the descriptor stands */
    UINT fill;
    UINT next;
    std::vector<char> buffer; /* FILE_BUFFER_SIZE once used; kept for the next file */
};

/* Outlives HostReset: handles belong to their owners, not to the settings. */
static std::vector<HostFileRecord> &Handles()
{
    static std::vector<HostFileRecord> handles;
    return handles;
}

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

static HFILE AdoptDescriptor(int fd, const struct stat *input, bool writable)
{
    fd = KeepAboveStandardHandles(fd);
    if (fd < 0) {
        SetLastErrorFromErrno(errno);
        return HFILE_ERROR;
    }
    std::vector<HostFileRecord> &handles = Handles();
    if ((size_t)fd >= handles.size())
        handles.resize((size_t)fd + 1);
    HostFileRecord &handle = handles[fd];
    handle.open = true;
    handle.input = input != nullptr;
    handle.writable = writable;
    handle.device = input ? input->st_dev : 0;
    handle.inode = input ? input->st_ino : 0;
    handle.use = BUFFER_IDLE;
    handle.offset = 0;
    handle.fill = handle.next = 0;
    return fd;
}

HFILE HostAdoptDescriptor(int fd, const struct stat *input)
{
    return AdoptDescriptor(fd, input, true);
}

bool HostIsOpenInput(const struct stat &file)
{
    for (const HostFileRecord &handle : Handles())
        if (handle.open && handle.input && handle.device == file.st_dev &&
            handle.inode == file.st_ino)
            return true;
    return false;
}

static bool IsFileHandle(HFILE file)
{
    return file >= FIRST_FILE_HANDLE;
}

/* The record of an open handle, or null for anything else. */
static HostFileRecord *RecordOf(HFILE file)
{
    std::vector<HostFileRecord> &handles = Handles();
    if (!IsFileHandle(file) || (size_t)file >= handles.size() || !handles[file].open)
        return nullptr;
    return &handles[file];
}

HFILE WINAPI _lopen(LPCSTR path, int mode)
{
    HOST_COUNT_CALL();
    int access = mode & 3;
    int flags = access == OF_WRITE ? O_WRONLY : access == OF_READWRITE ? O_RDWR : O_RDONLY;
    std::string hostPath;
    if (!MapHostPath(path, &hostPath)) {
        HostState.lastError = ERROR_PATH_NOT_FOUND;
        return HFILE_ERROR;
    }
    int fd = open(hostPath.c_str(), flags | O_CLOEXEC);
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
    return AdoptDescriptor(fd, access == OF_WRITE ? nullptr : &info, access != OF_READ);
}

/* ------------------------------------------------- reading and writing */

/* read() until `count` bytes came or the file ended; -1 on an error. */
static ssize_t ReadFully(int fd, char *bytes, size_t count)
{
    size_t done = 0;
    while (done < count) {
        ssize_t got = read(fd, bytes + done, count - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += (size_t)got;
    }
    return (ssize_t)done;
}

/* write() all `count` bytes; the count written before an error, with errno. */
static size_t WriteFully(int fd, const char *bytes, size_t count)
{
    size_t done = 0;
    while (done < count) {
        ssize_t put = write(fd, bytes + done, count - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            break;
        done += (size_t)put;
    }
    return done;
}

/* Writes the gathered bytes; the handle is idle afterwards. A failure drops
   them (as a failed write would have) and sets the error. */
static bool WriteGathered(HFILE file, HostFileRecord &handle)
{
    if (handle.use != BUFFER_WRITING)
        return true;
    handle.use = BUFFER_IDLE;
    size_t done = WriteFully(file, handle.buffer.data(), handle.fill);
    handle.offset += (off_t)done;
    if (done < handle.fill) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

/* Leaves the handle idle, the descriptor at the handle's position. */
static bool Settle(HFILE file, HostFileRecord &handle)
{
    if (handle.use == BUFFER_WRITING)
        return WriteGathered(file, handle);
    if (handle.use == BUFFER_READING) {
        handle.use = BUFFER_IDLE;
        off_t position = handle.offset - (off_t)(handle.fill - handle.next);
        if (position != handle.offset) {
            if (lseek(file, position, SEEK_SET) < 0) {
                SetLastErrorFromErrno(errno);
                return false;
            }
            handle.offset = position;
        }
    }
    return true;
}

/* Gathered bytes that could not be written after _lwrite had accepted
   them: the call that found out says so, and the hook hears of it, since
   the program checks only what _lwrite returns. Called last, with nothing
   of the layer left to tidy: the hook may leave by an unwind. */
static void ReportLateWriteFailure(HFILE file)
{
    if (HostState.lateWriteFailureHook)
        HostState.lateWriteFailureHook(file);
}

/* Settle for the calls whose result the program need not check (seeks,
   file times): a failure to write gathered bytes is reported. */
static bool SettleOrReport(HFILE file, HostFileRecord &handle)
{
    bool writing = handle.use == BUFFER_WRITING;
    if (Settle(file, handle))
        return true;
    if (writing)
        ReportLateWriteFailure(file);
    return false;
}

bool HostWriteGathered(HFILE file)
{
    HostFileRecord *handle = RecordOf(file);
    return handle == nullptr || handle->use != BUFFER_WRITING || SettleOrReport(file, *handle);
}

UINT WINAPI _lread(HFILE file, LPVOID buffer, UINT count)
{
    HOST_COUNT_CALL();
    HostFileRecord *handle = RecordOf(file);
    if (handle == nullptr) {
        HostState.lastError = 6; /* ERROR_INVALID_HANDLE */
        return (UINT)HFILE_ERROR;
    }
    if (!WriteGathered(file, *handle))
        return (UINT)HFILE_ERROR;
    char *bytes = (char *)buffer;
    UINT done = 0;
    while (done < count) {
        if (handle->use == BUFFER_READING && handle->next < handle->fill) {
            UINT take = count - done < handle->fill - handle->next ? count - done
                                                                   : handle->fill - handle->next;
            memcpy(bytes + done, handle->buffer.data() + handle->next, take);
            handle->next += take;
            done += take;
            continue;
        }
        /* Nothing read ahead: the descriptor stands at the position. A
           large request goes straight to the caller's memory. */
        bool direct = count - done >= FILE_BUFFER_SIZE;
        if (!direct && handle->buffer.size() < FILE_BUFFER_SIZE)
            handle->buffer.resize(FILE_BUFFER_SIZE);
        ssize_t got = direct ? ReadFully(file, bytes + done, count - done)
                             : ReadFully(file, handle->buffer.data(), FILE_BUFFER_SIZE);
        if (got < 0) {
            SetLastErrorFromErrno(errno);
            handle->use = BUFFER_IDLE;
            return (UINT)HFILE_ERROR;
        }
        handle->offset += got;
        handle->use = direct ? BUFFER_IDLE : BUFFER_READING;
        handle->fill = direct ? 0 : (UINT)got;
        handle->next = 0;
        if (direct)
            done += (UINT)got;
        if (direct || got == 0)
            break;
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

/* Writes straight to the file at the handle's position, which the caller
   has settled: large writes, and what the injected budget lets through. */
static UINT WriteThrough(HFILE file, HostFileRecord &handle, LPCCH bytes, UINT count)
{
    size_t done = WriteFully(file, bytes, count);
    handle.offset += (off_t)done;
    if (done < count) {
        SetLastErrorFromErrno(errno);
        return done == 0 ? (UINT)HFILE_ERROR : (UINT)done;
    }
    return count;
}

UINT WINAPI _lwrite(HFILE file, LPCCH buffer, UINT count)
{
    HOST_COUNT_CALL();
    HostFileRecord *handle = RecordOf(file);
    if (handle == nullptr || !handle->writable) {
        HostState.lastError = handle == nullptr ? 6 : ERROR_ACCESS_DENIED;
        return (UINT)HFILE_ERROR;
    }
    if (count == 0) { /* cuts the file at the position */
        if (!Settle(file, *handle))
            return (UINT)HFILE_ERROR;
        if (ftruncate(file, handle->offset) != 0) {
            SetLastErrorFromErrno(errno);
            return (UINT)HFILE_ERROR;
        }
        return 0;
    }
    UINT allowed = AllowedByBudget(count);
    if (allowed < count) {
        HostState.writeBudget = 0; /* once failed, the disk stays full */
        if (!Settle(file, *handle))
            return (UINT)HFILE_ERROR;
        HostState.lastError = 112; /* ERROR_DISK_FULL */
        return allowed == 0 ? (UINT)HFILE_ERROR : WriteThrough(file, *handle, buffer, allowed);
    }
    if (HostState.writeBudget >= 0)
        HostState.writeBudget -= count;
    if (handle->use == BUFFER_READING && !Settle(file, *handle))
        return (UINT)HFILE_ERROR;
    if (handle->use == BUFFER_WRITING && handle->fill + count > FILE_BUFFER_SIZE &&
        !WriteGathered(file, *handle))
        return (UINT)HFILE_ERROR;
    if (count >= FILE_BUFFER_SIZE)
        return WriteThrough(file, *handle, buffer, count);
    if (handle->use == BUFFER_IDLE) {
        if (handle->buffer.size() < FILE_BUFFER_SIZE)
            handle->buffer.resize(FILE_BUFFER_SIZE);
        handle->use = BUFFER_WRITING;
        handle->fill = 0;
    }
    memcpy(handle->buffer.data() + handle->fill, buffer, count);
    handle->fill += count;
    return count;
}

LONG WINAPI _llseek(HFILE file, LONG distance, int origin)
{
    HOST_COUNT_CALL();
    HostFileRecord *handle = RecordOf(file);
    if (handle == nullptr ||
        (origin != FILE_BEGIN && origin != FILE_CURRENT && origin != FILE_END)) {
        HostState.lastError = ERROR_INVALID_PARAMETER;
        return -1;
    }
    off_t target;
    if (origin == FILE_END) {
        if (!SettleOrReport(file, *handle))
            return -1;
        target = lseek(file, 0, SEEK_END);
        if (target < 0) {
            SetLastErrorFromErrno(errno);
            return -1;
        }
        handle->offset = target;
        target += distance;
    } else {
        off_t position = handle->use == BUFFER_READING
                             ? handle->offset - (off_t)(handle->fill - handle->next)
                         : handle->use == BUFFER_WRITING ? handle->offset + (off_t)handle->fill
                                                         : handle->offset;
        target = (origin == FILE_BEGIN ? 0 : position) + distance;
    }
    if (target < 0 || target > INT32_MAX) {
        /* Before the start; or beyond what a LONG can say (the program's
           files stay below 2 GiB). */
        HostState.lastError = target < 0 ? 131 /* ERROR_NEGATIVE_SEEK */ : ERROR_INVALID_PARAMETER;
        return -1;
    }
    /* A seek within what was read ahead moves only the position: the walk's
       passes over extra fields and small entries cost no system call. */
    if (handle->use == BUFFER_READING && target <= handle->offset &&
        target >= handle->offset - (off_t)handle->fill) {
        handle->next = (UINT)(target - (handle->offset - (off_t)handle->fill));
        return (LONG)target;
    }
    if (!SettleOrReport(file, *handle))
        return -1;
    if (target != handle->offset) {
        if (lseek(file, target, SEEK_SET) < 0) {
            SetLastErrorFromErrno(errno);
            return -1;
        }
        handle->offset = target;
    }
    return (LONG)target;
}

HFILE WINAPI _lclose(HFILE file)
{
    HOST_COUNT_CALL();
    HostFileRecord *handle = RecordOf(file);
    if (handle == nullptr) {
        HostState.lastError = 6;
        return HFILE_ERROR;
    }
    bool written = WriteGathered(file, *handle);
    handle->open = false;
    if (close(file) != 0 && written) {
        SetLastErrorFromErrno(errno);
        return HFILE_ERROR;
    }
    if (!written) {
        ReportLateWriteFailure(file);
        return HFILE_ERROR;
    }
    return 0;
}

/* ------------------------------------------------- handles of CreateFile */

HFILE HostAdoptEntry(int fd)
{
    return AdoptDescriptor(fd, nullptr, false);
}

BOOL HostCloseFile(HFILE file)
{
    return _lclose(file) == 0;
}

BOOL WINAPI FlushFileBuffers(HANDLE file)
{
    HOST_COUNT_CALL();
    int fd = (int)(INT_PTR)file;
    HostFileRecord *handle = RecordOf(fd);
    if (handle == nullptr || !WriteGathered(fd, *handle) || fsync(fd) != 0) {
        if (handle == nullptr)
            HostState.lastError = 6; /* ERROR_INVALID_HANDLE */
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info_out)
{
    HOST_COUNT_CALL();
    int fd = (int)(INT_PTR)file;
    struct stat info;
    if (RecordOf(fd) == nullptr || fstat(fd, &info) != 0) {
        HostState.lastError = 6; /* ERROR_INVALID_HANDLE */
        return FALSE;
    }
    memset(info_out, 0, sizeof *info_out);
    DWORD attributes = S_ISDIR(info.st_mode)   ? FILE_ATTRIBUTE_DIRECTORY
                       : S_ISLNK(info.st_mode) ? FILE_ATTRIBUTE_REPARSE_POINT
                                               : FILE_ATTRIBUTE_ARCHIVE;
    if (!S_ISLNK(info.st_mode) && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        attributes |= FILE_ATTRIBUTE_READONLY;
    info_out->dwFileAttributes = attributes;
    info_out->dwVolumeSerialNumber = (DWORD)info.st_dev;
    info_out->nFileSizeHigh = (DWORD)((uint64_t)info.st_size >> 32);
    info_out->nFileSizeLow = (DWORD)info.st_size;
    info_out->nNumberOfLinks = (DWORD)info.st_nlink;
    info_out->nFileIndexHigh = (DWORD)((uint64_t)info.st_ino >> 32);
    info_out->nFileIndexLow = (DWORD)info.st_ino;
    return TRUE;
}

/* ------------------------------------------------------- name search */

/* An open search: the folder and the last component to match in it. An exact
   name yields one answer and keeps no directory open. */
struct HostFindRecord {
    std::string folder;
    std::string pattern;
    DIR *directory; /* null for an exact name */
    /* Whether a host name has a form in the caller's encoding that fits
       cFileName with its NUL; the others are passed over, as Windows passes
       over what its calls cannot name. */
    bool (*nameFits)(const std::string &hostName);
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

/* Everything but the name, which the caller writes in its encoding. */
static bool FillFindData(const std::string &hostPath, WIN32_FIND_DATAA *data_out)
{
    struct stat info, link;
    if (stat(hostPath.c_str(), &info) != 0)
        return false;
    memset(data_out, 0, sizeof *data_out);
    DWORD attributes = S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    /* A symbolic link is a reparse point with its target's other attributes,
       as Windows reports any link (Wine 8 a link to a folder only). */
    if (lstat(hostPath.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
        attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    /* The attribute is the file's own, as on Windows: no write permission
       for anyone. (Asking whether this process may write would cost a
       second system call on every probe.) */
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        attributes |= FILE_ATTRIBUTE_READONLY;
    data_out->dwFileAttributes = attributes;
    FillFileTime(info.st_mtim, &data_out->ftCreationTime);
    FillFileTime(info.st_atim, &data_out->ftLastAccessTime);
    FillFileTime(info.st_mtim, &data_out->ftLastWriteTime);
    if (!S_ISDIR(info.st_mode)) {
        data_out->nFileSizeHigh = (DWORD)((unsigned long long)info.st_size >> 32);
        data_out->nFileSizeLow = (DWORD)info.st_size;
    }
    return true;
}

/* Windows lets "*.*" match names without a dot too. */
static bool MatchesPattern(const std::string &pattern, const char *name)
{
    if (pattern == "*.*")
        return true;
    return fnmatch(pattern.c_str(), name, 0) == 0;
}

static BOOL NextMatch(HostFindRecord *find, std::string *name_out, WIN32_FIND_DATAA *data_out)
{
    while (struct dirent *entry = readdir(find->directory)) {
        if (MatchesPattern(find->pattern, entry->d_name) && find->nameFits(entry->d_name) &&
            FillFindData(find->folder + "/" + entry->d_name, data_out)) {
            *name_out = entry->d_name;
            return TRUE;
        }
    }
    HostState.lastError = 18; /* ERROR_NO_MORE_FILES */
    return FALSE;
}

HANDLE HostFindFirst(const std::string &hostPath, bool (*nameFits)(const std::string &),
                     std::string *name_out, WIN32_FIND_DATAA *data_out)
{
    if (hostPath.empty() || hostPath.back() == '/') {
        HostState.lastError = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    size_t slash = hostPath.rfind('/');
    auto *find = new HostFindRecord;
    find->folder = slash == std::string::npos ? "." : slash == 0 ? "/" : hostPath.substr(0, slash);
    find->pattern = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
    find->directory = nullptr;
    find->nameFits = nameFits;
    if (!HasWildcards(find->pattern)) {
        if (nameFits(find->pattern) && FillFindData(hostPath, data_out)) {
            *name_out = find->pattern;
            return find;
        }
    } else if ((find->directory = opendir(find->folder.c_str())) != nullptr) {
        if (NextMatch(find, name_out, data_out))
            return find;
        closedir(find->directory);
    }
    delete find;
    HostState.lastError = ERROR_FILE_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
}

BOOL HostFindNext(HANDLE handle, std::string *name_out, WIN32_FIND_DATAA *data_out)
{
    auto *find = (HostFindRecord *)handle;
    if (find == nullptr || handle == INVALID_HANDLE_VALUE || find->directory == nullptr) {
        HostState.lastError = 18;
        return FALSE;
    }
    return NextMatch(find, name_out, data_out);
}

static bool AnsiNameFits(const std::string &hostName)
{
    return AnsiNameOf(hostName).size() < MAX_PATH;
}

static void PutAnsiName(const std::string &hostName, WIN32_FIND_DATAA *data_out)
{
    std::string ansiName = AnsiNameOf(hostName);
    memcpy(data_out->cFileName, ansiName.c_str(), ansiName.size() + 1);
}

HANDLE WINAPI FindFirstFileA(LPCSTR path, LPWIN32_FIND_DATAA data_out)
{
    HOST_COUNT_CALL();
    std::string hostPath, name;
    if (!MapHostPath(path, &hostPath)) {
        HostState.lastError = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    HANDLE find = HostFindFirst(hostPath, AnsiNameFits, &name, data_out);
    if (find != INVALID_HANDLE_VALUE)
        PutAnsiName(name, data_out);
    return find;
}

BOOL WINAPI FindNextFileA(HANDLE handle, LPWIN32_FIND_DATAA data_out)
{
    HOST_COUNT_CALL();
    std::string name;
    if (!HostFindNext(handle, &name, data_out))
        return FALSE;
    PutAnsiName(name, data_out);
    return TRUE;
}

BOOL WINAPI FindClose(HANDLE handle)
{
    HOST_COUNT_CALL();
    auto *find = (HostFindRecord *)handle;
    if (find == nullptr || handle == INVALID_HANDLE_VALUE)
        return FALSE;
    if (find->directory != nullptr)
        closedir(find->directory);
    delete find;
    return TRUE;
}
