/*
 * exit_codes.cpp -- which exit code a reported failure carries.
 *
 * Every failure reaches FatalError as the text of its box, often formatted
 * with a file name; the format's fixed part up to its first conversion
 * tells the failures apart. Classing the text in one place keeps the
 * dozens of report sites unchanged, and lets `sfx extract` class the very
 * same texts with the very same table.
 */
#include "exit_codes.h"
#include "catalogue.h"
#include "state.h"
#include "../extract/crypt.h"
#include "../extract/paths.h"
#include "../extract/zip_records.h"
#include "../lzma/lzma.h"

int ExitCode;

struct FailureClassRecord {
    u8 messageId; /* MsgId of the report's format */
    u8 exitCode;  /* SFX_EXIT_* */
};

static const FailureClassRecord FailureClasses[] = {
    {MSG_NO_PASSWORD, SFX_EXIT_PASSWORD},      {MSG_BAD_PASSWORD, SFX_EXIT_PASSWORD},
    {MSG_CANT_CREATE, SFX_EXIT_WRITE},         {MSG_WRITE_ERROR, SFX_EXIT_WRITE},
    {MSG_CANT_MAKE_FOLDER, SFX_EXIT_WRITE},    {MSG_BAD_DRIVE, SFX_EXIT_WRITE},
    {MSG_NAME_TOO_LONG, SFX_EXIT_UNSAFE_NAME}, {MSG_INCOMPLETE, SFX_EXIT_NOT_SFX},
};

/* 1 when text is what format gives for some arguments: the part of format
   before its first '%' starts text (a format without one must equal it). */
static int IsFormattedFrom(const char *text, const char *format)
{
    for (; *format && *format != '%'; format++, text++)
        if (*text != *format)
            return 0;
    return *format == '%' || *text == 0;
}

int ExitCodeOfFailure(const char *text)
{
    if (!MessageCatalogue)
        return SFX_EXIT_DAMAGED;
    if (IsFormattedFrom(text, UnsafeNameText) || IsFormattedFrom(text, PathTooLongText))
        return SFX_EXIT_UNSAFE_NAME;
    if (IsFormattedFrom(text, LzmaWindowText))
        return SFX_EXIT_WRITE;
    if (IsFormattedFrom(text, AuthenticationFailedText))
        return SFX_EXIT_PASSWORD;
    if ((LocalEntryHeader.flags & ZIP_FLAG_ENCRYPTED) &&
        IsFormattedFrom(text, CatalogueText(MSG_BAD_CRC)))
        return SFX_EXIT_PASSWORD;
    for (u32 i = 0; i < sizeof FailureClasses / sizeof FailureClasses[0]; i++)
        if (IsFormattedFrom(text, CatalogueText(FailureClasses[i].messageId)))
            return FailureClasses[i].exitCode;
    return SFX_EXIT_DAMAGED;
}
