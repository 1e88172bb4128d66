#!/usr/bin/env python3
"""test_package.py -- the Debian package of the tool, made by CPack from the
release tree, passes lintian without errors, declares what it needs, holds
the tool, both stubs, the manual page and the documents Debian asks for,
and works unpacked: the sfx in a `dpkg-deb -x` root builds, lists, tests
and extracts a self-extractor with the stub of that root.

To tell the unpacked stub from the one in the build's output folder (the
tool's last fallback), a second build runs with the root's sfxstub32.exe
replaced by the x86_64 twin: that build must be a PE32+ program.

Usage: test_package.py RELEASE_BUILD_DIR PROJECT_NAME (exit 77, skipped,
when the release tree has no sfx built)
"""
import filecmp
import glob
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from tree_table import write_tree  # noqa: E402

PACKAGE = "ombrex-sfx"
PE32PLUS_MAGIC = 0x20B
# What the package must hold, relative to its root.
CONTENTS = ["usr/bin/sfx", "usr/share/{project}/sfxstub32.exe", "usr/share/{project}/sfxstub64.exe",
            "usr/share/man/man1/sfx.1.gz", "usr/share/doc/%s/README.md" % PACKAGE,
            "usr/share/doc/%s/copyright" % PACKAGE, "usr/share/doc/%s/changelog.gz" % PACKAGE]
# Control fields: name -> text the field must contain.
FIELDS = {"Package": PACKAGE, "Section": "utils", "Priority": "optional",
          "Maintainer": "@", "Description": "self-extracting",
          "Depends": ["libc6", "zlib1g", "libdeflate"]}


def run(*args, cwd=None):
    done = subprocess.run([str(a) for a in args], capture_output=True, text=True, cwd=cwd)
    if done.returncode != 0:
        raise SystemExit("%s failed (%d):\n%s%s" % (" ".join(map(str, args)), done.returncode,
                                                    done.stdout, done.stderr))
    return done.stdout


def make_package(build, work):
    run("cpack", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", work)
    debs = glob.glob(os.path.join(work, PACKAGE + "_*.deb"))
    if len(debs) != 1:
        raise SystemExit("cpack made %s, not one %s_*.deb" % (debs, PACKAGE))
    return debs[0]


def check_control(deb):
    for field, wanted in FIELDS.items():
        value = run("dpkg-deb", "--field", deb, field)
        for text in wanted if isinstance(wanted, list) else [wanted]:
            if text not in value:
                raise SystemExit("control field %s lacks %r: %r" % (field, text, value))


DEP5_FORMAT = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"


def check_copyright(path, licence_path):
    """The copyright file is machine-readable (DEP-5) and names the zlib
    licence for every file, with the text of LICENSE at the root."""
    with open(path) as f:
        text = f.read()
    paragraphs = text.strip("\n").split("\n\n")
    if not paragraphs[0].startswith(DEP5_FORMAT + "\n"):
        raise SystemExit("the copyright file is not in the machine-readable format:\n" + text)
    if "Files: *\n" not in text or "\nLicense: Zlib\n" not in text:
        raise SystemExit("the copyright file does not name Zlib for every file:\n" + text)
    stand_alone = [p for p in paragraphs if p.startswith("License: Zlib\n")]
    with open(licence_path) as f:
        terms = f.read().split("\n\n", 1)[1].strip("\n")
    body = "\n".join("" if line == " ." else line[1:]
                     for line in stand_alone[0].split("\n")[1:]) if stand_alone else ""
    if body != terms:
        raise SystemExit("the copyright file's Zlib text is not LICENSE's")


def pe_magic(path):
    with open(path, "rb") as f:
        data = f.read(4096)
    e_lfanew, = struct.unpack_from("<I", data, 0x3C)
    return struct.unpack_from("<H", data, e_lfanew + 24)[0]


TREE = {"a.txt": b"packaged\n" * 200, "sub/b.bin": bytes(range(256)) * 40}


def same_trees(left, right):
    compared = filecmp.dircmp(left, right)
    if compared.left_only or compared.right_only or compared.diff_files or compared.funny_files:
        return False
    return all(same_trees(os.path.join(left, d), os.path.join(right, d))
               for d in compared.common_dirs)


def main():
    build, project = sys.argv[1], sys.argv[2]
    if not os.path.isfile(os.path.join(build, "sfx", "sfx")):
        print("the release tree is not built: " + build)
        sys.exit(77)
    if shutil.which("lintian") is None:
        raise SystemExit("lintian is not installed (scripts/setup-deps installs it)")
    with tempfile.TemporaryDirectory(prefix="sfx-package-") as work:
        deb = make_package(build, os.path.join(work, "package"))
        verdict = subprocess.run(["lintian", "--fail-on", "error", deb],
                                 capture_output=True, text=True)
        print(verdict.stdout + verdict.stderr, end="")
        if verdict.returncode != 0:
            raise SystemExit("lintian finds errors in " + os.path.basename(deb))
        check_control(deb)

        root = os.path.join(work, "root")
        run("dpkg-deb", "-x", deb, root)
        for relative in CONTENTS:
            if not os.path.isfile(os.path.join(root, relative.format(project=project))):
                raise SystemExit("not in the package: " + relative)
        source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        check_copyright(os.path.join(root, "usr", "share", "doc", PACKAGE, "copyright"),
                        os.path.join(source, "LICENSE"))
        sfx = os.path.join(root, "usr", "bin", "sfx")
        tree, exe = os.path.join(work, "tree"), os.path.join(work, "setup.exe")
        write_tree(tree, TREE)
        run(sfx, "build", "-o", exe, tree)
        listing = run(sfx, "list", exe)
        for name in ("a.txt", "sub/b.bin"):
            if name not in listing:
                raise SystemExit("sfx list does not show %s:\n%s" % (name, listing))
        run(sfx, "test", exe)
        unpacked = os.path.join(work, "unpacked")
        run(sfx, "extract", exe, "-d", unpacked)
        if not same_trees(tree, unpacked):
            raise SystemExit("the extracted tree differs from the one built")

        share = os.path.join(root, "usr", "share", project)
        shutil.copy(os.path.join(share, "sfxstub64.exe"), os.path.join(share, "sfxstub32.exe"))
        twin = os.path.join(work, "twin.exe")
        run(sfx, "build", "-o", twin, tree)
        if pe_magic(twin) != PE32PLUS_MAGIC:
            raise SystemExit("the unpacked sfx did not take the stub in its own share/ folder")
    print("packaged, lintian-clean, and working unpacked with its own stub")


if __name__ == "__main__":
    main()
