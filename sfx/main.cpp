/*
 * main.cpp -- the sfx tool: builds self-extractors and reads them back.
 * Each sub-command lives in its own file and registers itself here.
 *
 * Exit statuses are part of each command's interface (its --help lists
 * them); a command line CLI11 cannot parse always ends with status 1,
 * whichever of its own error codes it would pick.
 */
#include "codepage.h"
#include "commands.h"

CLI::Option *AddCodePageOption(CLI::App *command, unsigned &codePage, const std::string &what)
{
    codePage = DEFAULT_CODE_PAGE;
    return command->add_option("--codepage", codePage, what)
        ->check(CLI::Validator(
            [](std::string &text) {
                unsigned value = 0;
                if (!CLI::detail::lexical_cast(text, value) || !IsSupportedCodePage(value))
                    return std::string("supported code pages: ") + SupportedCodePagesText;
                return std::string();
            },
            "CODEPAGE"))
        ->capture_default_str();
}

int main(int argc, char **argv)
{
    CLI::App app{"Ombrex Self-Extractor tool"};
    app.require_subcommand(1);
    AddBuildCommand(app);
    AddInfoCommand(app);
    AddExtractCommands(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        int status = app.exit(error);
        bool fromCommand = dynamic_cast<const CLI::RuntimeError *>(&error) != nullptr;
        return status == 0 || fromCommand ? status : EXIT_BAD_ARGUMENTS;
    }
    return 0;
}
