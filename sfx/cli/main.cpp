/*
 * main.cpp -- the sfx tool: builds self-extractors and reads them back.
 * Each sub-command lives in its own file and registers itself here.
 *
 * Exit statuses are part of each command's interface (its --help lists
 * them); a command line CLI11 cannot parse always ends with status 1,
 * whichever of its own error codes it would pick.
 */
#include "platform/codepage.h"
#include "cli/commands.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <shellapi.h>
#include <string>
#include <vector>

#include "platform/system.h"

/* The command line as UTF-8: the C runtime's argv is in the system's ANSI
   code page, which turns a name outside it into question marks. */
static std::vector<std::string> Utf8Arguments()
{
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 0; wide && i < count; i++)
        arguments.push_back(Utf8Of(wide[i]));
    LocalFree(wide);
    return arguments;
}

/* The console shows the tool's UTF-8 while it runs; the user's code page
   comes back afterwards. */
struct ConsoleInUtf8 {
    UINT previous = GetConsoleOutputCP(); /* 0 without a console */
    ConsoleInUtf8()
    {
        if (previous)
            SetConsoleOutputCP(CP_UTF8);
    }
    ~ConsoleInUtf8()
    {
        if (previous)
            SetConsoleOutputCP(previous);
    }
    ConsoleInUtf8(const ConsoleInUtf8 &) = delete;
    ConsoleInUtf8 &operator=(const ConsoleInUtf8 &) = delete;
};
#endif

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

static const char MainHelp[] =
    "Examples:\n"
    "  sfx build -o setup.exe myapp/        pack a folder's contents\n"
    "  sfx list setup.exe                   what is inside\n"
    "  sfx test setup.exe                   check it as the self-extractor would\n"
    "  sfx extract setup.exe -d out/        unpack it here\n"
    "  sfx info setup.exe                   its header, texts and checks\n"
    "Each command has its own --help with more examples and its exit statuses;\n"
    "a command line that does not parse always exits with 1.\n";

int main(int argc, char **argv)
{
#ifdef _WIN32
    ConsoleInUtf8 console;
    std::vector<std::string> arguments = Utf8Arguments();
    std::vector<char *> pointers;
    for (std::string &argument : arguments)
        pointers.push_back(&argument[0]);
    if (!pointers.empty()) {
        argc = int(pointers.size());
        argv = pointers.data();
    }
#endif
    CLI::App app{"Ombrex Self-Extractor tool: builds self-extracting ZIP files for Windows "
                 "and lists, checks, tests and extracts them"};
    app.footer(MainHelp);
    app.require_subcommand(1);
    AddBuildCommand(app);
    AddListCommand(app);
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
