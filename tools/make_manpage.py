#!/usr/bin/env python3
"""Writes the sfx(1) manual page from the tool's own --help texts, so that
the page never says other than the program: the overview from `sfx
--help`, then one section per command from `sfx COMMAND --help` (its
options, the compression levels and the exit statuses), as preformatted
text.

Usage: make_manpage.py SFX OUTPUT
"""
import re
import subprocess
import sys

COMMANDS = ["build", "info", "extract", "test"]


def help_text(sfx, *command):
    done = subprocess.run([sfx, *command, "--help"], capture_output=True, text=True, check=True)
    # the program's own path in the usage line becomes its name
    return re.sub(r"^Usage: \S+", "Usage: sfx", done.stdout, flags=re.M).rstrip("\n")


def roff_literal(text):
    """Text shown as it is: backslashes doubled, lines that would start a
    request escaped."""
    lines = []
    for line in text.replace("\\", "\\e").splitlines():
        if line.startswith((".", "'")):
            line = "\\&" + line
        lines.append(line)
    return "\n".join(lines)


def main():
    sfx, output = sys.argv[1], sys.argv[2]
    overview = help_text(sfx)
    listed = [c for c in COMMANDS if re.search(r"^\s+%s\s" % c, overview, re.M)]
    page = [
        '.TH SFX 1 "" "Ombrex Self-Extractor" "User Commands"',
        ".SH NAME",
        "sfx \\- build, inspect, test and extract Ombrex self-extractors",
        ".SH SYNOPSIS",
        ".B sfx",
        "\\fICOMMAND\\fR [\\fIOPTIONS\\fR]",
        ".SH DESCRIPTION",
        "A self-extractor is a Windows program that carries a ZIP archive and unzips it into a "
        "folder the user picks. \\fBsfx build\\fR makes one from a folder or a ZIP file and a "
        "stub program (found beside \\fBsfx\\fR, or in the installed share folder); the other "
        "commands read one back with the stub's own extraction code.",
        ".PP",
        ".nf",
        roff_literal(overview),
        ".fi",
    ]
    for command in listed:
        page += [".SH COMMAND: %s" % command.upper(), ".nf", roff_literal(help_text(sfx, command)),
                 ".fi"]
    page += [".SH ENVIRONMENT", ".TP", ".B SOURCE_DATE_EPOCH",
             "When set, the latest date a file's entry gets from \\fBsfx build\\fR, taken in UTC: "
             "the same tree then gives the same bytes on every machine."]
    with open(output, "w") as f:
        f.write("\n".join(page) + "\n")


if __name__ == "__main__":
    main()
