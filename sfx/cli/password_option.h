/*
 * password_option.h -- the two ways a command takes a password: --password PW
 * on the command line, or --password-file FILE, which keeps it out of the
 * process list and the shell's history; and the one rule for turning it
 * into the bytes the stub compares.
 *
 * `sfx build` and `sfx extract`/`sfx test` share all of it, so a password
 * that one refuses the other refuses with the same words.
 */
#ifndef SFX_PASSWORD_OPTION_H
#define SFX_PASSWORD_OPTION_H

#include <string>

/* The options themselves are added by AddPasswordOptions (cli/commands.h). */

/* When `file` is set: reads its first line (without the line end) into
   `password`, wiping every other copy of the bytes read. Returns "" or why
   the file gives no password: unreadable, or a NUL byte in that line (a
   password typed into the self-extractor cannot hold one). */
std::string ReadPasswordFile(const std::string &file, std::string &password);

/* The password as the stub will compare it: the UTF-8 text in the ANSI
   code page `codePage` (the edit control it is typed into is ANSI), 1 to
   254 bytes. Returns "" with the bytes in `bytes_out`, or why it cannot be
   used. */
std::string PasswordForStub(const std::string &utf8, unsigned codePage, std::string &bytes_out);

/* Overwrites the text's bytes before it is released. */
void WipeText(std::string &text);

/* A password copy that is wiped on every way out of its scope. */
struct SecretText {
    std::string text;
    SecretText() = default;
    SecretText(const SecretText &) = delete;
    SecretText &operator=(const SecretText &) = delete;
    ~SecretText()
    {
        WipeText(text);
    }
};

#endif
