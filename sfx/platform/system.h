/*
 * system.h -- the sfx tool's one contact with the operating system's files,
 * terminal and signals, so that the same commands build on Linux and as
 * sfx.exe on Windows.
 *
 * Every path here is UTF-8 with either separator; the Windows side turns it
 * into UTF-16 for the wide calls, so any name the file system holds can be
 * read, whatever the system's ANSI code page. Failures end in BuildError
 * (bytes.h) where the comment says so; the rest report by their return.
 */
#ifndef SFX_TOOL_SYSTEM_H
#define SFX_TOOL_SYSTEM_H

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

/* ---------------------------------------------------------------- paths */

/* What the tool learns of one path; links are followed except for isLink. */
struct PathFacts {
    bool isFolder = false;
    bool isFile = false; /* a regular file */
    bool isLink = false; /* the name itself is a symbolic link (or a junction) */
    uint64_t size = 0;   /* bytes, for a file */
    time_t modified = 0;
    uint32_t unixMode = 0; /* st_mode; on Windows made up from the attributes */
};

/* False, with the system's reason in `error_out`, when the path cannot be
   looked at (it does not exist, say). */
bool GetPathFacts(const std::string &path, PathFacts *facts_out, std::string *error_out);

/* True when both paths exist and name the very same file (links and hard
   links included). */
bool IsSameFile(const std::string &one, const std::string &other);

/* The names in a folder, "." and ".." left out, in no particular order.
   Fails (FAIL_INPUT) when the folder cannot be read. */
std::vector<std::string> ListFolder(const std::string &folder);

/* The last level of a path as a user means it: "docs/" and "docs" give
   "docs", "." the current folder's own name; "" for a root ("/", "C:\"). */
std::string LastPathLevel(const std::string &path);

/* An open file for reading, or null with errno set (fopen's contract). */
std::FILE *OpenForReading(const std::string &path);

/* An open regular file for reading, or null with the reason in
   `problem_out`. The type is taken from the opened file itself, never
   blocking on the way: a FIFO, a device such as /dev/zero, or a folder is
   refused, since reading one whole would wait for a writer or never end
   (and a file the build planned may have been swapped for one since).
   `links`: follow a symbolic link at the last level of the path (false:
   refuse one). `size_out`, when given, gets the opened file's size. */
enum LinkRule { FOLLOW_LINKS, REFUSE_LINKS };
std::FILE *OpenRegularFile(const std::string &path, LinkRule links, std::string *problem_out,
                           uint64_t *size_out = nullptr);

/* The path with every link resolved, absolute; "" when it cannot be. */
std::string ResolvedPath(const std::string &path);

/* The folder that holds the running program, with a trailing separator. */
std::string OwnFolder();

/* The path made absolute against the current folder (not resolved). */
std::string AbsolutePath(const std::string &path);

/* ------------------------------------------------------- the output file */

/* A file written under a temporary name beside its final one and renamed
   into place only when it is whole: a failed or interrupted build leaves
   neither a partial file nor the temporary one. */
struct PendingOutput {
    std::string path;       /* the final name */
    std::string temporary;  /* "" until created */
    intptr_t handle = -1;   /* descriptor or HANDLE; -1 when closed */
    bool executable = true; /* on POSIX: the execute bits where the umask allows them */
};

/* Each fails with FAIL_WRITE naming `output.path`; after a failure the
   caller must still call DiscardOutput. */
void CreateOutput(PendingOutput &output, const std::string &path);
void WriteToOutput(PendingOutput &output, const uint8_t *data, size_t size);
/* Writes at `offset`, the bytes there before (if any) overwritten; a file
   written this way is written this way only. */
void WriteToOutputAt(PendingOutput &output, uint64_t offset, const uint8_t *data, size_t size);
void SetOutputSize(PendingOutput &output, uint64_t size); /* cut or extended with zeros */
void CommitOutput(PendingOutput &output);  /* flushed to the disk, executable or not, renamed */
void DiscardOutput(PendingOutput &output); /* closes and removes the temporary file */

/* ------------------------------------------------------------ the terminal */

bool IsTerminal(std::FILE *stream);
int TerminalColumns(std::FILE *stream); /* 80 when it cannot be told */

/* Shows `prompt` on stderr and reads one line from the terminal on stdin
   without echoing it (a password), in UTF-8, without its line end. False,
   with nothing in `line_out`, at the end of input, on Ctrl-C, or when
   stdin is no terminal. The echo is back on in every case. */
bool ReadHiddenLine(const char *prompt, std::string &line_out);

/* ---------------------------------------------------------------- Ctrl-C */

/* From now on Ctrl-C (and on Linux SIGTERM and SIGHUP) only sets the flag
   that Interrupted() reads; the command stops at its next safe point, tidies
   up and exits with EXIT_INTERRUPTED. A blocking read of the terminal
   returns at once. */
void CatchInterrupt();
bool Interrupted();
/* The check at a build's safe points: after Ctrl-C it fails with
   FAIL_INTERRUPTED, "interrupted: nothing written". */
void StopWhenInterrupted();

enum { EXIT_INTERRUPTED = 130 }; /* 128 + SIGINT, as shells report it */

/* ---------------------------------------------------------------- threads */

/* The processors the system runs this program on; 1 when it cannot tell. */
unsigned ProcessorCount();

/* Runs `work` on `count` threads at once, this one among them, and returns
   when all have returned. `work` must catch its own exceptions. Fails
   (FAIL_INPUT) when no thread can be started beside this one. */
void RunOnThreads(unsigned count, const std::function<void()> &work);

/* Runs `inside` while holding the process's one worker lock, so that the
   threads of RunOnThreads take turns at it; exceptions pass through. */
void WithWorkerLock(const std::function<void()> &inside);

/* Inside WithWorkerLock only: lets the lock go until another thread calls
   WakeWorkers (or, rarely, for no reason: wait in a loop on the condition),
   and takes it again before returning. */
void WaitForWorkers();
void WakeWorkers(); /* wakes every thread in WaitForWorkers; best inside the lock */

/* Makes freed buffers of a file's size go back to the system at once:
   glibc otherwise keeps them in each thread's heap, so that the memory of
   a multi-threaded build would grow with the number of threads. Windows'
   heap gives such blocks back already. */
void ReturnLargeBuffersAtOnce();

/* ------------------------------------------------------------ random bytes */

/* Fills the buffer from the system's cryptographic random source; fails
   (FAIL_INPUT) when there is none. */
void FillRandom(uint8_t *buffer, size_t count);

/* ------------------------------------------------------ temporary folders */

/* A new private folder named `prefix` and a random tail, inside `parent`
   (with a trailing separator), or inside the system's temporary folder when
   `parent` is empty; "" with errno or the last error set when none can be
   made. */
std::string MakeTemporaryFolder(const std::string &parent, const char *prefix);
void RemoveTree(const std::string &folder); /* best effort */

#ifdef _WIN32
/* UTF-8 and the UTF-16 of the wide calls (codepage_win32.cpp). */
std::wstring WideOf(const std::string &utf8);
std::string Utf8Of(const std::wstring &wide);
#endif

#endif
