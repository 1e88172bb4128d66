/*
 * commands.h -- the sub-commands of the sfx tool, each registered on the
 * one CLI11 application by the file that implements it.
 */
#ifndef SFX_COMMANDS_H
#define SFX_COMMANDS_H

#include <CLI/CLI.hpp>

void AddBuildCommand(CLI::App &app);    /* sfx build */
void AddInfoCommand(CLI::App &app);     /* sfx info */
void AddExtractCommands(CLI::App &app); /* sfx extract, sfx test */

#endif
