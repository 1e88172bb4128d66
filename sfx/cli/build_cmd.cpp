/*
 * build_cmd.cpp -- `sfx build`: a self-extractor from a stub and files,
 * folders or a ZIP file.
 *
 * Everything that can be is checked before the first byte is written: the
 * output may not be one of the files read, the stub must take a payload,
 * every name, text and the password must fit the code page and the stub's
 * limits. The file is then written as its entries are compressed
 * (streamed_build.h), which keeps the memory bounded; the size bound is
 * checked as it grows. It goes to a temporary file beside the output,
 * renamed into place when whole, so a failed or interrupted build (a full
 * disk, the size bound, Ctrl-C) never leaves a half-written self-extractor
 * or a temporary file behind.
 */
#include "builder/builder.h"
#include "platform/codepage.h"
#include "cli/commands.h"
#include "builder/deflate_encoder.h"
#include "builder/lzma_encoder.h"
#include "builder/folder_input.h"
#include "cli/password_option.h"
#include "cli/progress.h"
#include "image/sfx_file.h"
#include "span/span_build.h"
#include "builder/streamed_build.h"
#include "zip/stub_records.h"
#include "platform/system.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <new>

/* Exit statuses of `sfx build`; those it shares with `sfx extract` keep
   their meaning. */
enum BuildStatus {
    BUILD_OK = 0,
    BUILD_BAD_OPTION = EXIT_BAD_ARGUMENTS,
    BUILD_BAD_INPUT = 2,
    BUILD_BAD_PASSWORD = 3,
    BUILD_WRITE_FAILED = 5,
    BUILD_BAD_NAME = 6,
    BUILD_BAD_STUB = 7,
    BUILD_UNSUPPORTED = 8,
    BUILD_INTERRUPTED = EXIT_INTERRUPTED,
};

enum { WRITE_CHUNK_SIZE = 1 << 20 }; /* written between two looks at Ctrl-C */

static const char BuildStatusHelp[] =
    "Exit status (nothing is written unless it is 0):\n"
    "  0  the self-extractor was written\n"
    "  1  bad arguments: an unknown option, a text too long for the stub or with\n"
    "     a character the code page has not, -o naming an input or the stub,\n"
    "     a --span size too small for the stub or a record or needing more than\n"
    "     999 disks, disk folders of an earlier set beside -o\n"
    "  2  an input is missing, cannot be read, is not a ZIP file though named\n"
    "     one, is damaged, or would be read differently by the self-extractor\n"
    "     than by ZIP tools; nothing left to pack after --exclude\n"
    "  3  a password that cannot be used (NUL byte, length, code page) or that\n"
    "     does not open the input's encrypted entries\n"
    "  5  the output cannot be written (disk full, no permission)\n"
    "  6  an entry name the self-extractor would refuse (unsafe, over 200 bytes),\n"
    "     one the code page cannot hold, or two names Windows takes for one\n"
    "     (the same but for case, or a file beside a folder of its name)\n"
    "  7  no stub (none given, none built in, none beside the tool) or one that\n"
    "     cannot take a payload (not a PE file, not ours, already carrying one)\n"
    "  8  content the self-extractor cannot carry: a method other than stored or\n"
    "     deflated, AES or strong encryption, more than 65,534 entries, an entry\n"
    "     over 4 GiB, or a result over 1 GiB\n"
    "130  interrupted (Ctrl-C)\n";

static const char BuildExamples[] =
    "Inputs: one folder puts its contents at the top; one ZIP file (or\n"
    "self-extractor) is repacked; anything else (several inputs, or one plain\n"
    "file) goes in under its own name.\n\n"
    "Examples:\n"
    "  sfx build -o setup.exe myapp/\n"
    "  sfx build -o setup.exe readme.txt bin/ docs/ --exclude '*.bak' --exclude .git\n"
    "  sfx build -o setup.exe release.zip --default-folder 'C:\\MyApp' --overwrite\n"
    "  sfx build -o setup.exe myapp/ --dry-run\n\n";

static int StatusOf(FailureKind kind)
{
    switch (kind) {
    case FAIL_OPTION:
        return BUILD_BAD_OPTION;
    case FAIL_PASSWORD:
        return BUILD_BAD_PASSWORD;
    case FAIL_WRITE:
        return BUILD_WRITE_FAILED;
    case FAIL_NAME:
        return BUILD_BAD_NAME;
    case FAIL_STUB:
        return BUILD_BAD_STUB;
    case FAIL_UNSUPPORTED:
        return BUILD_UNSUPPORTED;
    case FAIL_INTERRUPTED:
        return BUILD_INTERRUPTED;
    default:
        return BUILD_BAD_INPUT;
    }
}

struct BuildRequest {
    std::string output;
    std::string stub;
    std::vector<std::string> inputs;
    ExcludePatterns excludes;
    std::string password;
    std::string passwordFile;
    std::string ask;  /* "", "yes-no" or "ok-cancel" */
    std::string span; /* --span SIZE: a spanned set of disk folders; "" for one file */
    bool spanExe = false;
    unsigned codePage = DEFAULT_CODE_PAGE;
    int level = DEFLATE_LEVEL_DEFAULT;             /* for a folder's files, 0..DEFLATE_LEVEL_MAX */
    std::string method = "deflate";                /* --method: "deflate" or "lzma" */
    uint32_t dictionary = LZMA_DICTIONARY_DEFAULT; /* --dictionary, for LZMA */
    unsigned jobs = DefaultJobCount();             /* threads compressing a folder's files */
    bool encrypt = false;                          /* a password was given */
    std::string encryption = "aes256";             /* --encryption: "aes256" or "zipcrypto" */
    bool overwrite = false, autoMode = false, titleWindow = false;
    bool signable = true;         /* the self-check leaves out the headers that signing changes */
    bool crcFromSections = false; /* the older name of --signable */
    bool noSelfCheck = false, incomplete = false;
    bool archiveCrc = true; /* the archive's CRC-32 in the header (not for a spanned set) */
    bool dryRun = false, quiet = false;
    bool followLinks = false, skipLinks = false; /* links found inside folder inputs */
    bool utf8 = false;                           /* names that are not ASCII stored as UTF-8 */
    bool runWait = false, runTemp = false;       /* with settings.runCommand */
    bool runGiven = false;                       /* --run on the command line, even empty */
    std::string runCommandUtf8;                  /* --run as given, before the code page */
    std::string icon;                            /* --icon FILE.ico */
    std::vector<std::string> versionInfo;        /* --version-info KEY=VALUE, as given */
    bool noArchiverButton = false;
    SfxSettings settings; /* texts in UTF-8 until StoreTextsInCodePage */
};

static uint32_t RequestedFlags(const BuildRequest &request, bool titleGiven)
{
    uint32_t flags = 0;
    if (request.overwrite)
        flags |= SFXF_OVERWRITE;
    if (request.autoMode)
        flags |= SFXF_AUTO;
    if (request.titleWindow)
        flags |= SFXF_TITLE_WINDOW;
    if (request.signable || request.crcFromSections)
        flags |= SFXF_CRC_FROM_SECTIONS;
    if (titleGiven)
        flags |= SFXF_HAS_TITLE | SFXF_TITLE_EVERYWHERE;
    if (request.noArchiverButton)
        flags |= SFXF_NO_ARCHIVER_BUTTON;
    if (!request.ask.empty())
        flags |= SFXF_PROMPT_ASK;
    if (request.ask == "ok-cancel")
        flags |= SFXF_PROMPT_OKCANCEL;
    if (request.encrypt)
        flags |= SFXF_PASSWORD;
    if (request.utf8)
        flags |= SFXF_UTF8_NAMES;
    if (!request.settings.runCommand.empty())
        flags |= SFXF_RUN;
    if (request.runWait)
        flags |= SFXF_RUN_WAIT;
    if (request.runTemp)
        flags |= SFXF_RUN_TEMP;
    if (request.archiveCrc)
        flags |= SFXF_ARCHIVE_CRC;
    return flags;
}

/* The stub shows its texts through the ANSI calls: they go into the file
   in the code page, like the names. */
static void StoreTextsInCodePage(SfxSettings &settings, unsigned codePage)
{
    struct Text {
        const char *option;
        std::string *text;
    } texts[] = {
        {"--default-folder", &settings.defaultFolder},
        {"--startup-text", &settings.startupText},
        {"--title", &settings.titleText},
        {"--info", &settings.infoText},
        {"--run", &settings.runCommand},
    };
    const std::string inCodePage = "code page " + std::to_string(codePage);
    for (const Text &t : texts) {
        std::vector<EncodedCharacter> characters;
        std::string unmappable;
        if (!EncodeCharacters(codePage, *t.text, &characters, &unmappable))
            Fail(FAIL_OPTION, std::string(t.option) + ": " +
                                  (unmappable.empty()
                                       ? "the text is not valid UTF-8"
                                       : inCodePage + " has no character \"" + unmappable + "\""));
        /* the stub refuses such a folder when the user presses Unzip */
        std::string hiding = CharacterHidingSeparator(characters);
        if (t.text == &settings.defaultFolder && !hiding.empty())
            Fail(FAIL_OPTION, std::string(t.option) + ": in " + inCodePage + " the character \"" +
                                  hiding + "\" holds the byte of a path separator");
        t.text->clear();
        for (const EncodedCharacter &character : characters)
            *t.text += character.bytes;
    }
}

/* The stub expands %NAME% in the default folder when it runs, and refuses
   a name that is not set there; an odd count of '%' can only be a typing
   slip. A relative folder other than "." (the program's own folder) is
   taken from wherever the program happens to start: legal, but rarely
   meant. */
static void CheckDefaultFolder(const std::string &folder)
{
    if (std::count(folder.begin(), folder.end(), '%') % 2 != 0)
        Fail(FAIL_OPTION, "--default-folder: a '%' without its partner (write %NAME% for a "
                          "variable): " +
                              folder);
    bool absolute =
        (folder.size() >= 2 && folder[1] == ':') ||
        (!folder.empty() && (folder[0] == '\\' || folder[0] == '/' || folder[0] == '%'));
    if (!folder.empty() && folder != "." && !absolute)
        std::cerr << "sfx build: warning: --default-folder " << folder
                  << " is relative: it is taken from the folder the program starts in\n";
}

/* Refuses an output that is one of the files the build reads: it would be
   replaced by the build. Links count: the test is on the file itself. */
static void CheckOutputIsNew(const BuildRequest &request, const std::string &stubPath)
{
    for (const std::string &input : request.inputs)
        if (IsSameFile(input, request.output))
            Fail(FAIL_OPTION, "-o " + request.output + " names the input " + input +
                                  ": the build would replace a file it reads");
    if (!stubPath.empty() && IsSameFile(stubPath, request.output))
        Fail(FAIL_OPTION,
             "-o " + request.output + " names the stub: the build would replace a file it reads");
}

/* --icon and --version-info, checked and read before any input is. */
static void ReadBranding(BuildRequest &request)
{
    SfxBranding &branding = request.settings.branding;
    for (const std::string &keyValue : request.versionInfo) {
        std::string problem = AddVersionString(branding.version, keyValue);
        if (!problem.empty())
            Fail(FAIL_OPTION, "--version-info: " + problem);
    }
    if (request.icon.empty())
        return;
    try {
        branding.icon = ReadWholeFile(request.icon);
    } catch (const BuildError &error) {
        Fail(FAIL_OPTION, "--icon " + request.icon + ": " + error.what());
    }
    std::string problem = IconProblem(branding.icon);
    if (!problem.empty())
        Fail(FAIL_OPTION, "--icon " + request.icon + ": " + problem);
}

/* Writes `data` to a fresh temporary file beside `path`, flushes it to the
   disk and renames it into place; on any failure (out of memory too) or
   Ctrl-C the temporary file is removed and `path` is left as it was. */
void WriteOutput(const std::string &path, const Bytes &data)
{
    PendingOutput output;
    output.executable = false;
    try {
        CreateOutput(output, path);
        for (size_t done = 0; done < data.size(); done += WRITE_CHUNK_SIZE) {
            StopWhenInterrupted();
            WriteToOutput(output, data.data() + done,
                          std::min<size_t>(WRITE_CHUNK_SIZE, data.size() - done));
        }
        StopWhenInterrupted();
        CommitOutput(output);
    } catch (...) {
        DiscardOutput(output);
        throw;
    }
}

/* An output written inside a folder input (`sfx build . -o setup.exe`)
   would be packed by the next build of that folder, each self-extractor
   carrying the one before it. The file the build will replace is left out
   of the plan, with a line saying so; only files from disk can be it. */
static void LeaveOutTheOutput(InputPlan &plan, const std::string &output, bool quiet)
{
    for (size_t i = 0; i < plan.sources.size();) {
        if (plan.sources[i].empty() || !IsSameFile(plan.sources[i], output)) {
            i++;
            continue;
        }
        const ZipEntry &entry = plan.archive.entries[i];
        if (!quiet)
            std::cerr << "sfx build: leaving out "
                      << (entry.utf8Name.empty() ? entry.name : entry.utf8Name)
                      << ": it is the output this build replaces\n";
        plan.bytesToRead -= entry.uncompressedSize;
        plan.archive.entries.erase(plan.archive.entries.begin() + (std::ptrdiff_t)i);
        plan.sources.erase(plan.sources.begin() + (std::ptrdiff_t)i);
        if (i < plan.zipData.size()) /* kept in step with the entries */
            plan.zipData.erase(plan.zipData.begin() + (std::ptrdiff_t)i);
    }
}

/* Links that lead out of a folder input are packed (ZIP tools follow
   them too) but named: run as root, a build would otherwise pack a file
   such as /etc/shadow unseen. A warning about what leaves the folder
   prints even with --quiet, which drops only the bar and the summary. */
static void WarnOfOutsideLinks(const InputPlan &plan)
{
    for (const std::string &link : plan.outsideLinks)
        std::cerr << "sfx build: warning: the link " << link
                  << " leads out of its input folder: the file it points to is packed\n";
}

#ifdef SFX_TEST_HOOKS
/* The test build only: SFX_TEST_AFTER_PLAN names a shell command run
   between planning and reading, so that tests can change the inputs in
   that gap (a file swapped for a pipe, or grown) without racing the tool. */
static void RunTestHookAfterPlanning()
{
    const char *command = std::getenv("SFX_TEST_AFTER_PLAN");
    if (command && *command && std::system(command) != 0)
        Fail("SFX_TEST_AFTER_PLAN failed: " + std::string(command));
}
#else
static void RunTestHookAfterPlanning() {}
#endif

/* The run command's program must be one of the files going in (a file,
   not a folder), named by its stored path, or the self-extractor could
   only fail to start it; an empty --run would silently run nothing. */
static void CheckRunCommand(const InputPlan &plan, const std::string &command, bool given)
{
    if (command.empty() && given)
        Fail(FAIL_OPTION, "--run: no program named");
    if (command.empty())
        return;
    std::string program = RunProgramOf(command);
    for (const ZipEntry &entry : plan.archive.entries) {
        const std::string &name = entry.utf8Name.empty() ? entry.name : entry.utf8Name;
        if (name == program && name.back() != '/')
            return;
    }
    Fail(FAIL_OPTION, "--run: \"" + program +
                          "\" is no file of the archive (give its stored path, as sfx "
                          "build --dry-run lists it)");
}

/* "PROGRAM ARGS (--wait, --temp)", as sfx info and --dry-run show it. */
static std::string RunCommandShown(const BuildRequest &request)
{
    std::string shown = request.settings.runCommand;
    if (request.runWait)
        shown += " (--wait)";
    if (request.runTemp)
        shown += " (--temp: into a new temporary folder, removed afterwards)";
    return shown;
}

/* What --dry-run shows: every entry with its size, then the totals. */
static void PrintPlan(const InputPlan &plan, const std::string &output)
{
    uint64_t files = 0, folders = 0, bytes = 0;
    for (const ZipEntry &entry : plan.archive.entries) {
        std::string name = entry.utf8Name.empty() ? entry.name : entry.utf8Name;
        bool folder = !name.empty() && name.back() == '/';
        std::printf("%12s  %s\n", folder ? "-" : std::to_string(entry.uncompressedSize).c_str(),
                    name.c_str());
        (folder ? folders : files)++;
        bytes += folder ? 0 : entry.uncompressedSize;
    }
    std::printf("sfx build: would write %s: %llu file(s), %llu folder(s), %llu bytes before "
                "compression (--dry-run: nothing written)\n",
                output.c_str(), (unsigned long long)files, (unsigned long long)folders,
                (unsigned long long)bytes);
}

/* Runs `write` with a bar of the bytes read on a terminal; `write` packs
   the entries with the options it is given. */
static void PackWithBar(InputPlan &plan, const BuildRequest &request, const std::string &password,
                        const std::function<void(const PackingOptions &)> &write)
{
    uint64_t done = 0;
    StartProgress("packing", plan.bytesToRead, request.quiet);
    try {
        SliceHook advance = [&plan, &done](uint64_t bytes) {
            StopWhenInterrupted();
            done += bytes;
            AdvanceProgress(done, plan.current);
        };
        write(PackingOptions{password, request.level, request.jobs, advance,
                             request.encryption == "zipcrypto" ? ENCRYPTION_ZIPCRYPTO
                                                               : ENCRYPTION_AES256});
    } catch (const BuildError &) {
        EndProgress();
        throw;
    }
    EndProgress();
}

/* --dictionary SIZE: bytes, or with K/KiB or M/MiB (powers of 1,024);
   "" when it is one, else why not. */
static std::string ParseDictionary(const std::string &text, uint32_t *bytes_out)
{
    size_t digits = 0;
    while (digits < text.size() && std::isdigit((unsigned char)text[digits]))
        digits++;
    std::string unit = text.substr(digits);
    for (char &c : unit)
        c = char(std::toupper((unsigned char)c));
    uint64_t scale = unit.empty() || unit == "B"    ? 1
                     : unit == "K" || unit == "KIB" ? 1024
                     : unit == "M" || unit == "MIB" ? 1024 * 1024
                                                    : 0;
    if (digits == 0 || digits > 9 || scale == 0)
        return "--dictionary: \"" + text + "\" is not a size (e.g. 8M, 512K)";
    uint64_t bytes = std::stoull(text.substr(0, digits)) * scale;
    if (bytes < LZMA_DICTIONARY_MIN || bytes > LZMA_DICTIONARY_MAX)
        return "--dictionary: " + text +
               " is outside 4K..64M (the stub allocates the window "
               "once, as large as the largest dictionary)";
    *bytes_out = uint32_t(bytes);
    return "";
}

static int RunBuild(BuildRequest &request, bool titleGiven, bool passwordGiven)
{
    CatchInterrupt();
    try {
        std::string problem = ReadPasswordFile(request.passwordFile, request.password);
        if (!problem.empty())
            Fail(FAIL_PASSWORD, problem);
        SecretText password;
        if (passwordGiven) {
            /* the UTF-8 text goes as soon as its bytes are made */
            problem = PasswordForStub(request.password, request.codePage, password.text);
            WipeText(request.password);
            if (!problem.empty())
                Fail(FAIL_PASSWORD, problem);
            request.encrypt = true;
        }
        CheckOutputIsNew(request, request.stub);
        ReadBranding(request);
        Bytes stub;
        std::string stubName = request.stub;
        try {
            stub = request.stub.empty() ? DefaultStub(&stubName) : ReadWholeFile(request.stub);
            CheckStub(stub);
        } catch (const BuildError &error) {
            Fail(FAIL_STUB, stubName.empty() ? error.what() : stubName + ": " + error.what());
        }
        if (request.runTemp && !request.settings.defaultFolder.empty())
            std::cerr << "sfx build: warning: --default-folder is not used: with --temp the "
                         "files go into a new temporary folder\n";
        request.runCommandUtf8 = request.settings.runCommand;
        CheckDefaultFolder(request.settings.defaultFolder);
        StoreTextsInCodePage(request.settings, request.codePage);
        if (request.method == "lzma")
            ChooseLzmaEntries(request.dictionary);
        InputPlan plan = PlanInputs(request.inputs, request.excludes,
                                    request.followLinks ? LINKS_FOLLOW
                                    : request.skipLinks ? LINKS_SKIP
                                                        : LINKS_REPORT);
        if (!plan.linksSkipped.empty() && !request.quiet)
            std::cerr << "sfx build: --skip-links left out " << plan.linksSkipped.size()
                      << (plan.linksSkipped.size() == 1 ? " link\n" : " links\n");
        WarnOfOutsideLinks(plan);
        for (const std::string &pattern : plan.unmatchedExcludes)
            std::cerr << "sfx build: warning: --exclude " << pattern
                      << " matches nothing (case does not count; \"/\" or \"\\\" between levels)\n";
        LeaveOutTheOutput(plan, request.output, request.quiet);
        plan.archive.utf8Names = request.utf8;
        CheckPlanForStub(plan, request.codePage);
        CheckRunCommand(plan, request.runCommandUtf8, request.runGiven);
        RunTestHookAfterPlanning();
        request.settings.flags = RequestedFlags(request, titleGiven);
        request.settings.selfCheck = !request.noSelfCheck;
        request.settings.complete = !request.incomplete;
        /* stored so that sfx list, test, extract and info read the names in
           it; the default stays 0, so such files keep their bytes */
        if (request.codePage != DEFAULT_CODE_PAGE)
            request.settings.codePage = uint16_t(request.codePage);
        if (request.dryRun) {
            /* the checks the build makes before it writes, so that a dry
               run ends as the build would */
            if (request.span.empty())
                CheckSfxBeforeWriting(stub, plan, request.settings);
            else
                CheckSpannedSet(stub, request.settings, request.span, request.spanExe,
                                request.output);
            PrintPlan(plan, request.output);
            if (!request.runCommandUtf8.empty())
                std::printf("sfx build: after extraction it would run %s\n",
                            RunCommandShown(request).c_str());
            return BUILD_OK;
        }
        if (!request.span.empty()) {
            std::vector<SpanDisk> disks;
            PackWithBar(plan, request, password.text, [&](const PackingOptions &packing) {
                disks = BuildSpannedSet(stub, plan, request.settings, packing, request.span,
                                        request.spanExe, request.output);
            });
            WipeText(password.text);
            if (!request.quiet)
                PrintSpannedSet(disks, plan.archive.entries.size(), request.output);
            return BUILD_OK;
        }
        uint64_t size = 0;
        PackWithBar(plan, request, password.text, [&](const PackingOptions &packing) {
            size = WriteStreamedSfx(stub, plan, request.settings, packing, request.output);
        });
        WipeText(password.text);
        if (!request.quiet)
            std::cout << "sfx build: wrote " << request.output << " ("
                      << plan.archive.entries.size() << " entries, " << size << " bytes)\n";
        return BUILD_OK;
    } catch (const BuildError &error) {
        std::cerr << "sfx build: " << error.what() << "\n";
        return StatusOf(error.kind);
    } catch (const std::bad_alloc &) {
        /* the output's temporary file is gone already (WriteStreamedSfx) */
        std::cerr << "sfx build: out of memory: nothing written\n";
        return BUILD_BAD_INPUT;
    }
}

/* --span SIZE (checked as it is parsed) and --span-exe, which needs it. */
static void AddSpanOptions(CLI::App *build, std::string &span, bool &spanExe)
{
    CLI::Option *size =
        build
            ->add_option("--span", span,
                         "Spread the self-extractor over floppy disks of SIZE (1.44M, 720K, "
                         "bytes, or K and M): folders disk1, disk2, ... beside -o")
            ->check(CLI::Validator(
                [](std::string &text) {
                    SpanSize parsed;
                    std::string problem;
                    return ParseSpanSize(text, &parsed, &problem) ? std::string() : problem;
                },
                "SIZE"));
    build
        ->add_flag("--span-exe", spanExe,
                   "Put the first piece of the archive inside the program and name every "
                   "disk's file .EXE (without it: the program beside a .ZIP piece)")
        ->needs(size);
}

void AddBuildCommand(CLI::App &app)
{
    auto request = std::make_shared<BuildRequest>();
    CLI::App *build =
        app.add_subcommand("build", "Build a self-extractor from files, folders or a ZIP file");
    build->footer(std::string(BuildExamples) + DeflateLevelsHelp + BuildStatusHelp);
    build->add_option("-o,--output", request->output, "The self-extractor to write")->required();
    build
        ->add_option("--stub", request->stub,
                     "The stub executable (default: sfxstub32.exe beside sfx, or installed "
                     "with it)")
        ->check(CLI::ExistingFile);
    build->add_option("inputs", request->inputs, "Files and folders, or one ZIP file")->required();
    build
        ->add_option("--exclude", request->excludes,
                     "Leave out what matches this glob on the stored path (repeatable; "
                     "'*.bak' at any depth, 'docs/*.tmp' from the top)")
        ->expected(1)
        ->allow_extra_args(false) /* the inputs that follow are not patterns */
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    CLI::Option *follow =
        build->add_flag("--follow-links", request->followLinks,
                        "Pack what the links inside a folder input lead to, folders too; a "
                        "link that leads out of its input or into a loop is refused");
    build
        ->add_flag("--skip-links", request->skipLinks,
                   "Leave out every link found inside a folder input (by default links to "
                   "files are followed, and links to folders and broken links refused, "
                   "every one of them named)")
        ->excludes(follow);
    build->add_flag("--dry-run", request->dryRun,
                    "Check everything and list what would go in, with sizes; write nothing");
    build->add_flag("-q,--quiet", request->quiet, "No progress bar and no summary line");
    build->add_option("--default-folder", request->settings.defaultFolder,
                      "Folder offered to extract into");
    CLI::Option *startup = build->add_option("--startup-text", request->settings.startupText,
                                             "Message shown before the main window");
    CLI::Option *title = build->add_option("--title", request->settings.titleText,
                                           "Caption of every window and message box, in place "
                                           "of \"Ombrex Self-Extractor\"");
    build->add_option("--info", request->settings.infoText, "Text shown for -info");
    build->add_flag("--overwrite", request->overwrite, "Replace existing files without asking");
    build->add_flag("--auto", request->autoMode, "Extract unattended and close");
    build->add_flag("--title-window", request->titleWindow,
                    "Use the title as the main window's caption");
    build->add_option("--icon", request->icon,
                      "The program's icon: every image of this .ico file (PNG images too) "
                      "in place of the stub's");
    build
        ->add_option("--version-info", request->versionInfo,
                     "Version information shown in the file's properties (repeatable): "
                     "KEY=VALUE with KEY one of CompanyName, FileDescription, FileVersion "
                     "(a.b.c.d), LegalCopyright, ProductName, ProductVersion; without it "
                     "the file names this tool and its version")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    build->add_flag("--admin", request->settings.branding.admin,
                    "The manifest asks for administrator rights (requireAdministrator) "
                    "instead of running as the user who started it (asInvoker)");
    build->add_flag("--no-archiver-button", request->noArchiverButton,
                    "Hide the main window's button that starts the Ombrex archiver, and "
                    "its mention in the help text");
    CLI::Option *run =
        build->add_option("--run", request->settings.runCommand,
                          "After a complete extraction run \"PROGRAM [ARGUMENTS]\" in the "
                          "extraction folder; PROGRAM is a file's stored path (quote it when "
                          "it holds a blank)");
    build->add_flag("--wait", request->runWait, "Wait for that program and exit with its exit code")
        ->needs(run);
    build
        ->add_flag("--temp", request->runTemp,
                   "Extract unattended into a new temporary folder, wait for the program, "
                   "then remove the folder and everything in it")
        ->needs(run);
    build->add_option("--ask", request->ask, "Make the start-up message a question")
        ->check(CLI::IsMember({"yes-no", "ok-cancel"}))
        ->needs(startup);
    build->add_flag("--signable,!--no-signable", request->signable,
                    "Leave the DOS and PE headers out of the self-check, so that the file "
                    "can be signed after the build (the default; --no-signable covers them "
                    "too, and signing then breaks the file)");
    build->add_flag("--crc-from-sections", request->crcFromSections, "The same as --signable")
        ->group("");
    build->add_flag("--no-self-check", request->noSelfCheck,
                    "Write stubCrc 0: the stub skips its integrity check");
    build->add_flag("!--no-archive-crc", request->archiveCrc,
                    "Leave out the archive's CRC-32, which the self-extractor otherwise checks "
                    "before it writes anything (a damaged download then fails part-way, "
                    "files before the damage written)");
    build->add_option("--level", request->level, "Compression of a folder's files, 0-9 (see below)")
        ->check(CLI::Range(int(DEFLATE_LEVEL_STORE), int(DEFLATE_LEVEL_MAX)))
        ->capture_default_str();
    build
        ->add_option("--method", request->method,
                     "How a folder's files are compressed: deflate, or lzma (ZIP method 14: "
                     "smaller, read by 7-Zip and bsdtar but not by Info-ZIP's unzip 6.0); "
                     "with lzma, a file LZMA does not make smaller than deflate is deflated "
                     "or stored")
        ->check(CLI::IsMember({"deflate", "lzma"}))
        ->capture_default_str();
    build
        ->add_option_function<std::string>(
            "--dictionary",
            [request](const std::string &text) {
                std::string problem = ParseDictionary(text, &request->dictionary);
                if (!problem.empty())
                    throw CLI::ValidationError(problem);
            },
            "LZMA's dictionary, 4K..64M (default 8M): the most memory the "
            "self-extractor takes for it, never more than the largest file")
        ->type_name("SIZE");
    build
        ->add_option("--jobs", request->jobs,
                     "Threads compressing a folder's files (default: one per core; at most "
                     "4 at once, which bounds the memory); the output is the same whatever "
                     "the number")
        ->check(CLI::Range(1, int(JOBS_MAX)));
    AddPasswordOptions(build, request->password, request->passwordFile,
                       "Encrypt every file entry with this password (AES-256; see "
                       "--encryption). A build with a password is not byte-reproducible: "
                       "each entry gets a random salt");
    build
        ->add_option("--encryption", request->encryption,
                     "aes256 (the default): WinZip AES-256, which 7-Zip, WinZip and "
                     "bsdtar read; zipcrypto: the traditional ZIP encryption, which "
                     "Windows Explorer also opens but which protects NOTHING against a "
                     "known-plaintext attack (twelve known bytes of a file, such as the "
                     "start of any .exe, give the keys in minutes)")
        ->check(CLI::IsMember({"aes256", "zipcrypto"}))
        ->capture_default_str();
    AddCodePageOption(build, request->codePage,
                      "Windows code page of the names, texts and password as the "
                      "self-extractor will read them");
    build->add_flag("--utf8", request->utf8,
                    "Store names in any language: each name that is not plain ASCII as "
                    "UTF-8 (ZIP flag bit 11), which the self-extractor creates through "
                    "Windows' Unicode calls (on Windows 95/98/Me only where the system's "
                    "code page holds it exactly). The four texts and the password stay in "
                    "--codepage: the dialogs are ANSI");
    AddSpanOptions(build, request->span, request->spanExe);
    build->add_flag("--incomplete", request->incomplete, "Mark the file incomplete (testing)")
        ->group("");
    build->callback([request, build, title]() {
        bool passwordGiven = build->count("--password") + build->count("--password-file") > 0;
        request->runGiven = build->count("--run") > 0;
        int code = RunBuild(*request, title->count() > 0, passwordGiven);
        if (code != 0)
            throw CLI::RuntimeError(code);
    });
}
