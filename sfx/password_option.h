/*
 * password_option.h -- the two ways a command takes a password: --password PW
 * on the command line, or --password-file FILE, which keeps it out of the
 * process list and the shell's history.
 */
#ifndef SFX_PASSWORD_OPTION_H
#define SFX_PASSWORD_OPTION_H

#include <CLI/CLI.hpp>
#include <string>

/* Adds both options to `command`; they exclude each other. After parsing,
   `password` holds the text given either way, and the file's name is kept
   in `file` for ReadPasswordFile. */
void AddPasswordOptions(CLI::App *command, std::string &password, std::string &file,
                        const std::string &what);

/* When `file` is set: reads its first line (without the line end) into
   `password`. Returns false with a message on stderr when the file can't be
   read. */
bool ReadPasswordFile(const std::string &file, std::string &password);

#endif
