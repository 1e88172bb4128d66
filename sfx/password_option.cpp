/*
 * password_option.cpp -- --password and --password-file for the commands
 * that encrypt or decrypt.
 */
#include "password_option.h"

#include <cstdio>
#include <fstream>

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

bool ReadPasswordFile(const std::string &file, std::string &password)
{
    if (file.empty())
        return true;
    std::ifstream in(file, std::ios::binary);
    if (!in || !std::getline(in, password)) {
        std::fprintf(stderr, "sfx: cannot read a password from %s\n", file.c_str());
        return false;
    }
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    return true;
}
