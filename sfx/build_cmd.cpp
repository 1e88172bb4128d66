/*
 * build_cmd.cpp -- `sfx build`: a self-extractor from a stub and a folder
 * or ZIP file.
 *
 * Everything is checked before the first byte is written: the output may
 * not be one of the files read, the stub must take a payload, every name,
 * text and the password must fit the code page and the stub's limits, and
 * the result its size bound. The output is then written to a temporary file
 * beside it and renamed into place, so a failed build (a full disk, say)
 * never leaves a half-written self-extractor or a temporary file behind.
 */
#include "builder.h"
#include "codepage.h"
#include "commands.h"
#include "deflate_encoder.h"
#include "folder_input.h"
#include "password_option.h"
#include "sfx_file.h"
#include "stub_records.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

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
};

static const char BuildStatusHelp[] =
    "Exit status (nothing is written unless it is 0):\n"
    "  0  the self-extractor was written\n"
    "  1  bad arguments: an unknown option, a text too long for the stub or with\n"
    "     a character the code page has not, -o naming the input or the stub\n"
    "  2  the input cannot be read, is damaged, or would be read differently by\n"
    "     the self-extractor than by ZIP tools\n"
    "  3  a password that cannot be used (NUL byte, length, code page) or that\n"
    "     does not open the input's encrypted entries\n"
    "  5  the output cannot be written (disk full, no permission)\n"
    "  6  an entry name the self-extractor would refuse (unsafe, over 200 bytes)\n"
    "     or one the code page cannot hold\n"
    "  7  the stub cannot take a payload\n"
    "  8  content the self-extractor cannot carry: a method other than stored or\n"
    "     deflated, AES or strong encryption, more than 65,534 entries, an entry\n"
    "     over 4 GiB, or a result over 1 GiB\n";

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
    default:
        return BUILD_BAD_INPUT;
    }
}

struct BuildRequest {
    std::string output;
    std::string stub;
    std::string input;
    std::string password;
    std::string passwordFile;
    std::string ask; /* "", "yes-no" or "ok-cancel" */
    unsigned codePage = DEFAULT_CODE_PAGE;
    int level = DEFLATE_LEVEL_DEFAULT; /* for a folder's files, 0..DEFLATE_LEVEL_MAX */
    unsigned jobs = DefaultJobCount(); /* threads compressing a folder's files */
    bool encrypt = false;              /* a password was given */
    bool overwrite = false, autoMode = false, titleWindow = false;
    bool signable = true;         /* the self-check leaves out the headers that signing changes */
    bool crcFromSections = false; /* the older name of --signable */
    bool noSelfCheck = false, incomplete = false;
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
        flags |= SFXF_HAS_TITLE;
    if (!request.ask.empty())
        flags |= SFXF_PROMPT_ASK;
    if (request.ask == "ok-cancel")
        flags |= SFXF_PROMPT_OKCANCEL;
    if (request.encrypt)
        flags |= SFXF_PASSWORD;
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

/* Refuses an output that is one of the files the build reads: it would be
   replaced by the build. Links count: the test is on the file itself. */
static void CheckOutputIsNew(const BuildRequest &request, const std::string &stubPath)
{
    struct stat output;
    if (stat(request.output.c_str(), &output) != 0)
        return;
    for (const std::string *read : {&request.input, &stubPath}) {
        struct stat info;
        if (stat(read->c_str(), &info) == 0 && info.st_dev == output.st_dev &&
            info.st_ino == output.st_ino)
            Fail(FAIL_OPTION, "-o " + request.output + " names " +
                                  (read == &request.input ? "the input" : "the stub") +
                                  ": the build would replace a file it reads");
    }
}

static void WriteAll(int fd, const Bytes &data, const std::string &path)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t wrote = write(fd, data.data() + done, data.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            Fail(FAIL_WRITE,
                 "cannot write " + path + ": " + std::strerror(wrote < 0 ? errno : ENOSPC));
        done += size_t(wrote);
    }
}

/* Writes `data` to a fresh temporary file beside `path`, flushes it to the
   disk and renames it into place; on any failure the temporary file is
   removed and `path` is left as it was. */
static void WriteOutput(const std::string &path, const Bytes &data)
{
    /* Over a file-size limit the write must fail, not kill the tool
       before it can clean up. */
    std::signal(SIGXFSZ, SIG_IGN);
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temporary = folder + "." + base + ".sfx-XXXXXX";
    int fd = mkstemp(&temporary[0]);
    if (fd < 0)
        Fail(FAIL_WRITE, "cannot create a file beside " + path + ": " + std::strerror(errno));
    try {
        WriteAll(fd, data, path);
        mode_t mask = umask(0);
        umask(mask);
        if (fchmod(fd, 0755 & ~mask) != 0 || fsync(fd) != 0)
            Fail(FAIL_WRITE, "cannot write " + path + ": " + std::strerror(errno));
        if (close(fd) != 0) {
            fd = -1;
            Fail(FAIL_WRITE, "cannot write " + path + ": " + std::strerror(errno));
        }
        fd = -1;
        if (std::rename(temporary.c_str(), path.c_str()) != 0)
            Fail(FAIL_WRITE, "cannot write " + path + ": " + std::strerror(errno));
    } catch (const BuildError &) {
        if (fd >= 0)
            close(fd);
        unlink(temporary.c_str());
        throw;
    }
}

static int RunBuild(BuildRequest &request, bool titleGiven, bool passwordGiven)
{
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
        std::string stubPath = request.stub.empty() ? DefaultStubPath() : request.stub;
        CheckOutputIsNew(request, stubPath);
        Bytes stub;
        try {
            stub = ReadWholeFile(stubPath);
        } catch (const BuildError &error) {
            Fail(FAIL_STUB, error.what());
        }
        CheckStub(stub);
        StoreTextsInCodePage(request.settings, request.codePage);
        ZipArchive archive = LoadInputArchive(request.input, request.level, request.jobs);
        PrepareArchive(archive, password.text, request.codePage);
        WipeText(password.text);
        request.settings.flags = RequestedFlags(request, titleGiven);
        request.settings.selfCheck = !request.noSelfCheck;
        request.settings.complete = !request.incomplete;
        Bytes file = BuildSfxFile(stub, archive, request.settings);
        WriteOutput(request.output, file);
        std::cout << "sfx build: wrote " << request.output << " (" << archive.entries.size()
                  << " entries, " << file.size() << " bytes)\n";
        return BUILD_OK;
    } catch (const BuildError &error) {
        std::cerr << "sfx build: " << error.what() << "\n";
        return StatusOf(error.kind);
    }
}

void AddBuildCommand(CLI::App &app)
{
    auto request = std::make_shared<BuildRequest>();
    CLI::App *build = app.add_subcommand("build", "Build a self-extractor from a folder or ZIP");
    build->footer(std::string(DeflateLevelsHelp) + BuildStatusHelp);
    build->add_option("-o,--output", request->output, "The self-extractor to write")->required();
    build
        ->add_option("--stub", request->stub,
                     "The stub executable (default: sfxstub32.exe beside sfx, or installed "
                     "with it)")
        ->check(CLI::ExistingFile);
    build->add_option("input", request->input, "A folder or a ZIP file")->required();
    build->add_option("--default-folder", request->settings.defaultFolder,
                      "Folder offered to extract into");
    CLI::Option *startup = build->add_option("--startup-text", request->settings.startupText,
                                             "Message shown before the main window");
    CLI::Option *title = build->add_option("--title", request->settings.titleText,
                                           "Title of the start-up message and the window");
    build->add_option("--info", request->settings.infoText, "Text shown for -info");
    build->add_flag("--overwrite", request->overwrite, "Replace existing files without asking");
    build->add_flag("--auto", request->autoMode, "Extract unattended and close");
    build->add_flag("--title-window", request->titleWindow,
                    "Use the title as the main window's caption");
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
    build->add_option("--level", request->level, "Compression of a folder's files, 0-9 (see below)")
        ->check(CLI::Range(int(DEFLATE_LEVEL_STORE), int(DEFLATE_LEVEL_MAX)))
        ->capture_default_str();
    build
        ->add_option("--jobs", request->jobs,
                     "Threads compressing a folder's files (default: one per core); the "
                     "output is the same whatever the number")
        ->check(CLI::Range(1, int(JOBS_MAX)));
    AddPasswordOptions(build, request->password, request->passwordFile,
                       "Encrypt every file entry with this password");
    AddCodePageOption(build, request->codePage,
                      "Windows code page of the names, texts and password as the "
                      "self-extractor will read them");
    build->add_flag("--incomplete", request->incomplete, "Mark the file incomplete (testing)")
        ->group("");
    build->callback([request, build, title]() {
        bool passwordGiven = build->count("--password") + build->count("--password-file") > 0;
        int code = RunBuild(*request, title->count() > 0, passwordGiven);
        if (code != 0)
            throw CLI::RuntimeError(code);
    });
}
