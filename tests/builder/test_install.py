#!/usr/bin/env python3
"""test_install.py -- `cmake --install` lays out PREFIX/bin/sfx, the stubs
in PREFIX/share/<project>/ and the manual page PREFIX/share/man/man1/sfx.1,
and the installed sfx, moved elsewhere with its prefix, builds with the
stub it was installed with (no --stub).

To tell the installed stub from the one in the build's output folder, the
installed sfxstub32.exe is replaced by the x86_64 twin: the file built must
then be a PE32+ program.

Usage: test_install.py BUILD_DIR PROJECT_NAME
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

PE32PLUS_MAGIC = 0x20B


def run(*args):
    done = subprocess.run([str(a) for a in args], capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit("%s failed (%d): %s%s" % (args, done.returncode, done.stdout,
                                                   done.stderr))
    return done.stdout


def main():
    build, project = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="sfx-install-") as work:
        prefix = os.path.join(work, "prefix")
        run("cmake", "--install", build, "--prefix", prefix)
        share = os.path.join(prefix, "share", project)
        for relative in ("bin/sfx", "share/%s/sfxstub32.exe" % project,
                         "share/%s/sfxstub64.exe" % project, "share/man/man1/sfx.1"):
            if not os.path.isfile(os.path.join(prefix, relative)):
                raise SystemExit("not installed: " + relative)
        with open(os.path.join(prefix, "share/man/man1/sfx.1")) as f:
            page = f.read()
        for expected in (".TH SFX 1", ".SS sfx build", ".SS sfx list", "\\-\\-level",
                         ".SH EXIT STATUS", ".SH THE SELF-EXTRACTOR'S SWITCHES"):
            if expected not in page:
                raise SystemExit("the manual page lacks " + expected)

        moved = os.path.join(work, "elsewhere", "opt")
        os.makedirs(os.path.dirname(moved))
        shutil.move(prefix, moved)
        share = os.path.join(moved, "share", project)
        shutil.copy(os.path.join(share, "sfxstub64.exe"), os.path.join(share, "sfxstub32.exe"))
        tree = os.path.join(work, "tree")
        os.makedirs(tree)
        with open(os.path.join(tree, "a.txt"), "w") as f:
            f.write("installed\n" * 100)
        exe = os.path.join(work, "setup.exe")
        run(os.path.join(moved, "bin", "sfx"), "build", "-o", exe, tree)
        with open(exe, "rb") as f:
            data = f.read()
        e_lfanew, = struct.unpack_from("<I", data, 0x3C)
        magic, = struct.unpack_from("<H", data, e_lfanew + 24)
        if magic != PE32PLUS_MAGIC:
            raise SystemExit("the installed sfx did not take the installed stub")
        run(os.path.join(moved, "bin", "sfx"), "test", exe)
    print("installed, moved and built with the installed stub")


if __name__ == "__main__":
    main()
