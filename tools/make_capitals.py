#!/usr/bin/env python3
"""make_capitals.py -- writes the table of capitals by which `sfx build`
tells names that Windows takes for one (unicode_capitals.h).

Every character whose capital by Unicode's case mapping is one character,
from Python's own Unicode data, packed into runs: a run maps first..last
(every `step`-th code point) to the code point `delta` away. Characters
whose capital is more than one character (the German sharp s, ligatures,
Greek letters with a subscript iota) keep themselves, as in the tables of
capitals that Windows' file systems keep. Run it again with a newer Python
for a newer Unicode; the header names the version it was made from.

usage: python3 tools/make_capitals.py > sfx/builder/unicode_capitals.h
"""

import sys
import unicodedata


def runs():
    found = []
    for c in range(0x110000):
        if 0xD800 <= c <= 0xDFFF:
            continue
        capital = chr(c).upper()
        if len(capital) != 1 or capital == chr(c):
            continue
        delta = ord(capital) - c
        if found:
            first, last, run_delta, step = found[-1]
            if run_delta == delta and c - last in ((step,) if step else (1, 2)):
                found[-1] = (first, c, delta, c - last)
                continue
        found.append((c, c, delta, 0))
    return [(first, last, delta, step or 1) for first, last, delta, step in found]


def main():
    table = runs()
    out = sys.stdout
    out.write("/*\n * unicode_capitals.h -- made by tools/make_capitals.py from Unicode %s:\n"
              " * do not edit. Runs of {first, last, step, delta}: each step-th code point\n"
              " * from first to last has its capital delta away.\n */\n"
              % unicodedata.unidata_version)
    out.write("#ifndef SFX_UNICODE_CAPITALS_H\n#define SFX_UNICODE_CAPITALS_H\n\n"
              "#include <cstdint>\n\n"
              "struct CapitalRun {\n    uint32_t first, last, step;\n    int32_t delta;\n};\n\n"
              "/* clang-format off */\n"
              "static const CapitalRun CapitalRuns[] = {\n")
    items = ["{0x%X, 0x%X, %d, %d}" % (first, last, step, delta)
             for first, last, delta, step in table]
    line = "   "
    for item in items:
        if len(line) + len(item) + 2 > 99:
            out.write(line.rstrip() + "\n")
            line = "   "
        line += " " + item + ","
    out.write(line + "\n};\n/* clang-format on */\n\n#endif\n")


if __name__ == "__main__":
    main()
