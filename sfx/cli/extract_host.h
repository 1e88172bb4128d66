/*
 * extract_host.h -- the stub's code made ready to run on the host for
 * `sfx extract` and `sfx test`: its header loaded from the file, its paths
 * and the password in the fixed buffers it reads, its own start-up
 * sequence, and what a run leaves to undo.
 */
#ifndef SFX_TOOL_EXTRACT_HOST_H
#define SFX_TOOL_EXTRACT_HOST_H

#include <string>

/* Finds SfxHeader in the file's head and copies it into the global record.
   False, with the reason, when there is none or the file is incomplete. */
bool LoadSfxHeader(const std::string &path, std::string *problem_out);

/* Fills a fixed stub path buffer with the Windows form of a host path, in
   the code page. Returns why it cannot, or "". */
std::string SetStubPath(char *buffer, const std::string &hostPath, unsigned codePage);

/* Copies the password's bytes in the code page into the buffer the stub
   reads; returns why it cannot be used, or "". */
std::string SetStubPassword(const std::string &utf8, unsigned codePage);

/* Wipes the stub's copy of the password. */
void ForgetHostPassword();

/* The stub's own sequence: the text buffers of SfxMain, the start-up
   level of the AbortPoint, SfxInit, then one run. No C++
   object lives in this frame, which an unwind may land in. Returns 0 on
   success, -1 when start-up failed, else the run's abort code. */
int RunStubSequence(const char *destination);

/* What RunCommand must undo on every way out: the disk set, the password
   buffer, the password text, and the temporary folder of `sfx test`. */
struct RunCleanUp {
    std::string &password;
    std::string temporaryFolder;
    explicit RunCleanUp(std::string &password_) : password(password_) {}
    RunCleanUp(const RunCleanUp &) = delete;
    RunCleanUp &operator=(const RunCleanUp &) = delete;
    ~RunCleanUp();
};

#endif
