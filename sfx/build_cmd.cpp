/*
 * build_cmd.cpp -- `sfx build`: a self-extractor from a stub and a folder
 * or ZIP file.
 *
 * The output is written to a temporary file beside it and renamed into
 * place, so a failed build never leaves a half-written self-extractor.
 */
#include "builder.h"
#include "commands.h"
#include "password_option.h"
#include "sfx_file.h"
#include "stub_records.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <sys/stat.h>

struct BuildRequest {
    std::string output;
    std::string stub;
    std::string input;
    std::string password;
    std::string passwordFile;
    std::string ask; /* "", "yes-no" or "ok-cancel" */
    bool overwrite = false, autoMode = false, titleWindow = false;
    bool crcFromSections = false, noSelfCheck = false, incomplete = false;
    SfxSettings settings;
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
    if (request.crcFromSections)
        flags |= SFXF_CRC_FROM_SECTIONS;
    if (titleGiven)
        flags |= SFXF_HAS_TITLE;
    if (!request.ask.empty())
        flags |= SFXF_PROMPT_ASK;
    if (request.ask == "ok-cancel")
        flags |= SFXF_PROMPT_OKCANCEL;
    if (!request.password.empty())
        flags |= SFXF_PASSWORD;
    return flags;
}

static void WriteOutput(const std::string &path, const Bytes &data)
{
    std::string temporary = path + ".partial";
    WriteWholeFile(temporary, data);
    chmod(temporary.c_str(), 0755);
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        Fail("cannot rename " + temporary + " to " + path);
    }
}

static int RunBuild(BuildRequest &request, bool titleGiven)
{
    if (!ReadPasswordFile(request.passwordFile, request.password))
        return 1;
    try {
        std::string stubPath = request.stub.empty() ? DefaultStubPath() : request.stub;
        Bytes stub = ReadWholeFile(stubPath);
        ZipArchive archive = LoadInputArchive(request.input);
        PrepareArchive(archive, request.password);
        request.settings.flags = RequestedFlags(request, titleGiven);
        request.settings.selfCheck = !request.noSelfCheck;
        request.settings.complete = !request.incomplete;
        Bytes file = BuildSfxFile(stub, archive, request.settings);
        WriteOutput(request.output, file);
        std::cout << "sfx build: wrote " << request.output << " (" << archive.entries.size()
                  << " entries, " << file.size() << " bytes)\n";
        return 0;
    } catch (const BuildError &error) {
        std::cerr << "sfx build: " << error.what() << "\n";
        return 1;
    }
}

void AddBuildCommand(CLI::App &app)
{
    auto request = std::make_shared<BuildRequest>();
    CLI::App *build = app.add_subcommand("build", "Build a self-extractor from a folder or ZIP");
    build->add_option("-o,--output", request->output, "The self-extractor to write")->required();
    build
        ->add_option("--stub", request->stub,
                     "The stub executable (default: sfxstub32.exe beside sfx)")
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
    build->add_flag("--crc-from-sections", request->crcFromSections,
                    "Leave the DOS and PE headers out of the self-check");
    build->add_flag("--no-self-check", request->noSelfCheck,
                    "Write stubCrc 0: the stub skips its integrity check");
    AddPasswordOptions(build, request->password, request->passwordFile,
                       "Encrypt every file entry with this password");
    build->add_flag("--incomplete", request->incomplete, "Mark the file incomplete (testing)")
        ->group("");
    build->callback([request, title]() {
        int code = RunBuild(*request, title->count() > 0);
        if (code != 0)
            throw CLI::RuntimeError(code);
    });
}
