#!/usr/bin/env python3
"""Writes the sfx(1) manual page: prose written for a reader who has never
seen the tool, with each command's options and exit statuses taken from
the program's own --help, so that the page never lists other options than
the program has.

The page: what sfx is for, each command (build, list, info, extract, test)
with what it does, its options as a list and its exit statuses, then what
the person who runs a self-extractor can type (the stub's switches) and the
numbers it ends with, the environment, the files and examples.

Usage: make_manpage.py SFX OUTPUT
"""
import re
import subprocess
import sys

# What each command is for, in words; its options and statuses follow from
# its --help.
COMMANDS = [
    ("build", "\\fB\\-o\\fR \\fISETUP.EXE\\fR [\\fIOPTIONS\\fR] \\fIINPUT\\fR...",
     "Makes a self-extractor from a folder (its contents go in at the top), from one ZIP "
     "file (repacked: a name ending in .zip or .jar, or any file with a ZIP end record, "
     "such as another self-extractor), or from several files and folders, each stored under "
     "its own name. Everything that can be checked is checked before the first byte is "
     "written: every name, text and the password must fit the code page and the stub's "
     "limits. The file is written beside its final name and renamed into place when whole, "
     "so a failed or interrupted build leaves nothing behind. \\fB\\-\\-dry\\-run\\fR runs "
     "every one of those checks, lists what would go in and ends with the status the build "
     "would end with."),
    ("list", "\\fISETUP.EXE\\fR [\\fIOPTIONS\\fR]",
     "Lists the entries as ZIP tools see them, from the central directory: size, packed "
     "size, space saved, date, method, a star for an encrypted entry, and the name as a "
     "Windows set to the file's code page shows it; then the totals, and the program the "
     "self-extractor starts afterwards, if any. Any ZIP file can be listed."),
    ("info", "\\fISETUP.EXE\\fR [\\fIOPTIONS\\fR]",
     "Shows which stub the file carries (the i386 product, its x86_64 twin, or an unknown "
     "one), the header with its flags and code page, the settings strings, and the outcome "
     "of every check the self-extractor makes when it starts (its own CRC-32, its entry "
     "point, its end record, its strings), then sets the self-extractor's own front-to-back "
     "walk beside the central directory that ZIP tools read, and names every difference."),
    ("extract", "\\fISETUP.EXE\\fR \\fB\\-d\\fR \\fIFOLDER\\fR [\\fIOPTIONS\\fR]",
     "Extracts every file with the self-extractor's very own code, as it would run on a "
     "Windows set to the file's code page. An existing file is replaced only with "
     "\\fB\\-\\-overwrite\\fR (or when the file was built to), asked about on a terminal, "
     "and kept otherwise; files kept are counted in one line and the status is 10. Nothing "
     "is ever written through a symbolic link below the folder, and a file that fails "
     "leaves nothing behind."),
    ("test", "\\fISETUP.EXE\\fR [\\fIOPTIONS\\fR]",
     "Checks every entry's CRC-32 by extracting it with the self-extractor's own code into "
     "a scratch folder that is removed afterwards, and checks that the self-extractor meets "
     "the same entries that ZIP tools list."),
]

STUB_SWITCHES = [
    ("\\-info", "Shows the text given to \\fBsfx build \\-\\-info\\fR and ends."),
    ("\\-auto [\\fIFOLDER\\fR]",
     "Unzips at once into \\fIFOLDER\\fR, or the folder the file offers, and closes."),
    ("\\-silent [\\fIFOLDER\\fR]",
     "As \\-auto, with no window and no message at all: a failure only sets the exit code; "
     "an existing file is replaced when the file was built with \\-\\-overwrite and kept "
     "otherwise, and an encrypted file fails with 3."),
    ("\\-noauto", "Shows the dialog even in a file built with \\fB\\-\\-auto\\fR."),
]

STUB_STATUSES = [
    ("0", "every file was unzipped (also \\-info); with \\-\\-wait or \\-\\-temp, the "
          "program's own exit code instead"),
    ("1", "a folder argument was refused (quotes in it, empty, too long)"),
    ("2", "the archive is damaged: a read error, a bad CRC, an invalid header, an "
          "unsupported method, a failed self-check, a disk of a set missing"),
    ("3", "an encrypted file and no password, or a wrong one"),
    ("4", "cancelled or aborted by the user"),
    ("5", "a file or folder could not be created or written"),
    ("6", "an entry name was refused (unsafe, or too long for the folder)"),
    ("7", "not a complete self-extractor, or one this Windows cannot run"),
    ("9", "the program to run after unzipping could not be started"),
    ("10", "every file was unzipped or deliberately kept: one or more existing files "
           "were kept"),
]


def help_text(sfx, *command):
    done = subprocess.run([sfx, *command, "--help"], capture_output=True, text=True, check=True)
    return done.stdout


def escape(text):
    """Running text for roff: backslashes and minus signs escaped, a line
    that would start a request guarded."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text.startswith((".", "'")) else text


def options_of(text):
    """(names, description) of each option --help lists, --help itself left
    out; a description that runs on over several lines is joined."""
    section = text.split("\nOptions:\n", 1)[1] if "\nOptions:\n" in text else ""
    section = re.split(r"\n\S", section, 1)[0]
    options = []
    for line in section.splitlines():
        if not line.strip():
            continue
        if line.lstrip().startswith("-"):
            parts = re.split(r"\s{2,}", line.strip(), 1)
            options.append([parts[0], parts[1] if len(parts) > 1 else ""])
        elif options:
            options[-1][1] += " " + line.strip()
    return [(n, d) for n, d in options if n not in ("-h,--help", "--help")]


def statuses_of(text):
    """(code, meaning) of each line of the "Exit status" list in --help."""
    match = re.search(r"Exit status[^\n]*:\n((?:[ \d]{3,}[^\n]*\n|\s{4,}[^\n]*\n)+)", text)
    statuses = []
    for line in (match.group(1).splitlines() if match else []):
        head = re.match(r"\s*(\d+)\s+(.*)", line)
        if head and len(line) - len(line.lstrip()) < 4:
            statuses.append([head.group(1), head.group(2)])
        elif statuses:
            statuses[-1][1] += " " + line.strip()
    return statuses


def tagged_list(items):
    lines = []
    for tag, text in items:
        lines += [".TP", tag, text]
    return lines


def command_section(sfx, name, synopsis, prose):
    text = help_text(sfx, name)
    lines = [".SS sfx %s" % name, ".B sfx %s" % name, synopsis, ".PP", prose]
    options = [("\\fB%s\\fR" % escape(n).replace(",", "\\fR, \\fB"), escape(d))
               for n, d in options_of(text)]
    if options:
        lines += [".PP", "Options:", ".RS"] + tagged_list(options) + [".RE"]
    statuses = [(code, escape(meaning)) for code, meaning in statuses_of(text)]
    if statuses:
        lines += [".PP", "Exit status:", ".RS"] + tagged_list(statuses) + [".RE"]
    return lines


def main():
    sfx, output = sys.argv[1], sys.argv[2]
    page = [
        '.TH SFX 1 "" "Ombrex Self-Extractor" "User Commands"',
        ".SH NAME",
        "sfx \\- build, list, inspect, test and extract Ombrex self-extractors",
        ".SH SYNOPSIS",
    ]
    for name, synopsis, _ in COMMANDS:
        page += [".B sfx %s" % name, synopsis, ".br"]
    page += [
        ".B sfx \\-\\-version",
        ".SH DESCRIPTION",
        "A self-extractor is a Windows program that carries a ZIP archive behind itself, "
        "checks that it is intact, lets its user pick a folder and unzips every file there. "
        "\\fBsfx build\\fR makes one from a stub program (\\fIsfxstub32.exe\\fR, found beside "
        "\\fBsfx\\fR or in the installed share folder) and your files; the other commands read "
        "one back, running the stub's very own extraction code on this machine, so that what "
        "they report is what the user's Windows will do.",
        ".PP",
        "Names, texts and the password are stored in one Windows code page "
        "(\\fB\\-\\-codepage\\fR, 1252 unless given), which the file records; the other "
        "commands read it from there.",
        ".PP",
        "\\fBsfx \\-\\-version\\fR names the version, the stubs the tool carries and its "
        "LZMA encoder; "
        "\\fBsfx \\fICOMMAND\\fB \\-\\-help\\fR shows a command's options with examples. A "
        "mistyped command or option is answered with the nearest one.",
        ".SH COMMANDS",
    ]
    for name, synopsis, prose in COMMANDS:
        page += command_section(sfx, name, synopsis, prose)
    page += [".SH THE SELF-EXTRACTOR'S SWITCHES",
             "The person who runs a self-extractor (\\fISETUP.EXE\\fR below) can type, after "
             "its name, one of these; a switch starts with \\- or / in any case:",
             ".RS"] + tagged_list(STUB_SWITCHES) + [".RE"]
    page += [".SH EXIT STATUS",
             "Every command lists its statuses above; a command line that does not parse "
             "always ends with 1. A self-extractor ends with the same numbers as "
             "\\fBsfx extract\\fR for the same failures, so that a script or a deployment tool "
             "can trust them:",
             ".RS"] + tagged_list(STUB_STATUSES) + [".RE"]
    page += [".SH ENVIRONMENT", ".TP", ".B SOURCE_DATE_EPOCH",
             "When set, the latest date a file's entry gets from \\fBsfx build\\fR, taken in "
             "UTC: the same tree then gives the same bytes on every machine.",
             ".SH FILES", ".TP", ".I sfxstub32.exe",
             "The product stub, beside \\fBsfx\\fR or in \\fIshare/ombrex_sfx/\\fR of its "
             "installation; \\fIsfxstub64.exe\\fR beside it is its x86_64 twin.",
             ".SH EXAMPLES", ".nf",
             "sfx build \\-o setup.exe myapp/ \\-\\-default\\-folder 'C:\\eMyApp'",
             "sfx build \\-o setup.exe dist/ \\-\\-run \"setup.exe /quiet\" \\-\\-temp",
             "sfx list setup.exe",
             "sfx test setup.exe",
             "sfx extract setup.exe \\-d unpacked/",
             "setup.exe \\-silent C:\\eMyApp          (on Windows)",
             ".fi",
             ".SH LICENCE",
             "The zlib licence: the setups you build are yours to ship and need carry no "
             "notice of ours.",
             ".SH SEE ALSO", "\\fBunzip\\fR(1), \\fBzip\\fR(1), \\fBosslsigncode\\fR(1)"]
    with open(output, "w") as f:
        f.write("\n".join(page) + "\n")


if __name__ == "__main__":
    main()
