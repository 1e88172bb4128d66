/*
 * commands.h -- the sub-commands of the sfx tool, each registered on the
 * one CLI11 application by the file that implements it, and the options
 * they share.
 */
#ifndef SFX_COMMANDS_H
#define SFX_COMMANDS_H

#include <CLI/CLI.hpp>

enum { EXIT_BAD_ARGUMENTS = 1 }; /* every command: a command line that does not parse */

void AddBuildCommand(CLI::App &app);    /* sfx build */
void AddInfoCommand(CLI::App &app);     /* sfx info */
void AddExtractCommands(CLI::App &app); /* sfx extract, sfx test */
void AddListCommand(CLI::App &app);     /* sfx list */

/* --codepage N: the Windows ANSI code page of the self-extractor's names,
   texts and password, DEFAULT_CODE_PAGE unless given. */
CLI::Option *AddCodePageOption(CLI::App *command, unsigned &codePage, const std::string &what);

#endif
