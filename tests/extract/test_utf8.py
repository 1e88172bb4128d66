#!/usr/bin/env python3
"""Names in any language: `sfx build --utf8` and the commands that read
such a file on Linux.
  - a tree with names in five scripts (and emoji, NFC and NFD, a fullwidth
    solidus) builds with --utf8; `sfx list` shows the names, `sfx test`
    passes, `sfx extract` makes them name- and byte-exact, and ZIP readers
    see flag bit 11;
  - a repacked zip keeps its UTF-8 names;
  - without --utf8 a name the code page cannot hold is refused with a hint
    to --utf8, and a build of a code-page tree leaves the new header flag
    clear and stores no UTF-8 name;
  - names that differ only in case by Unicode's case mapping are refused;
  - hostile UTF-8 behind the flag (overlong "/" and ".", an encoded
    surrogate) is refused by `sfx extract` and `sfx test` with the stub's
    unsafe-name message, and nothing is made.

Usage: test_utf8.py SFX STUB. Exits 77 (skipped) without the stub.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from tree_table import MULTILINGUAL_FILES, read_tree, write_tree  # noqa: E402

SFX = STUB = None
EXIT_OK, EXIT_NAME = 0, 6
UTF8_NAMES_FLAG = 0x10000000
FLAG_UTF8 = 0x800

FILES = MULTILINGUAL_FILES


class Utf8(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="sfx-utf8-")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def source(self, files, name="source"):
        return write_tree(self.path(name), files)

    @staticmethod
    def sfx(*args):
        return subprocess.run([SFX, *args], capture_output=True, text=True,
                              stdin=subprocess.DEVNULL,
                              env=dict(os.environ, SOURCE_DATE_EPOCH="1700000000"))

    def build(self, source, exe, *options, sfx=None):
        done = subprocess.run([sfx or SFX, "build", source, "-o", exe, "--stub", STUB, *options],
                              capture_output=True, text=True,
                              env=dict(os.environ, SOURCE_DATE_EPOCH="1700000000"))
        return done

    @staticmethod
    def header_flags(exe):
        with open(exe, "rb") as f:
            data = f.read()
        marker = data.find(b"QZV\x01sfx\x02")  # SfxHeader: marker, 5 words, then the flags
        return struct.unpack_from("<I", data, marker + 28)[0]

    def test_multilingual_tree_is_name_and_byte_exact(self):
        exe = self.path("setup.exe")
        done = self.build(self.source(FILES), exe, "--utf8")
        self.assertEqual(done.returncode, EXIT_OK, done.stderr)
        listing = self.sfx("list", exe)
        self.assertEqual(listing.returncode, EXIT_OK, listing.stderr)
        for name in FILES:
            self.assertIn(name, listing.stdout)
        self.assertIn("utf8", self.sfx("info", exe).stdout.lower())
        tested = self.sfx("test", exe)
        self.assertEqual(tested.returncode, EXIT_OK, tested.stdout + tested.stderr)
        out = self.path("out")
        done = self.sfx("extract", exe, "-d", out)
        self.assertEqual(done.returncode, EXIT_OK, done.stdout + done.stderr)
        self.assertEqual(read_tree(out), FILES)
        with zipfile.ZipFile(exe) as z:
            infos = {i.filename: i for i in z.infolist()}
            for name in FILES:
                ascii = all(ord(c) < 0x80 for c in name)
                self.assertEqual(bool(infos[name].flag_bits & FLAG_UTF8), not ascii, name)

    def test_repacked_zip_keeps_its_utf8_names(self):
        archive = self.path("in.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            for name, data in FILES.items():
                z.writestr(name, data)  # Python sets bit 11 for the names that need it
        exe = self.path("repacked.exe")
        done = self.build(archive, exe, "--utf8")
        self.assertEqual(done.returncode, EXIT_OK, done.stderr)
        out = self.path("out")
        done = self.sfx("extract", exe, "-d", out)
        self.assertEqual(done.returncode, EXIT_OK, done.stdout + done.stderr)
        self.assertEqual(read_tree(out), FILES)

    def test_without_utf8_names_stay_in_the_code_page(self):
        done = self.build(self.source({"中文.txt": b"x"}), self.path("no.exe"))
        self.assertEqual(done.returncode, EXIT_NAME)
        self.assertIn("--utf8", done.stderr)
        self.assertFalse(os.path.exists(self.path("no.exe")))

        exe = self.path("cp1252.exe")
        done = self.build(self.source({"déjà vu.txt": b"1252"}, "cp1252"), exe)
        self.assertEqual(done.returncode, EXIT_OK, done.stderr)
        self.assertEqual(self.header_flags(exe) & UTF8_NAMES_FLAG, 0)
        with zipfile.ZipFile(exe) as z:
            self.assertEqual([i.flag_bits & FLAG_UTF8 for i in z.infolist()], [0])
        exe8 = self.path("cp1252-utf8.exe")
        self.assertEqual(self.build(self.path("cp1252"), exe8, "--utf8").returncode, EXIT_OK)
        self.assertEqual(self.header_flags(exe8) & UTF8_NAMES_FLAG, UTF8_NAMES_FLAG)

    def test_names_differing_only_in_case_are_refused(self):
        for one, other in (("Ω.txt", "ω.txt"), ("Ա.txt", "ա.txt"), ("Ǆ/x", "ǆ/y"),
                           ("\U00010400.txt", "\U00010428.txt")):  # Greek, Armenian, Latin, Deseret
            with self.subTest(one):
                source = self.source({one: b"1", other: b"2"}, "case-" + one)
                done = self.build(source, self.path("case.exe"), "--utf8")
                self.assertEqual(done.returncode, EXIT_NAME, done.stderr)
                self.assertIn("differ only in case", done.stderr)

    def hostile(self, stored, number):
        """A --utf8 self-extractor whose one name is then rewritten, in its
        local and central header alike, to `stored` (of the same length)."""
        placeholder = "h" * len(stored)
        exe = self.path("hostile-%d.exe" % number)
        done = self.build(self.source({"Ω/" + placeholder: b"x"}, "hostile-%d" % number), exe,
                          "--utf8", "--no-archive-crc")  # the name is edited afterwards
        self.assertEqual(done.returncode, EXIT_OK, done.stderr)
        with open(exe, "rb") as f:
            data = f.read()
        old = ("Ω/" + placeholder).encode()
        self.assertEqual(data.count(old), 2)
        data = data.replace(old, "Ω/".encode() + stored)
        with open(exe, "wb") as f:
            f.write(data)
        return exe

    def test_hostile_utf8_is_refused(self):
        hostile = (b"..\xc0\xaf..\xc0\xafevil", b"\xc0\xae\xc0\xae/evil", b"x\xed\xa0\x80y",
                   b"\xf4\x90\x80\x80z", b"cut\xe4\xb8")
        for number, stored in enumerate(hostile):
            with self.subTest(stored):
                exe = self.hostile(stored, number)
                out = self.path("out")
                for command in (["extract", exe, "-d", out], ["test", exe]):
                    done = self.sfx(*command)
                    self.assertEqual(done.returncode, EXIT_NAME, done.stdout + done.stderr)
                    self.assertIn("Unsafe file name in archive", done.stdout + done.stderr)
                self.assertEqual(read_tree(out) if os.path.isdir(out) else {}, {})
                self.assertFalse(os.path.exists(self.path("evil")))
                shutil.rmtree(out, ignore_errors=True)


def main():
    global SFX, STUB
    SFX, STUB = sys.argv[1], sys.argv[2]
    if not os.path.exists(STUB):
        print("skipped: no product stub at " + STUB)
        sys.exit(77)
    unittest.main(argv=sys.argv[:1])


if __name__ == "__main__":
    main()
