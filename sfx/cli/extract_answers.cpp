/*
 * extract_answers.cpp -- the stub's message boxes answered for a run on the
 * host, and its last message read back.
 */
#include "cli/extract_answers.h"
#include "cli/progress.h"
#include "span/span_run.h"
#include "platform/system.h"

#include "extract/stream.h"
#include "extract/zip_records.h"
#include "startup/abort.h"
#include "startup/catalogue.h"

#include "platform/codepage.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sys/stat.h>

std::string LastMessage; /* text of the last error box */
OverwritePolicy Overwrite = ASK_OR_KEEP;
int KeptFiles;

namespace
{

std::string StubFolder;  /* the destination as the stub names it, in UTF-8 */
std::string ShownFolder; /* how it is shown */
unsigned MessageCodePage = DEFAULT_CODE_PAGE;

bool Interactive()
{
    return IsTerminal(stdin) && IsTerminal(stderr);
}

int AnswerOverwrite(const char *question)
{
    if (Overwrite == ALWAYS_YES)
        return IDYES;
    if (Overwrite == ALWAYS_NO) {
        KeptFiles++;
        return IDNO;
    }
    if (!Interactive()) {
        /* counted, and named once in the run's summary line */
        KeptFiles++;
        return IDNO;
    }
    ClearProgressLine();
    for (;;) {
        std::fprintf(stderr, "%s [y]es, [a]ll, [n]o, n[o]ne, [c]ancel: ", question);
        std::string line;
        if (!std::getline(std::cin, line))
            return IDCANCEL;
        char c = line.empty() ? 0 : (char)std::tolower((unsigned char)line[0]);
        /* All and None answer this question and every later one of the run,
           as Yes to All and No to All do in the self-extractor's dialog. */
        if (c == 'a')
            Overwrite = ALWAYS_YES;
        if (c == 'o')
            Overwrite = ALWAYS_NO;
        if (c == 'y' || c == 'a')
            return IDYES;
        if (c == 'n' || c == 'o') {
            KeptFiles++;
            return IDNO;
        }
        if (c == 'c')
            return IDCANCEL;
    }
}

} // namespace

void ShowStubPathsAs(const std::string &stubFolder, const std::string &shownFolder,
                     unsigned codePage)
{
    MessageCodePage = codePage;
    if (!DecodeText(codePage, stubFolder, &StubFolder))
        StubFolder = stubFolder;
    while (!StubFolder.empty() && StubFolder.back() == '\\')
        StubFolder.pop_back();
    ShownFolder = shownFolder;
}

std::string ShownMessage(const std::string &text, std::string *path_out)
{
    std::string shown;
    if (!DecodeText(MessageCodePage, text, &shown))
        shown = text;
    path_out->clear();
#ifndef _WIN32
    size_t at = StubFolder.empty() ? std::string::npos : shown.find(StubFolder);
    if (at == std::string::npos)
        return shown;
    /* the path runs to its closing quote, the ": " or ".  " of the text
       that follows it, or the end of the line: entry names hold no quote,
       no line end and no ":" */
    size_t from = at + StubFolder.size();
    size_t end = std::min({shown.find_first_of("\"\n", from), shown.find(": ", from),
                           shown.find(".  ", from), shown.size()});
    std::string rest = shown.substr(from, end - from);
    for (char &c : rest)
        if (c == '\\')
            c = '/';
    if (ShownFolder.empty() && !rest.empty() && rest[0] == '/')
        rest.erase(0, 1); /* the entry's stored name */
    *path_out = ShownFolder + rest;
    shown.replace(at, end - at, *path_out);
#endif
    return shown;
}

/* The system's reason for a failed create or write, or "": what the last
   system call said, and for a folder that could not be made because a
   file stands in its place (which no system call refused), that. */
static std::string SystemReason(const std::string &hostPath, bool folder)
{
#ifdef _WIN32
    (void)hostPath;
    (void)folder;
    return "";
#else
    struct stat facts;
    if (folder && !hostPath.empty() && hostPath[0] == '/' && lstat(hostPath.c_str(), &facts) == 0 &&
        !S_ISDIR(facts.st_mode))
        return std::strerror(ENOTDIR);
    return HostLastErrno() ? std::strerror(HostLastErrno()) : "";
#endif
}

int AnswerBox(HWND, const char *text, const char *, UINT type)
{
    int diskAnswer = 0;
    if (AnswerDiskPrompt(text, type, &diskAnswer))
        return diskAnswer;
    if ((type & MB_TYPEMASK) == MB_YESNOCANCEL)
        return AnswerOverwrite(text);
    LastMessage = text;
    ClearProgressLine();
    std::string path;
    std::fprintf(stderr, "sfx: %s\n", ShownMessage(text, &path).c_str());
    /* A create that the host layer refused (a link in the destination, the
       file being read) fails in the stub's words, in the box that follows
       at once; the layer says why. Else a failed create or write takes
       the system's reason from the call that failed just before. */
    bool folder =
        MessageCatalogue && IsFormattedFrom(LastMessage, CatalogueText(MSG_CANT_MAKE_FOLDER));
    bool file = MessageCatalogue && (IsFormattedFrom(LastMessage, CatalogueText(MSG_CANT_CREATE)) ||
                                     IsFormattedFrom(LastMessage, CatalogueText(MSG_WRITE_ERROR)));
    std::string reason = folder || file ? SystemReason(path, folder) : "";
    if (!HostRefusal().empty())
        std::fprintf(stderr, "sfx: %s\n", HostRefusal().c_str());
    else if (!reason.empty())
        std::fprintf(stderr, "sfx: %s: %s\n", path.empty() ? "the system says" : path.c_str(),
                     reason.c_str());
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
    case MB_RETRYCANCEL:
        return IDCANCEL; /* disk prompts: nobody can change disks here */
    case MB_YESNO:
        return IDNO;
    default:
        return IDOK;
    }
}

/* Bytes that the host layer gathered after _lwrite had taken them could
   not be written when the file was finished: the stub's own failed write
   (its message, the run ending with code 2). */
void FailLateWrite(HFILE)
{
    CheckWrite(HFILE_ERROR);
}

/* True when `text` is what `format` gives for some argument: the part
   before the first conversion matches. */
bool IsFormattedFrom(const std::string &text, const char *format)
{
    const char *conversion = std::strchr(format, '%');
    size_t prefix = conversion ? (size_t)(conversion - format) : std::strlen(format);
    return text.compare(0, prefix, format, prefix) == 0 && (conversion || text.size() == prefix);
}

/* An encrypted entry whose data decrypted into something that does not
   check: the stub's message says damaged (a bad CRC-32, or more bytes than
   stated; both messages begin as the CRC's does). Its 12-byte header let
   the password through on one check byte, which a wrong password matches
   one time in 256, so a wrong password is what this most likely is. */
bool WrongPasswordPassedTheCheck()
{
    return (LocalEntryHeader.flags & ZIP_FLAG_ENCRYPTED) &&
           IsFormattedFrom(LastMessage, CatalogueText(MSG_BAD_CRC));
}

/* The read-error code at the end of the last message (" <%d>"), or 0. */
static int ReadErrorCode()
{
    if (!MessageCatalogue || !IsFormattedFrom(LastMessage, CatalogueText(MSG_READ_ERROR)))
        return 0;
    size_t open = LastMessage.rfind(" <");
    return open == std::string::npos ? 0 : std::atoi(LastMessage.c_str() + open + 2);
}

/* What went wrong inside the current entry, in the tool's words, for the
   failures whose own message does not name the entry; "" for the others. */
std::string EntryFailure()
{
    if (!MessageCatalogue)
        return "";
    if (IsFormattedFrom(LastMessage, CatalogueText(MSG_BAD_METHOD)))
        return "compression method " + std::to_string(LocalEntryHeader.method) +
               " is not supported (only stored, deflated and LZMA)";
    if (IsFormattedFrom(LastMessage, CatalogueText(MSG_NO_PASSWORD)))
        return "it is encrypted and no password was given";
    if (IsFormattedFrom(LastMessage, CatalogueText(MSG_BAD_PASSWORD)))
        return "the password does not open it";
    if (WrongPasswordPassedTheCheck())
        return "the password does not open it: its check byte matched by chance, the data "
               "does not (else the entry is damaged)";
    int code = ReadErrorCode();
    if (code == READ_ERROR_DATA || code == READ_ERROR_ENCRYPTION_HEADER)
        return "its data is cut short: the file ends inside it";
    return "";
}
