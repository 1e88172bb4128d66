/*
 * host_code_page.cpp -- UseHostCodePage: the code page conversions of
 * codepage.h installed in the host layer.
 */
#include "platform/host_code_page.h"
#include "platform/codepage.h"

#include "host_control.h"

void UseHostCodePage(unsigned codePage)
{
    HostSetCodePage(codePage);
    HostSetNameConversion(
        [codePage](const std::string &ansi, std::string *host) {
            return DecodeText(codePage, ansi, host);
        },
        [codePage](const std::string &host, std::string *ansi) {
            std::string unmappable;
            return EncodeText(codePage, host, ansi, &unmappable);
        });
}
