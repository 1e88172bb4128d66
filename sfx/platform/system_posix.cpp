/*
 * system_posix.cpp -- system.h on Linux: paths are the bytes the kernel
 * takes (UTF-8 by convention), files are descriptors.
 */
#include "platform/system.h"
#include "platform/bytes.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <condition_variable>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <mutex>
#include <system_error>
#include <thread>

bool GetPathFacts(const std::string &path, PathFacts *facts_out, std::string *error_out)
{
    struct stat link, info;
    if (lstat(path.c_str(), &link) != 0 || stat(path.c_str(), &info) != 0) {
        *error_out = std::strerror(errno);
        return false;
    }
    facts_out->isFolder = S_ISDIR(info.st_mode);
    facts_out->isFile = S_ISREG(info.st_mode);
    facts_out->isLink = S_ISLNK(link.st_mode);
    facts_out->size = uint64_t(info.st_size);
    facts_out->modified = info.st_mtime;
    facts_out->unixMode = uint32_t(info.st_mode);
    return true;
}

bool IsSameFile(const std::string &one, const std::string &other)
{
    struct stat a, b;
    return stat(one.c_str(), &a) == 0 && stat(other.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

std::vector<std::string> ListFolder(const std::string &folder)
{
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        Fail("cannot read folder " + folder + ": " + std::strerror(errno));
    std::vector<std::string> names;
    errno = 0;
    while (struct dirent *item = readdir(dir)) {
        std::string name = item->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    int error = errno;
    closedir(dir);
    if (error != 0)
        Fail("cannot read folder " + folder + ": " + std::strerror(error));
    return names;
}

std::string LastPathLevel(const std::string &path)
{
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    std::string last = trimmed.substr(trimmed.rfind('/') + 1);
    if (last == "." || last == ".." || last.empty()) {
        std::error_code error;
        std::filesystem::path absolute = std::filesystem::canonical(trimmed, error);
        return error ? "" : absolute.filename().string();
    }
    return last;
}

std::FILE *OpenForReading(const std::string &path)
{
    return std::fopen(path.c_str(), "rb");
}

std::FILE *OpenRegularFile(const std::string &path, LinkRule links, std::string *problem_out,
                           uint64_t *size_out)
{
    /* O_NONBLOCK: opening a FIFO without a writer returns at once instead
       of waiting; it is cleared again before the file is read. */
    int flags =
        O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (links == REFUSE_LINKS ? O_NOFOLLOW : 0);
    int fd = open(path.c_str(), flags);
    if (fd < 0) {
        *problem_out = errno == ELOOP && links == REFUSE_LINKS
                           ? "it is a symbolic link, which is not followed here"
                           : std::strerror(errno);
        return nullptr;
    }
    struct stat info;
    const char *refusal = fstat(fd, &info) != 0    ? std::strerror(errno)
                          : S_ISDIR(info.st_mode)  ? "it is a folder"
                          : !S_ISREG(info.st_mode) ? "it is not a regular file"
                                                   : nullptr;
    if (refusal) {
        *problem_out = refusal;
        close(fd);
        return nullptr;
    }
    if (size_out)
        *size_out = uint64_t(info.st_size);
    std::FILE *file = nullptr;
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 || !(file = fdopen(fd, "rb"))) {
        *problem_out = std::strerror(errno);
        close(fd);
    }
    return file;
}

std::string ResolvedPath(const std::string &path)
{
    char *resolved = realpath(path.c_str(), nullptr);
    if (!resolved)
        return "";
    std::string result = resolved;
    std::free(resolved);
    return result;
}

std::string OwnFolder()
{
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return "";
    std::string path(self, size_t(length));
    return path.substr(0, path.rfind('/') + 1);
}

std::string AbsolutePath(const std::string &path)
{
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.string();
}

/* ---------------------------------------------------------------- output */

static void FailWrite(const PendingOutput &output, int error)
{
    Fail(FAIL_WRITE, "cannot write " + output.path + ": " + std::strerror(error));
}

void CreateOutput(PendingOutput &output, const std::string &path)
{
    /* Over a file-size limit the write must fail, not kill the tool before
       it can clean up. */
    std::signal(SIGXFSZ, SIG_IGN);
    output.path = path;
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temporary = folder + "." + base + ".sfx-XXXXXX";
    int fd = mkstemp(&temporary[0]);
    if (fd < 0)
        Fail(FAIL_WRITE, "cannot create a file beside " + path + ": " + std::strerror(errno));
    output.temporary = temporary;
    output.handle = fd;
}

void WriteToOutput(PendingOutput &output, const uint8_t *data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t wrote = write(int(output.handle), data + done, size - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            FailWrite(output, wrote < 0 ? errno : ENOSPC);
        done += size_t(wrote);
    }
}

void WriteToOutputAt(PendingOutput &output, uint64_t offset, const uint8_t *data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t wrote = pwrite(int(output.handle), data + done, size - done, off_t(offset + done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            FailWrite(output, wrote < 0 ? errno : ENOSPC);
        done += size_t(wrote);
    }
}

void SetOutputSize(PendingOutput &output, uint64_t size)
{
    if (ftruncate(int(output.handle), off_t(size)) != 0)
        FailWrite(output, errno);
}

void CommitOutput(PendingOutput &output)
{
    int fd = int(output.handle);
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, (output.executable ? 0755 : 0644) & ~mask) != 0 || fsync(fd) != 0)
        FailWrite(output, errno);
    output.handle = -1;
    if (close(fd) != 0)
        FailWrite(output, errno);
    if (std::rename(output.temporary.c_str(), output.path.c_str()) != 0)
        FailWrite(output, errno);
    output.temporary.clear();
}

void DiscardOutput(PendingOutput &output)
{
    if (output.handle >= 0)
        close(int(output.handle));
    output.handle = -1;
    if (!output.temporary.empty())
        unlink(output.temporary.c_str());
    output.temporary.clear();
}

/* -------------------------------------------------------------- terminal */

bool IsTerminal(std::FILE *stream)
{
    return isatty(fileno(stream));
}

bool ReadHiddenLine(const char *prompt, std::string &line_out)
{
    line_out.clear();
    struct termios saved;
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0)
        return false;
    struct termios quiet = saved;
    quiet.c_lflag &= tcflag_t(~(ECHO | ECHONL));
    quiet.c_lflag |= ICANON;
    /* Echo off before the prompt shows: what is typed once it shows is
       kept (TCSAFLUSH drops only what was typed before). */
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    bool complete = false;
    for (;;) {
        char c;
        /* a byte at a time: no buffer of the C library keeps the password */
        ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got != 1 || Interrupted())
            break;
        if (c == '\n') {
            complete = true;
            break;
        }
        line_out.push_back(c);
    }
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputc('\n', stderr); /* the user's Enter was not echoed */
    if (!complete) {
        volatile char *p = line_out.empty() ? nullptr : &line_out[0];
        for (size_t i = 0; i < line_out.size(); i++)
            p[i] = 0;
        line_out.clear();
    }
    return complete;
}

int TerminalColumns(std::FILE *stream)
{
    struct winsize size;
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

/* ---------------------------------------------------------------- Ctrl-C */

static volatile sig_atomic_t InterruptSeen;

static void NoteInterrupt(int)
{
    InterruptSeen = 1;
}

void CatchInterrupt()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = NoteInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; /* no SA_RESTART: a read of the terminal returns */
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

bool Interrupted()
{
    return InterruptSeen != 0;
}

/* ----------------------------------------------------- temporary folders */

std::string MakeTemporaryFolder(const std::string &parent, const char *prefix)
{
    std::error_code error;
    std::string base =
        parent.empty() ? std::filesystem::temp_directory_path(error).string() + "/" : parent;
    std::string pattern = base + prefix + "XXXXXX";
    if (error || !mkdtemp(&pattern[0]))
        return "";
    return pattern;
}

void RemoveTree(const std::string &folder)
{
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

/* ---------------------------------------------------------- random bytes */

void FillRandom(uint8_t *buffer, size_t count)
{
    while (count > 0) {
        ssize_t got = getrandom(buffer, count, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            Fail("no random bytes from the kernel for the encryption header");
        buffer += got;
        count -= size_t(got);
    }
}

unsigned ProcessorCount()
{
    unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

void RunOnThreads(unsigned count, const std::function<void()> &work)
{
    std::vector<std::thread> workers;
    try {
        for (unsigned i = 1; i < count; i++)
            workers.emplace_back(work);
    } catch (const std::system_error &error) {
        if (workers.empty())
            Fail(std::string("cannot start a thread: ") + error.what());
        /* fewer threads do the same work */
    }
    work();
    for (std::thread &worker : workers)
        worker.join();
}

enum { LARGE_BUFFER_SIZE = 256 << 10 }; /* and up: given back when freed */

void ReturnLargeBuffersAtOnce()
{
#ifdef __GLIBC__
    /* a fixed threshold: glibc raises its own after each large free */
    mallopt(M_MMAP_THRESHOLD, LARGE_BUFFER_SIZE);
#endif
}

static std::mutex WorkerLock;
static std::condition_variable WorkerSignal;

void WithWorkerLock(const std::function<void()> &inside)
{
    std::lock_guard<std::mutex> hold(WorkerLock);
    inside();
}

void WaitForWorkers()
{
    std::unique_lock<std::mutex> held(WorkerLock, std::adopt_lock);
    WorkerSignal.wait(held);
    held.release(); /* still held: WithWorkerLock lets it go */
}

void WakeWorkers()
{
    WorkerSignal.notify_all();
}
