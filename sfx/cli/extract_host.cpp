/*
 * extract_host.cpp -- the stub's header, paths, password and start-up
 * sequence for a run of its code on the host.
 */
#include "cli/extract_host.h"
#include "cli/password_option.h"
#include "image/sfx_file.h"
#include "platform/codepage.h"
#include "platform/system.h"
#include "span/span_run.h"

#include "extract/crypt.h"
#include "extract/stream.h"
#include "extract/zip_records.h"
#include "host_control.h"
#include "startup/abort.h"
#include "startup/catalogue.h"
#include "startup/sfx_header.h"
#include "startup/startup.h"
#include "startup/state.h"
#include "ui/ui.h"

#include <cstdio>
#include <cstring>
#include <memory>

/* The stub takes the first marker in its file, which lies in the stub image,
   so only the file's head is searched. */
static const size_t MARKER_SEARCH_LIMIT = 64u << 20;
static const size_t MARKER_CHUNK = 1u << 20;

/* The password's only copy the stub sees: wiped as soon as the run is over. */
static char PasswordBuffer[PASSWORD_MAX + 1];

void ForgetHostPassword()
{
    volatile char *p = PasswordBuffer;
    for (size_t i = 0; i < sizeof PasswordBuffer; i++)
        p[i] = 0;
    PasswordText = nullptr;
}

bool LoadSfxHeader(const std::string &path, std::string *problem_out)
{
    std::string refusal;
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(
        OpenRegularFile(path, FOLLOW_LINKS, &refusal), std::fclose);
    if (!file) {
        *problem_out = "cannot open " + path + ": " + refusal;
        return false;
    }
    /* Chunks overlap by a header's length, so a header across a boundary
       is found whole in the next chunk. */
    const std::string marker((const char *)HEADER_MARKER, SFX_MARKER_SIZE);
    std::string chunk(MARKER_CHUNK + SFX_HEADER_SIZE, '\0');
    size_t carried = 0, chunkStart = 0;
    for (;;) {
        size_t have = carried + std::fread(&chunk[carried], 1, chunk.size() - carried, file.get());
        size_t at = chunk.find(marker); /* the zeroed tail never matches */
        if (at != std::string::npos && at + SFX_HEADER_SIZE <= have) {
            std::memcpy(&SfxHeader, chunk.data() + at, SFX_HEADER_SIZE);
            break;
        }
        if (have < chunk.size() || chunkStart + have >= MARKER_SEARCH_LIMIT) {
            *problem_out = path + " is not an Ombrex self-extractor (no header found)";
            return false;
        }
        std::memmove(&chunk[0], chunk.data() + have - SFX_HEADER_SIZE, SFX_HEADER_SIZE);
        std::memset(&chunk[SFX_HEADER_SIZE], 0, chunk.size() - SFX_HEADER_SIZE);
        chunkStart += have - SFX_HEADER_SIZE;
        carried = SFX_HEADER_SIZE;
    }
    if (SfxHeader.completeMark == 0) {
        *problem_out = path + " is an incomplete self-extractor";
        return false;
    }
    return true;
}

std::string SetStubPath(char *buffer, const std::string &hostPath, unsigned codePage)
{
    std::string ansi, unmappable;
    if (!EncodeText(codePage, hostPath, &ansi, &unmappable))
        return "code page " + std::to_string(codePage) + " cannot name " + hostPath;
    std::string windows = WindowsPathOf(hostPath);
    if (windows.size() >= PATH_BUFFER_SIZE)
        return "path too long for the stub: " + hostPath;
    lstrcpyA(buffer, windows.c_str());
    return "";
}

int RunStubSequence(const char *destination)
{
    SfxTitle = (char *)LocalAlloc(LPTR, TITLE_BUFFER_SIZE);
    SfxInfo = (char *)LocalAlloc(LPTR, INFO_BUFFER_SIZE);
    MessageBuffer = (char *)LocalAlloc(LPTR, MESSAGE_BUFFER_SIZE);
    if (ARM_STARTUP_ABORT_POINT() != 0)
        return -1;
    if (!SfxTitle || !SfxInfo || !MessageBuffer)
        HeaderCorrupt();
    SfxInit();
    if (!CheckEntryPoint())
        FatalError(CatalogueText(MSG_DAMAGED));
    OverwriteAll = 0;
    PasswordNeeded = (SfxHeader.flags & SFXF_PASSWORD) != 0;
    lstrcpyA(DestFolder, destination);
    FilesUnzipped = 0;
    BytesDone = BytesAtLastUpdate = 0;
    return RunExtraction();
}

std::string SetStubPassword(const std::string &utf8, unsigned codePage)
{
    SecretText bytes;
    std::string problem = PasswordForStub(utf8, codePage, bytes.text);
    if (!problem.empty())
        return problem;
    std::memcpy(PasswordBuffer, bytes.text.data(), bytes.text.size());
    PasswordBuffer[bytes.text.size()] = 0;
    PasswordText = PasswordBuffer;
    return "";
}

RunCleanUp::~RunCleanUp()
{
    ForgetDiskSet();
    ForgetHostPassword();
    WipeText(password);
    if (!temporaryFolder.empty())
        RemoveTree(temporaryFolder);
}
