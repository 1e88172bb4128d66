#!/usr/bin/env python3
"""check_tool_layers.py -- the sfx tool's folders stand in layers, and no
include runs back up.

The tool's parts, highest first; a file may include headers of its own part
and of the parts below it, never of one above:

  cli/       the command line: main, the commands, progress, password options
  span/      spanned sets: the layout over disks, the disk folders, their runs
  builder/   making the archive: plan, folder and ZIP inputs, the streaming
             writer, the encoder, encryption, exclusion
  image/     the self-extractor file: the stub's PE image and the assembly
  walk/      the stub's own walk over an archive, for `info` and `test`
  zip/       the ZIP format: the reader, the writer, the name rules
  platform/  files, terminal, signals, code pages, on POSIX and on Windows

Below them all stand the stub's sources (stub/) and its host layer (host/),
which include nothing of the tool. Every source of sfx/ lies in one of these
folders, so a new folder has to be given its place here first.

Usage: check_tool_layers.py REPOSITORY_ROOT
"""

import os
import re
import sys

LAYERS = ["cli", "span", "builder", "image", "walk", "zip", "platform"]
SOURCE_ENDINGS = (".cpp", ".h")
QUOTED_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def sources_under(folder):
    for root, _, names in os.walk(folder):
        for name in sorted(names):
            if name.endswith(SOURCE_ENDINGS):
                yield os.path.join(root, name)


def included_part(include):
    """The tool's part that an include names ("zip/zip_archive.h" -> zip), or
    None for anything else (the stub's "extract/...", host_control.h)."""
    first = include.split("/")[0]
    return first if "/" in include and first in LAYERS else None


def check_tool(root):
    faults = []
    tool = os.path.join(root, "sfx")
    for path in sources_under(tool):
        relative = os.path.relpath(path, tool)
        part = relative.split(os.sep)[0]
        if part not in LAYERS:
            faults.append(f"sfx/{relative}: lies in no part of the tool")
            continue
        with open(path, encoding="utf-8") as source:
            text = source.read()
        for include in QUOTED_INCLUDE.findall(text):
            target = included_part(include)
            if target is None:
                if os.path.exists(os.path.join(tool, include)):
                    faults.append(f"sfx/{relative}: includes \"{include}\" without its part")
                continue
            if LAYERS.index(target) < LAYERS.index(part):
                faults.append(f"sfx/{relative}: {part}/ includes \"{include}\" of {target}/, "
                              "a part above it")
    return faults


def check_below(root):
    """The stub and the host layer stand below the whole tool."""
    faults = []
    for folder in ("stub", "host"):
        for path in sources_under(os.path.join(root, folder)):
            with open(path, encoding="utf-8", errors="replace") as source:
                text = source.read()
            for include in QUOTED_INCLUDE.findall(text):
                if included_part(include) is not None:
                    faults.append(f"{os.path.relpath(path, root)}: includes the tool's "
                                  f"\"{include}\"")
    return faults


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    faults = check_tool(root) + check_below(root)
    for fault in faults:
        print(fault)
    if faults:
        sys.exit(1)
    print(f"sfx/: {' > '.join(LAYERS)}, no include runs back up")


if __name__ == "__main__":
    main()
