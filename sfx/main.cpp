/*
 * main.cpp -- the sfx tool: builds self-extractors and reads them back.
 * Each sub-command lives in its own file and registers itself here.
 */
#include "commands.h"

int main(int argc, char **argv)
{
    CLI::App app{"Ombrex Self-Extractor tool"};
    app.require_subcommand(1);
    AddBuildCommand(app);
    AddInfoCommand(app);
    AddExtractCommands(app);
    CLI11_PARSE(app, argc, argv);
    return 0;
}
