/*
 * extract_cmd.cpp -- `sfx extract` and `sfx test`: a self-extractor's
 * archive extracted or checked on the host by the stub's very own code
 * (start-up checks, walker, inflate, decryption) through the host Win32
 * layer.
 *
 * The stub talks to its user through message boxes; here every box becomes
 * a line on stderr, and the overwrite question is answered from the command
 * line (or asked on the terminal). The exit code the stub's failure set
 * where it was raised and the run's abort code give the exit status, by
 * the table the self-extractor itself ends with (startup/exit_codes.h),
 * listed in the commands' help.
 *
 * `sfx test` extracts into a private temporary folder that it removes
 * afterwards, so every entry's CRC-32 is checked exactly as a real run
 * checks it and nothing is left behind.
 *
 * This file holds the options and the run's sequence with its exit
 * statuses; the stub's set-up on the host is extract_host.h, the answers to
 * its message boxes extract_answers.h, the bar and Ctrl-C
 * extract_progress.h, the disks of a spanned set span/span_run.h.
 */
#include "cli/commands.h"
#include "cli/extract_answers.h"
#include "cli/extract_host.h"
#include "cli/extract_progress.h"
#include "cli/password_option.h"
#include "cli/progress.h"
#include "platform/codepage.h"
#include "platform/host_code_page.h"
#include "platform/system.h"
#include "span/span_disks.h"
#include "span/span_run.h"
#include "walk/stub_walk.h"

#include "extract/paths.h"
#include "extract/zip_records.h"
#include "host_control.h"
#include "startup/abort.h"
#include "startup/catalogue.h"
#include "startup/exit_codes.h"
#include "startup/sfx_header.h"
#include "startup/startup.h"
#include "startup/state.h"
#include "ui/ui.h"

#include <CLI/CLI.hpp>
#include <cstdio>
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
        SFX_EXIT_NOT_SFX,      /* the file cannot be read or is no (complete) self-extractor */
    EXIT_MISMATCH = 8,         /* sfx test: the walk and the central directory differ */
    EXIT_KEPT = SFX_EXIT_KEPT, /* sfx extract: every file unzipped or kept, and one was kept */
    EXIT_STOPPED = EXIT_INTERRUPTED,
};

/* The statuses each command can end with, for its --help: a line per
   status, marked for extract, for test, or both. */
struct StatusLine {
    bool extract, test;
    const char *text;
};
const StatusLine StatusLines[] = {
    {true, true, "  0  success\n"},
    {true, true,
     "  1  bad arguments (also a file that does not exist, a destination the\n"
     "     code page cannot name, a spanned set without --disks, disk folders\n"
     "     that are not its set)\n"},
    {true, true,
     "  2  damaged archive (read error, bad CRC, invalid header,\n"
     "     unsupported method, failed self-check, a disk of a set missing)\n"},
    {true, true,
     "  3  encrypted entry with no or a wrong password (also one that fails its\n"
     "     CRC: a wrong password passes the check byte one time in 256), an AES\n"
     "     entry that fails its authentication code (damaged or tampered with;\n"
     "     nothing of it is written), or a password that cannot be used (NUL\n"
     "     byte, length, code page)\n"},
    {true, false, "  4  cancelled at the overwrite question\n"},
    {true, false, "  5  write failure (file or folder not created, disk full)\n"},
    {false, true, "  5  the scratch copy could not be written (disk full)\n"},
    {true, true, "  6  unsafe or too long (over 200 bytes) entry name refused\n"},
    {true, true, "  7  not a readable, complete self-extractor\n"},
    {false, true,
     "  8  the self-extractor would extract other entries, or read them\n"
     "     otherwise, than ZIP tools list, or its strings are broken (a run\n"
     "     command that names no file of the archive): each one is named\n"},
    {true, false,
     " 10  every file was unzipped or deliberately kept: one or more existing\n"
     "     files were kept (--skip-existing, an answer, or no terminal to ask)\n"},
    {true, false,
     "130  interrupted (Ctrl-C): the file being written is removed and named\n"
     "     (a file it was to replace stays); the files extracted before it stay\n"},
    {false, true, "130  interrupted (Ctrl-C): the scratch copy is removed\n"},
};

std::string ExitStatusHelp(bool testOnly)
{
    std::string help = "Exit status:\n";
    for (const StatusLine &line : StatusLines)
        if (testOnly ? line.test : line.extract)
            help += line.text;
    return help + "The self-extractor itself ends with the same numbers for the same failures\n"
                  "(see the README and the manual page).\n";
}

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
    bool codePageGiven = false;            /* else the file's own (on Windows the system's) */
};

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
            Bytes file = ReadWholeFile(path);
            differences = CompareWalkWithDirectory(file, SfxHeader.archiveStart,
                                                   SfxHeader.endRecordOffset, codePage);
            std::string strings = InspectSfxFile(file).stringsProblem;
            if (!strings.empty())
                differences.push_back(strings);
        }
    } catch (const BuildError &error) {
        differences.push_back(error.what());
    }
    for (const std::string &difference : differences)
        std::fprintf(stderr, "sfx: %s\n", difference.c_str());
    return differences.empty();
}

int RunCommand(RunSettings &settings)
{
    RunCleanUp cleanUp(settings.password);
    CatchInterrupt();
    HostReset();
    HostSetMessageBoxHandler(AnswerBox);
    HostSetLateWriteFailureHook(FailLateWrite);
    HostSetPumpHook(OnPump);
    LastMessage.clear();
    KeptFiles = 0;
    Overwrite = settings.overwrite;
    std::string problem;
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
    /* the Windows stood in for has the code page the file was built for,
       unless one is given (on Windows the system's own, always) */
    if (!settings.codePageGiven)
        settings.codePage = IsSupportedCodePage(SfxHeader.codePage) ? unsigned(SfxHeader.codePage)
                                                                    : unsigned(DEFAULT_CODE_PAGE);
    UseHostCodePage(settings.codePage);
    problem = ReadPasswordFile(settings.passwordFile, settings.password);
    if (problem.empty() && settings.havePassword)
        problem = SetStubPassword(settings.password, settings.codePage);
    WipeText(settings.password);
    if (!problem.empty()) {
        std::fprintf(stderr, "sfx: %s\n", problem.c_str());
        return EXIT_PASSWORD;
    }
    problem = CheckSpannedUse(settings.exePath, SfxHeader.flags);
    if (!problem.empty()) {
        std::fprintf(stderr, "sfx: %s\n", problem.c_str());
        return EXIT_USAGE;
    }
    /* As unzip does: a password that is needed and not given is asked for
       on the terminal, unechoed; without a terminal the run ends with the
       stub's "No password specified" (exit 3). */
    if (!settings.havePassword && (SfxHeader.flags & SFXF_PASSWORD) && IsTerminal(stdin)) {
        SecretText typed;
        if (ReadHiddenLine("Password: ", typed.text)) {
            problem = SetStubPassword(typed.text, settings.codePage);
            if (!problem.empty()) {
                std::fprintf(stderr, "sfx: %s\n", problem.c_str());
                return EXIT_PASSWORD;
            }
        }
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

    /* the messages name real paths, and sfx test's names the entries
       alone: its scratch folder is nobody's business */
    ShowStubPathsAs(destinationText, settings.testOnly ? "" : destination, settings.codePage);
    StartRunProgress(settings.testOnly ? "testing" : "extracting", destinationText,
                     settings.codePage, SfxHeader.totalSize, settings.quiet);
    int status = EXIT_OK;
    int result = Interrupted() ? ABORT_FAILED : RunStubSequence(destinationText);
    EndProgress();
    std::string partial = PartialFileName();
    if (result == -1)
        status = IsFormattedFrom(LastMessage, HeaderCorruptText) || MessageCatalogue ? EXIT_DAMAGED
                                                                                     : EXIT_NOT_SFX;
    else if (result == ABORT_CANCELLED)
        status = EXIT_CANCELLED;
    else if (result != 0) /* set where the stub raised the failure */
        status = DiskGivenUp() ? EXIT_DAMAGED : ExitCode;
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
    if (status == EXIT_OK && KeptFiles)
        status = EXIT_KEPT; /* as the self-extractor ends when it kept files */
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
    } else if (status == EXIT_OK || status == EXIT_KEPT) {
        std::printf("%d file(s) unzipped successfully", files);
        if (KeptFiles)
            std::printf(", %d existing file(s) kept; --overwrite replaces them", KeptFiles);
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
    settings.codePageGiven = true;
#else
    settings.codePageGiven = given->count() > 0;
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

void Finish(int status)
{
    if (status != EXIT_OK)
        throw CLI::RuntimeError(status);
}

/* What extract and test share after the program and the folder: the
   password, the code page and quiet. Returns the code page option, which
   the callback needs to tell a given code page from the default. */
CLI::Option *AddRunOptions(CLI::App *command, RunSettings &settings)
{
    AddPasswordOptions(command, settings.password, settings.passwordFile,
                       "password for encrypted entries; when one is needed and none is "
                       "given, it is asked for on the terminal, unechoed");
    CLI::Option *codePage =
        AddCodePageOption(command, settings.codePage,
                          "the ANSI code page of the Windows to stand in for (default: the "
                          "one the self-extractor was built for, 1252 for files that do not "
                          "say)");
    command->add_flag("-q,--quiet", settings.quiet, "no progress bar and no summary line");
    return codePage;
}

/* The checks and settings both callbacks start with. */
void PrepareRun(const CLI::App *command, const CLI::Option *codePage, RunSettings &settings,
                bool testOnly)
{
    if (settings.exePath.empty() && settings.disks.empty())
        throw CLI::RequiredError("file (or --disks)");
    if (!ChooseRunCodePage(codePage, settings))
        Finish(EXIT_USAGE);
    settings.testOnly = testOnly;
    settings.havePassword =
        command->count("--password") > 0 || command->count("--password-file") > 0;
}

} // namespace

void AddExtractCommands(CLI::App &app)
{
    auto settings = std::make_shared<RunSettings>();

    CLI::App *extract =
        app.add_subcommand("extract", "Extract a self-extractor's files with the stub's own code");
    extract->footer(std::string("The overwrite question: --overwrite answers yes, "
                                "--skip-existing no (as the self-extractor's -overwrite "
                                "and -keep); with neither it is asked on a terminal, "
                                "where [a]ll and n[o]ne answer it for the rest of the "
                                "run (Yes to All, No to All), else existing files are "
                                "kept (unless the file was built to overwrite) and "
                                "counted in the summary line, and the status is 10.\n\n"
                                "Examples:\n"
                                "  sfx extract setup.exe -d unpacked/\n"
                                "  sfx extract setup.exe -d unpacked/ --overwrite --password "
                                "s3cret\n\n") +
                    ExitStatusHelp(false));
    AddProgramOptions(extract, *settings);
    extract->add_option("-d,--dest", settings->destination, "folder to extract into")->required();
    CLI::Option *extractCodePage = AddRunOptions(extract, *settings);
    CLI::Option *overwrite = extract->add_flag("--overwrite", "replace existing files");
    CLI::Option *skip = extract->add_flag("--skip-existing", "keep existing files");
    overwrite->excludes(skip);
    extract->callback([settings, extract, overwrite, skip, extractCodePage] {
        PrepareRun(extract, extractCodePage, *settings, false);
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
        ExitStatusHelp(true));
    AddProgramOptions(test, *settings);
    CLI::Option *testCodePage = AddRunOptions(test, *settings);
    test->callback([settings, test, testCodePage] {
        PrepareRun(test, testCodePage, *settings, true);
        Finish(RunCommand(*settings));
    });
}
