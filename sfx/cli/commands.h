/*
 * commands.h -- the sub-commands of the sfx tool, each registered on the
 * one CLI11 application by the file that implements it, and the options
 * they share.
 */
#ifndef SFX_COMMANDS_H
#define SFX_COMMANDS_H

#include <string>

/* CLI11 is named here, not included: it adds tens of seconds to each
   file that compiles it, so only the files that define options do. */
namespace CLI
{
class App;
class Option;
} // namespace CLI

enum { EXIT_BAD_ARGUMENTS = 1 }; /* every command: a command line that does not parse */

void AddBuildCommand(CLI::App &app);    /* sfx build */
void AddInfoCommand(CLI::App &app);     /* sfx info */
void AddExtractCommands(CLI::App &app); /* sfx extract, sfx test */
void AddListCommand(CLI::App &app);     /* sfx list */

/* --codepage N: the Windows ANSI code page of the self-extractor's names,
   texts and password, DEFAULT_CODE_PAGE unless given. */
CLI::Option *AddCodePageOption(CLI::App *command, unsigned &codePage, const std::string &what);

/* --password PW and --password-file FILE, which exclude each other (the
   file keeps the password out of the process list and the shell's
   history). After parsing, `password` holds the text given either way,
   and the file's name is kept in `file` for ReadPasswordFile. */
void AddPasswordOptions(CLI::App *command, std::string &password, std::string &file,
                        const std::string &what);

#endif
