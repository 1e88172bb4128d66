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
#include "builder/builder.h"
#include "builder/lzma_encoder.h"
#include "image/pe_image.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstring>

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

void AddPasswordOptions(CLI::App *command, std::string &password, std::string &file,
                        const std::string &what)
{
    CLI::Option *given = command->add_option("--password", password, what);
    CLI::Option *fromFile = command
                                ->add_option("--password-file", file,
                                             "read the password from the first line of this file")
                                ->check(CLI::ExistingFile);
    given->excludes(fromFile);
}

/* The placeholder --help shows after an option that takes a value: what to
   type, not the parser's type. Options not named here show their type's
   plain name. */
static const struct {
    const char *option;
    const char *placeholder;
} Placeholders[] = {
    {"--output", "FILE"},
    {"--stub", "FILE"},
    {"--password-file", "FILE"},
    {"--password", "PASSWORD"},
    {"--exclude", "PATTERN"},
    {"--default-folder", "FOLDER"},
    {"--dest", "FOLDER"},
    {"--disks", "DIR1,DIR2,..."},
    {"--run", "\"PROGRAM [ARGUMENTS]\""},
    {"--ask", "yes-no|ok-cancel"},
    {"--level", "0-9"},
    {"--span", "SIZE"},
};

/* --help for readers: each option with a plain placeholder in place of the
   parser's types, ranges, defaults and cross references, which the
   descriptions say in words. */
class PlainFormatter : public CLI::Formatter
{
  public:
    std::string make_option_name(const CLI::Option *option, bool positional) const override
    {
        std::string name = CLI::Formatter::make_option_name(option, positional);
        for (size_t open = name.find('{'); open != std::string::npos; open = name.find('{')) {
            size_t close = name.find('}', open);
            name.erase(open, close == std::string::npos ? std::string::npos : close - open + 1);
        }
        return name;
    }
    std::string make_option_opts(const CLI::Option *option) const override
    {
        std::string type = option->get_type_name();
        if (!option->nonpositional() || type.empty()) /* a flag takes no value */
            return "";
        for (const auto &known : Placeholders)
            if (option->check_name(known.option))
                return std::string(" ") + known.placeholder;
        type = type.substr(0, type.find(':'));
        return " " + (type == "INT" || type == "UINT" || type == "FLOAT" ? std::string("N") : type);
    }
};

/* "sfx VERSION", the stubs it carries, each named by its own marks, and
   the LZMA encoder it links. */
static std::string VersionText()
{
    std::string text = "sfx " SFX_VERSION " (Ombrex Self-Extractor tool)\n";
    std::string problem;
    std::vector<CarriedStub> stubs = CarriedStubs(&problem);
    for (const CarriedStub &stub : stubs)
        text += std::string("stub: ") + StubKindText(ReadStubKind(stub.image)) + ", " +
                std::to_string(stub.image.size()) + " bytes, " + stub.where + "\n";
    if (stubs.empty())
        text += "stub: none found (" + problem + ")\n";
    std::string encoder = LzmaEncoderName();
    text += "LZMA encoder: " + (encoder.empty() ? std::string("none") : encoder) + "\n";
    return text.substr(0, text.size() - 1); /* CLI11 adds the line end */
}

/* Levenshtein distance, for the nearest known word to a mistyped one. */
static size_t EditDistance(const std::string &a, const std::string &b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); j++)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); j++) {
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

/* The known word nearest to `typed`, or "" when none is near enough to be
   what was meant (a third of its letters wrong, at least two allowed). */
static std::string NearestWord(const std::string &typed, const std::vector<std::string> &known)
{
    std::string best;
    size_t bestDistance = std::max<size_t>(2, typed.size() / 3) + 1;
    for (const std::string &word : known) {
        size_t distance = EditDistance(typed, word);
        if (distance < bestDistance) {
            best = word;
            bestDistance = distance;
        }
    }
    return best;
}

/* Every name an option of `command` answers to ("-o", "--output"). */
static std::vector<std::string> OptionNames(const CLI::App *command)
{
    std::vector<std::string> names;
    for (const CLI::Option *option : command->get_options()) {
        for (const std::string &name : option->get_snames())
            names.push_back("-" + name);
        for (const std::string &name : option->get_lnames())
            names.push_back("--" + name);
    }
    return names;
}

/* After a command line that does not parse: "did you mean ...?" for the
   first mistyped sub-command or option that is near a known one. */
static void SuggestNearest(const CLI::App &app, int argc, char **argv)
{
    const CLI::App *command = nullptr;
    std::vector<std::string> commands;
    for (const CLI::App *sub : app.get_subcommands({}))
        commands.push_back(sub->get_name());
    for (int i = 1; i < argc; i++) {
        std::string word = argv[i];
        if (word == "--")
            return;
        if (!command && word[0] != '-') {
            const CLI::App *sub = nullptr;
            try {
                sub = app.get_subcommand(word);
            } catch (const CLI::OptionNotFound &) {
            }
            if (sub) {
                command = sub;
                continue;
            }
            std::string nearest = NearestWord(word, commands);
            if (!nearest.empty())
                std::fprintf(stderr, "sfx: \"%s\" is no command: did you mean %s?\n", word.c_str(),
                             nearest.c_str());
            return;
        }
        if (word.size() < 2 || word[0] != '-')
            continue;
        word = word.substr(0, word.find('='));
        std::vector<std::string> known = OptionNames(&app);
        if (command) {
            std::vector<std::string> own = OptionNames(command);
            known.insert(known.end(), own.begin(), own.end());
        }
        if (std::find(known.begin(), known.end(), word) != known.end())
            continue;
        std::string nearest = NearestWord(word, known);
        if (!nearest.empty()) {
            std::fprintf(stderr, "sfx: %s: did you mean %s?\n", word.c_str(), nearest.c_str());
            return;
        }
    }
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
    app.formatter(std::make_shared<PlainFormatter>());
    app.get_formatter()->column_width(34);
    app.footer(MainHelp);
    app.set_version_flag("--version", VersionText,
                         "Show the version, the stubs it carries and the LZMA encoder, and exit");
    app.require_subcommand(1);
    AddBuildCommand(app);
    AddListCommand(app);
    AddInfoCommand(app);
    AddExtractCommands(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        int status = app.exit(error);
        if (status != 0 && dynamic_cast<const CLI::RuntimeError *>(&error) == nullptr)
            SuggestNearest(app, argc, argv);
        bool fromCommand = dynamic_cast<const CLI::RuntimeError *>(&error) != nullptr;
        return status == 0 || fromCommand ? status : EXIT_BAD_ARGUMENTS;
    }
    return 0;
}
