/*
 * password_option.cpp -- --password and --password-file for the commands
 * that encrypt or decrypt, and the password's bytes in the code page.
 *
 * The file is read with plain POSIX reads into a buffer that is wiped
 * afterwards: a stream library would keep its own copy of the bytes.
 */
#include "cli/password_option.h"
#include "platform/system.h"
#include "platform/codepage.h"
#include "builder/zip_crypt.h"

#include <cerrno>
#include <cstring>

enum { PASSWORD_FILE_READ_MAX = 4096 }; /* a password line is far shorter */

static const char UTF8_MARK[] = "\xEF\xBB\xBF"; /* U+FEFF in UTF-8 */
enum { UTF8_MARK_SIZE = 3 };

void WipeText(std::string &text)
{
    volatile char *p = text.empty() ? nullptr : &text[0];
    for (size_t i = 0; i < text.size(); i++)
        p[i] = 0;
    text.clear();
}

std::string ReadPasswordFile(const std::string &file, std::string &password)
{
    if (file.empty())
        return "";
    std::FILE *in = OpenForReading(file);
    if (!in)
        return "cannot read a password from " + file + ": " + std::strerror(errno);
    std::setvbuf(in, nullptr, _IONBF, 0); /* no stdio buffer keeps a copy */
    char buffer[PASSWORD_FILE_READ_MAX];
    size_t have = 0;
    while (have < sizeof buffer) {
        size_t got = std::fread(buffer + have, 1, sizeof buffer - have, in);
        if (got == 0)
            break;
        have += got;
        if (std::memchr(buffer, '\n', have))
            break;
    }
    bool failed = std::ferror(in) != 0;
    std::fclose(in);
    /* Editors on Windows open a UTF-8 file with a byte-order mark: it is
       no part of the password */
    size_t start = have >= UTF8_MARK_SIZE && std::memcmp(buffer, UTF8_MARK, UTF8_MARK_SIZE) == 0
                       ? UTF8_MARK_SIZE
                       : 0;
    size_t length = start;
    while (length < have && buffer[length] != '\n')
        length++;
    if (length > start && buffer[length - 1] == '\r')
        length--;
    length -= start;
    std::string problem;
    if (failed)
        problem = "cannot read a password from " + file;
    else if (std::memchr(buffer + start, '\0', length))
        problem = "the password in " + file +
                  " holds a NUL byte, which no password typed into the self-extractor can hold";
    else
        password.assign(buffer + start, length);
    volatile char *wipe = buffer;
    for (size_t i = 0; i < sizeof buffer; i++)
        wipe[i] = 0;
    return problem;
}

std::string PasswordForStub(const std::string &utf8, unsigned codePage, std::string &bytes_out)
{
    std::string unmappable;
    bytes_out.clear();
    if (!EncodeText(codePage, utf8, &bytes_out, &unmappable)) {
        WipeText(bytes_out);
        /* the character itself is not shown: it is part of a secret */
        if (unmappable.empty())
            return "the password is not valid UTF-8 text";
        WipeText(unmappable);
        return "the password holds a character that code page " + std::to_string(codePage) +
               " has not: nobody could type it on that Windows";
    }
    if (bytes_out.empty() || bytes_out.size() > PASSWORD_MAX) {
        WipeText(bytes_out);
        return "the password must have 1 to " + std::to_string(PASSWORD_MAX) +
               " bytes in code page " + std::to_string(codePage);
    }
    return "";
}
