/*
 * extract_cmd.cpp -- `sfx extract` and `sfx test`: a self-extractor's
 * archive extracted or checked on the host by the stub's very own code
 * (start-up checks, walker, inflate, decryption) through the host Win32
 * layer.
 *
 * The stub talks to its user through message boxes; here every box becomes
 * a line on stderr, and the overwrite question is answered from the command
 * line (or asked on the terminal). The last message the stub showed and the
 * run's abort code give the exit status, by the table the self-extractor
 * itself ends with (startup/exit_codes.h), listed in the commands' help.
 *
 * `sfx test` extracts into a private temporary folder that it removes
 * afterwards, so every entry's CRC-32 is checked exactly as a real run
 * checks it and nothing is left behind.
 */
#include "platform/codepage.h"
#include "cli/commands.h"
#include "platform/host_code_page.h"
#include "cli/progress.h"
#include "span/span_disks.h"
#include "span/span_run.h"
#include "walk/stub_walk.h"
#include "platform/system.h"

#include "extract/paths.h"
#include "extract/span.h"
#include "extract/stream.h"
#include "extract/zip_records.h"
#include "host_control.h"
#include "cli/password_option.h"
#include "inflate/inflate.h"
#include "startup/abort.h"
#include "startup/catalogue.h"
#include "startup/exit_codes.h"
#include "startup/sfx_header.h"
#include "startup/startup.h"
#include "startup/state.h"
#include "ui/ui.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

namespace
{

/* Exit statuses of both commands: the self-extractor's own numbers. */
enum ExitStatus {
    EXIT_OK = SFX_EXIT_OK,
    EXIT_USAGE = EXIT_BAD_ARGUMENTS, /* also a destination the code page cannot name */
    EXIT_DAMAGED = SFX_EXIT_DAMAGED, /* damaged or truncated archive, bad CRC, unsupported method */
    EXIT_PASSWORD = SFX_EXIT_PASSWORD,       /* an encrypted entry and no password, a wrong one */
    EXIT_CANCELLED = SFX_EXIT_CANCELLED,     /* Cancel at the overwrite question */
    EXIT_WRITE = SFX_EXIT_WRITE,             /* a file or folder could not be created or written */
    EXIT_UNSAFE_NAME = SFX_EXIT_UNSAFE_NAME, /* a name outside the folder, or too long */
    EXIT_NOT_SFX =
        SFX_EXIT_NOT_SFX, /* the file cannot be read or is no (complete) self-extractor */
    EXIT_MISMATCH = 8,    /* sfx test: the walk and the central directory differ */
    EXIT_STOPPED = EXIT_INTERRUPTED,
};

const char ExitStatusHelp[] =
    "Exit status:\n"
    "  0  success\n"
    "  1  bad arguments (also a destination the code page cannot name, a\n"
    "     spanned set without --disks, disk folders that are not its set)\n"
    "  2  damaged archive (read error, bad CRC, invalid header,\n"
    "     unsupported method, failed self-check, a disk of a set missing)\n"
    "  3  encrypted entry with no or a wrong password (also one that fails its\n"
    "     CRC: a wrong password passes the check byte one time in 256), or a\n"
    "     password that cannot be used (NUL byte, length, code page)\n"
    "  4  cancelled at the overwrite question\n"
    "  5  write failure (file or folder not created, disk full)\n"
    "  6  unsafe or too long (over 200 bytes) entry name refused\n"
    "  7  not a readable, complete self-extractor\n"
    "  8  (sfx test) the self-extractor would extract other entries, or read\n"
    "     them otherwise, than ZIP tools list: each difference is named\n"
    "The self-extractor itself ends with the same numbers for the same failures\n"
    "(see the README); 4 there is also the user's cancel or abort, 1 a refused\n"
    "folder argument, 9 a program to run that could not be started.\n"
    "130  interrupted (Ctrl-C): the file being written is removed and named\n"
    "     (a file it was to replace stays); the files extracted before it stay\n";

/* How the overwrite question is answered. */
enum OverwritePolicy { ASK_OR_KEEP, ALWAYS_YES, ALWAYS_NO };

/* The marker that opens SfxHeader; the stub takes the first one in its file,
   which lies in the stub image, so only the file's head is searched. */
const char HeaderMarker[SFX_MARKER_SIZE] = {'Q', 'Z', 'V', 1, 's', 'f', 'x', 2};
const size_t MARKER_SEARCH_LIMIT = 64u << 20;
const size_t MARKER_CHUNK = 1u << 20;

struct RunSettings {
    std::string exePath;
    std::string destination; /* host folder */
    std::string password;
    std::string passwordFile;
    std::vector<std::string> disks; /* folders of a spanned set's disks */
    bool havePassword = false;
    OverwritePolicy overwrite = ASK_OR_KEEP;
    bool testOnly = false;
    bool quiet = false;                    /* no progress bar, no summary line */
    unsigned codePage = DEFAULT_CODE_PAGE; /* of the Windows the run stands in for */
};

/* ---------------------------------------------------------------- the password */

/* The password's only copy the stub sees: wiped as soon as the run is over. */
char PasswordBuffer[PASSWORD_MAX + 1];

void ForgetHostPassword()
{
    volatile char *p = PasswordBuffer;
    for (size_t i = 0; i < sizeof PasswordBuffer; i++)
        p[i] = 0;
    PasswordText = nullptr;
}

/* What RunCommand must undo on every way out: the password buffer, the
   password text, and the temporary folder of `sfx test`. */
struct RunCleanUp {
    std::string &password;
    std::string temporaryFolder;
    explicit RunCleanUp(std::string &password_) : password(password_) {}
    RunCleanUp(const RunCleanUp &) = delete;
    RunCleanUp &operator=(const RunCleanUp &) = delete;
    ~RunCleanUp()
    {
        ForgetDiskSet();
        ForgetHostPassword();
        WipeText(password);
        if (!temporaryFolder.empty())
            RemoveTree(temporaryFolder);
    }
};

/* ---------------------------------------------------------------- message boxes */

std::string LastMessage; /* text of the last error box */
OverwritePolicy Overwrite = ASK_OR_KEEP;
int KeptFiles;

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
    ClearProgressLine();
    if (!Interactive()) {
        std::fprintf(stderr, "sfx: %s -- kept (no terminal; pass --overwrite to replace)\n",
                     question);
        KeptFiles++;
        return IDNO;
    }
    for (;;) {
        std::fprintf(stderr, "%s [y]es, [n]o, [c]ancel: ", question);
        std::string line;
        if (!std::getline(std::cin, line))
            return IDCANCEL;
        char c = line.empty() ? 0 : (char)std::tolower((unsigned char)line[0]);
        if (c == 'y')
            return IDYES;
        if (c == 'n') {
            KeptFiles++;
            return IDNO;
        }
        if (c == 'c')
            return IDCANCEL;
    }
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
    std::fprintf(stderr, "sfx: %s\n", text);
    /* A create that the host layer refused (a link in the destination, the
       file being read) fails in the stub's words, in the box that follows
       at once; the layer says why. */
    if (!HostRefusal().empty())
        std::fprintf(stderr, "sfx: %s\n", HostRefusal().c_str());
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

/* The self-extractor's own table: the same failure, the same number. */
int StatusOfFailure()
{
    return ExitCodeOfFailure(LastMessage.c_str());
}

/* The read-error code at the end of the last message (" <%d>"), or 0. */
int ReadErrorCode()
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
               " is not supported (only stored and deflated)";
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

/* The current entry's name for the user: the destination folder left out,
   "/" between levels, UTF-8. */
std::string CurrentEntryName(const char *destination, unsigned codePage)
{
    std::string name = CurrentFileName;
    std::string folder = destination;
    if (!folder.empty() && folder.back() != '\\')
        folder += '\\';
    if (name.compare(0, folder.size(), folder) == 0)
        name.erase(0, folder.size());
    std::string shown;
    if (!DecodeText(codePage, name, &shown))
        shown = name;
    for (char &c : shown)
        if (c == '\\')
            c = '/';
    return shown;
}

/* ---------------------------------------------------------------- progress */

char RunDestination[PATH_BUFFER_SIZE]; /* the destination as the stub has it */
unsigned RunCodePage = DEFAULT_CODE_PAGE;

std::string CurrentNameForBar()
{
    return CurrentEntryName(RunDestination, RunCodePage);
}

std::string InterruptedFile; /* the stub's path of the file Ctrl-C cut short, or "" */

/* The stub pumps its message queue after every block it writes: the bar
   moves there, and Ctrl-C ends the run there, the way the stub's own abort
   question does. The stub deletes the file it was writing (a file that
   entry was to replace stays as it was); the tool names it afterwards
   (PartialFileName). */
void OnPump()
{
    if (Interrupted()) {
        if (OutputFile != 0 && OutputFile != HFILE_ERROR)
            InterruptedFile = CurrentFileName;
        UnwindToAbortPoint(ABORT_FAILED);
    }
    AdvanceProgress(BytesDone, CurrentNameForBar);
}

/* After Ctrl-C: the name, for the user, of the file the run was writing
   when it stopped (which the stub has deleted), or "" when there was none. */
std::string PartialFileName()
{
    if (InterruptedFile.empty())
        return "";
    InterruptedFile.clear();
    return CurrentEntryName(RunDestination, RunCodePage);
}

/* ---------------------------------------------------------------- start-up */

/* Finds SfxHeader in the file's head and copies it into the global record. */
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
    const std::string marker(HeaderMarker, SFX_MARKER_SIZE);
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

/* Fills a fixed stub path buffer with the Windows form of a host path, in
   the code page. Returns why it cannot, or "". */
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

/* sfx test: every way the stub's walk would differ from the central
   directory, printed; true when there is none. A spanned set is walked
   over its disks' files, `disks`. */
bool WalkMatchesDirectory(const std::string &path, const std::vector<std::string> &disks,
                          unsigned codePage)
{
    std::vector<std::string> differences;
    try {
        if (SfxHeader.flags & SFXF_SPANNED) {
            SpanSetCheck set =
                CheckSpanSet(std::filesystem::path(path).filename().string(), SfxHeader.flags,
                             SfxHeader.archiveStart, disks, codePage);
            differences = set.problems;
            differences.insert(differences.end(), set.differences.begin(), set.differences.end());
        } else {
            differences = CompareWalkWithDirectory(ReadWholeFile(path), SfxHeader.archiveStart,
                                                   SfxHeader.endRecordOffset, codePage);
        }
    } catch (const BuildError &error) {
        differences.push_back(error.what());
    }
    for (const std::string &difference : differences)
        std::fprintf(stderr, "sfx: %s\n", difference.c_str());
    return differences.empty();
}

/* The stub's own sequence: the text buffers of SfxMain, the start-up
   level of the AbortPoint, SfxInit, then one run. No C++
   object lives in this frame, which an unwind may land in. Returns 0 on
   success, -1 when start-up failed, else the run's abort code. */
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

/* Copies the password's bytes in the code page into the buffer the stub
   reads; returns why it cannot be used, or "". */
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

int RunCommand(RunSettings &settings)
{
    RunCleanUp cleanUp(settings.password);
    CatchInterrupt();
    HostReset();
    UseHostCodePage(settings.codePage);
    HostSetMessageBoxHandler(AnswerBox);
    HostSetLateWriteFailureHook(FailLateWrite);
    HostSetPumpHook(OnPump);
    LastMessage.clear();
    KeptFiles = 0;
    Overwrite = settings.overwrite;
    std::string problem = ReadPasswordFile(settings.passwordFile, settings.password);
    if (problem.empty() && settings.havePassword)
        problem = SetStubPassword(settings.password, settings.codePage);
    WipeText(settings.password);
    if (!problem.empty()) {
        std::fprintf(stderr, "sfx: %s\n", problem.c_str());
        return EXIT_PASSWORD;
    }

#ifdef _WIN32
    if (!settings.disks.empty())
        problem = "--disks plays the drive on Linux only: on Windows put disk 1 into drive A: "
                  "and start the program from there";
#else
    if (!settings.disks.empty())
        problem = UseDiskSet(settings.disks, &settings.exePath);
#endif
    if (!problem.empty()) {
        std::fprintf(stderr, "sfx: %s\n", problem.c_str());
        return EXIT_USAGE;
    }
    if (!LoadSfxHeader(settings.exePath, &problem)) {
        std::fprintf(stderr, "sfx: %s\n", problem.c_str());
        return EXIT_NOT_SFX;
    }
    problem = CheckSpannedUse(settings.exePath, SfxHeader.flags);
    if (!problem.empty()) {
        std::fprintf(stderr, "sfx: %s\n", problem.c_str());
        return EXIT_USAGE;
    }
    if (Overwrite == ASK_OR_KEEP && (SfxHeader.flags & SFXF_OVERWRITE))
        Overwrite = ALWAYS_YES; /* the builder chose to replace files */
    std::string exe = AbsolutePath(settings.exePath);
    problem = SetStubPath(ModulePath, exe, settings.codePage);
    if (!problem.empty()) {
        std::fprintf(stderr, "sfx: %s\n", problem.c_str());
        return EXIT_USAGE;
    }
    HostSetModuleFileName(ModulePath);

    std::string destination;
    if (settings.testOnly) {
        std::string folder = MakeTemporaryFolder("", "sfx-test-");
        if (folder.empty()) {
            std::fprintf(stderr, "sfx: cannot make a temporary folder\n");
            return EXIT_WRITE;
        }
        destination = cleanUp.temporaryFolder = folder;
        Overwrite = ALWAYS_YES;
    } else {
        destination = AbsolutePath(settings.destination);
    }
    /* The destination may itself be a link (the user's choice); nothing
       below it is ever written through one. */
    HostConfineWritesTo(destination);
    char destinationText[PATH_BUFFER_SIZE];
    problem = settings.disks.empty() ? "" : CheckDestinationOffDisks(destination);
    if (problem.empty())
        problem = SetStubPath(destinationText, destination, settings.codePage);
    if (problem.empty() && HasDbcsSeparator(destinationText))
        problem = "in code page " + std::to_string(settings.codePage) + " the destination " +
                  destination + " holds a character with a separator byte";
    if (!problem.empty()) {
        std::fprintf(stderr, "sfx: %s\n", problem.c_str());
        return EXIT_USAGE;
    }

    lstrcpyA(RunDestination, destinationText);
    RunCodePage = settings.codePage;
    StartProgress(settings.testOnly ? "testing" : "extracting", SfxHeader.totalSize,
                  settings.quiet);
    int status = EXIT_OK;
    InterruptedFile.clear();
    int result = Interrupted() ? ABORT_FAILED : RunStubSequence(destinationText);
    EndProgress();
    std::string partial = PartialFileName();
    if (result == -1)
        status = IsFormattedFrom(LastMessage, HeaderCorruptText) || MessageCatalogue ? EXIT_DAMAGED
                                                                                     : EXIT_NOT_SFX;
    else if (result == ABORT_CANCELLED)
        status = EXIT_CANCELLED;
    else if (result != 0)
        status = StatusOfFailure();
    std::string entryFailure = result == ABORT_FAILED && !Interrupted() ? EntryFailure() : "";
    if (!entryFailure.empty())
        std::fprintf(stderr, "sfx: entry \"%s\": %s\n",
                     CurrentEntryName(destinationText, settings.codePage).c_str(),
                     entryFailure.c_str());
    ForgetHostPassword();
    int files = FilesUnzipped;
    SfxCleanUp();
    AbortPoint.level = ABORT_LEVEL_NONE;
    HostSetMessageBoxHandler(nullptr);

    /* After the run: reading a set's labels takes drive A: of the host
       layer, which the run needs holding disk 1. */
    bool walkMatches = !settings.testOnly || Interrupted() ||
                       WalkMatchesDirectory(exe, settings.disks, settings.codePage);
    if (status == EXIT_OK && !walkMatches)
        status = EXIT_MISMATCH;
    if (Interrupted()) {
        std::fprintf(stderr, "sfx: interrupted");
        if (!partial.empty())
            std::fprintf(stderr, ": removed the partly written \"%s\"", partial.c_str());
        if (!settings.testOnly)
            std::fprintf(stderr, "; %d file(s) extracted before it stay", files);
        std::fprintf(stderr, "\n");
        return EXIT_STOPPED;
    }
    if (settings.quiet)
        return status;
    if (settings.testOnly) {
        if (status == EXIT_OK)
            std::printf("%s: %d file(s) OK\n", settings.exePath.c_str(), files);
    } else if (status == EXIT_OK) {
        std::printf("%d file(s) unzipped successfully", files);
        if (KeptFiles)
            std::printf(", %d existing file(s) kept", KeptFiles);
        std::printf("\n");
    }
    return status;
}

/* On Windows the stub's code runs on the system's ANSI calls, which take
   names in the system's code page: the run is this very Windows, and
   another code page cannot be stood in for. */
bool ChooseRunCodePage(const CLI::Option *given, RunSettings &settings)
{
#ifdef _WIN32
    unsigned system = GetACP();
    if (given->count() && settings.codePage != system) {
        std::fprintf(stderr,
                     "sfx: --codepage %u: on Windows the self-extractor's code names files in "
                     "the system's code page, %u\n",
                     settings.codePage, system);
        return false;
    }
    settings.codePage = system;
#else
    (void)given;
    (void)settings;
#endif
    return true;
}

/* The program, or the disk folders of a spanned set (whose first disk
   holds the program): one of the two is required. */
void AddProgramOptions(CLI::App *command, RunSettings &settings)
{
    command->add_option("file", settings.exePath, "the self-extracting .exe")
        ->check(CLI::ExistingFile);
    command
        ->add_option("--disks", settings.disks,
                     "the folders of a spanned set's disks, DIR1,DIR2,... (the program is "
                     "then found on disk 1 when not named)")
        ->delimiter(',');
}

void RequireProgram(const RunSettings &settings)
{
    if (settings.exePath.empty() && settings.disks.empty())
        throw CLI::RequiredError("file (or --disks)");
}

void Finish(int status)
{
    if (status != EXIT_OK)
        throw CLI::RuntimeError(status);
}

} // namespace

void AddExtractCommands(CLI::App &app)
{
    auto settings = std::make_shared<RunSettings>();

    CLI::App *extract =
        app.add_subcommand("extract", "Extract a self-extractor's files with the stub's own code");
    extract->footer(std::string("The overwrite question: --overwrite answers yes, "
                                "--skip-existing no; with neither it is asked on a "
                                "terminal, else existing files are kept and named on "
                                "stderr (unless the file was built to overwrite).\n\n"
                                "Examples:\n"
                                "  sfx extract setup.exe -d unpacked/\n"
                                "  sfx extract setup.exe -d unpacked/ --overwrite --password "
                                "s3cret\n\n") +
                    ExitStatusHelp);
    AddProgramOptions(extract, *settings);
    extract->add_option("-d,--dest", settings->destination, "folder to extract into")->required();
    AddPasswordOptions(extract, settings->password, settings->passwordFile,
                       "password for encrypted entries");
    CLI::Option *extractCodePage =
        AddCodePageOption(extract, settings->codePage,
                          "the ANSI code page of the Windows to stand in for: the one the "
                          "self-extractor was built for");
    extract->add_flag("-q,--quiet", settings->quiet, "no progress bar and no summary line");
    CLI::Option *overwrite = extract->add_flag("--overwrite", "replace existing files");
    CLI::Option *skip = extract->add_flag("--skip-existing", "keep existing files");
    overwrite->excludes(skip);
    extract->callback([settings, extract, overwrite, skip, extractCodePage] {
        RequireProgram(*settings);
        if (!ChooseRunCodePage(extractCodePage, *settings))
            Finish(EXIT_USAGE);
        settings->testOnly = false;
        settings->havePassword =
            extract->count("--password") > 0 || extract->count("--password-file") > 0;
        settings->overwrite =
            overwrite->count() ? ALWAYS_YES : (skip->count() ? ALWAYS_NO : ASK_OR_KEEP);
        Finish(RunCommand(*settings));
    });

    CLI::App *test = app.add_subcommand(
        "test", "Check every entry's CRC-32 with the stub's own code, and that it extracts "
                "what ZIP tools list; leaves no files");
    test->footer(
        std::string("Examples:\n"
                    "  sfx test setup.exe\n"
                    "  sfx test setup.exe --password-file secret.txt --codepage 1250\n\n") +
        ExitStatusHelp);
    test->add_flag("-q,--quiet", settings->quiet, "no progress bar and no summary line");
    AddProgramOptions(test, *settings);
    AddPasswordOptions(test, settings->password, settings->passwordFile,
                       "password for encrypted entries");
    CLI::Option *testCodePage =
        AddCodePageOption(test, settings->codePage,
                          "the ANSI code page of the Windows to stand in for: the one the "
                          "self-extractor was built for");
    test->callback([settings, test, testCodePage] {
        RequireProgram(*settings);
        if (!ChooseRunCodePage(testCodePage, *settings))
            Finish(EXIT_USAGE);
        settings->testOnly = true;
        settings->havePassword =
            test->count("--password") > 0 || test->count("--password-file") > 0;
        Finish(RunCommand(*settings));
    });
}
