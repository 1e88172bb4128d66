"""test_extract.py -- archives written by other ZIP tools (Info-ZIP zip
stored, -9 and encrypted, 7-Zip, Python's zipfile streamed to a pipe, jar),
made into self-extractors with `sfx build` and extracted by the stub of the
tier under Wine (the x86_64 twin, or the i386 product in the i386 tier),
unattended and by a user pressing Unzip, the password typed into the dialog
where there is one. Each result is compared, file by file and
date by date, with what `unzip` makes of the same archive.

LZMA entries: a tree built with `--method lzma` and a 7-Zip LZMA zip
repacked extract, unattended, to exactly the bytes 7-Zip extracts.

Also: replacing an existing file on the system's own calls (a temporary
file beside it, renamed over it when whole): an entry that fails leaves the
old file as it was and no temporary file, and a good one replaces it.
"""

import os
import random
import shutil
import struct
import subprocess
import sys
import unittest

from sfximage import SfxImage, build_sfx, write_files
from winelib import (DRIVER, IDCANCEL, IDOK, PRODUCT_CAPTION, STUB, WineTestCase, unescape,
                     wine_dir, windows_path)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "interop"))
import run_interop  # noqa: E402  (the archive makers and the tree comparison)

DIALOG = {"window_class": "#32770", "has_control": 106}
PASSWORD_DIALOG = {"window_class": "#32770", "has_control": 402}
PASSWORD_CAPTION = PRODUCT_CAPTION + " - Password"
FOLDER_FIELD, PASSWORD_FIELD = 106, 402
MAKERS = ["zip-stored", "zip-deflated", "zip-encrypted", "7z-deflate", "7z-aes256",
          "python-unseekable", "jar"]


class ExtractionEndToEnd(WineTestCase):
    required_artifacts = (DRIVER, STUB, "sfx")

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        missing = [t for t in ("zip", "unzip", "7z", "jar") if not shutil.which(t)]
        if missing:
            raise unittest.SkipTest("not installed: " + ", ".join(missing))
        cls.archives = os.path.join(wine_dir(), "work", "extract-archives")
        shutil.rmtree(cls.archives, ignore_errors=True)
        source = cls.source = os.path.join(cls.archives, "source")
        run_interop.make_source(source)
        os.environ["PY_SEEKABLE"] = run_interop.PY_SEEKABLE
        os.environ["PY_STREAM"] = run_interop.PY_STREAM
        cls.made = {}
        for name, command, encrypted in run_interop.MAKERS:
            if name not in MAKERS:
                continue
            archive = os.path.join(cls.archives, name + ".zip")
            run_interop.sh(command.format(a=archive, pw=run_interop.PASSWORD), cwd=source)
            reference = os.path.join(cls.archives, name + ".unzip")
            password = ["-P", run_interop.PASSWORD] if encrypted else []
            if "aes" in name:  # Info-ZIP's unzip reads no AES entries
                subprocess.run(["7z", "x", "-bd", "-y", "-p" + run_interop.PASSWORD,
                                "-o" + reference, archive], check=True, capture_output=True)
            else:
                subprocess.run(["unzip", "-qo"] + password + [archive, "-d", reference],
                               check=True)
            files = sum(len(names) for _, _, names in os.walk(reference))
            cls.made[name] = (archive, reference, encrypted, files)

    def build(self, name):
        archive, _, _, _ = self.made[name]
        return build_sfx(os.path.join(self.work, name + "-" + self.unique_name()), archive)

    def type_password(self):
        self.assertTrue(self.driver("type", PASSWORD_CAPTION, PASSWORD_FIELD,
                                    run_interop.PASSWORD, **PASSWORD_DIALOG).ok)
        self.assertTrue(self.driver("press", PASSWORD_CAPTION, IDOK, **PASSWORD_DIALOG).ok)

    def assertSameAsUnzip(self, name, out):
        self.assertEqual(run_interop.compare(out, self.made[name][1], self.source), [])

    def test_unattended(self):
        for name in MAKERS:
            with self.subTest(name):
                _, _, encrypted, _ = self.made[name]
                out = os.path.join(self.work, name)
                program = self.start(self.build(name), "-auto", windows_path(out))
                if encrypted:  # asked for even in unattended mode
                    self.type_password()
                self.assertExits(program, 0, timeout=60)
                self.assertSameAsUnzip(name, out)

    def test_attended(self):
        for name in ("zip-encrypted", "zip-deflated"):
            with self.subTest(name):
                _, _, encrypted, files = self.made[name]
                out = os.path.join(self.work, name)
                program = self.start(self.build(name))
                self.assertTrue(self.driver("type", "*", FOLDER_FIELD, windows_path(out),
                                            **DIALOG).ok)
                self.assertTrue(self.driver("press", "*", IDOK, **DIALOG).ok)
                if encrypted:
                    self.type_password()
                report = self.answer("OK", timeout_ms=60000)
                self.assertEqual(unescape(report["text"]),
                                 "%d file(s) unzipped successfully" % files)
                self.assertTrue(self.driver("press", "*", IDCANCEL, **DIALOG).ok)
                self.assertExits(program, 0)
                self.assertSameAsUnzip(name, out)


def read_files(root):
    """{relative name: bytes} of every file below ROOT."""
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            with open(os.path.join(folder, name), "rb") as f:
                found[os.path.relpath(os.path.join(folder, name), root)] = f.read()
    return found


class LzmaEntries(WineTestCase):
    required_artifacts = (DRIVER, STUB, "sfx")

    def test_unattended(self):
        if not shutil.which("7z"):
            self.skipTest("not installed: 7z")
        rng = random.Random(31)
        source = write_files(os.path.join(self.work, "lzma-source"), {
            "text/readme.txt": b"".join(rng.choice([b"the ", b"window ", b"match\r\n"])
                                        for _ in range(30000)),
            "bin/table.bin": b"".join(struct.pack("<IH", i, i % 7) for i in range(40000)),
            "bin/noise.bin": rng.randbytes(3000),
            "empty.txt": b"",
        })
        archive = os.path.join(self.work, "lzma-7z.zip")
        subprocess.run(["7z", "a", "-tzip", "-mm=LZMA", "-mx9", "-bd", archive, "."], cwd=source,
                       check=True, stdout=subprocess.DEVNULL)
        built = {"method-lzma": (source, "--method", "lzma"), "7z-lzma": (archive,)}
        for name, (input_, *options) in built.items():
            with self.subTest(name):
                exe = build_sfx(os.path.join(self.work, name + ".exe"), input_, *options)
                reference = os.path.join(self.work, name + ".7z")
                subprocess.run(["7z", "x", "-tzip", "-y", "-bd", "-o" + reference, exe], check=True,
                               stdout=subprocess.DEVNULL)
                out = os.path.join(self.work, name)
                self.assertExits(self.start(exe, "-auto", windows_path(out)), 0, timeout=60)
                self.assertEqual(read_files(out), read_files(reference))
                self.assertEqual(read_files(out), read_files(source))


class ReplacingAFile(WineTestCase):
    required_artifacts = (DRIVER, STUB, "sfx")

    NEW = random.Random(15).randbytes(10240)  # stored: several output blocks

    def build_replacing(self, out):
        source = write_files(os.path.join(self.work, "replacing"), {"t.bin": self.NEW})
        # without the archive's CRC: the failure must come from the entry's own
        # CRC-32, once its replacement is written
        return build_sfx(os.path.join(self.work, "replacing-" + self.unique_name()), source,
                         "--overwrite", "--auto", "--default-folder", windows_path(out),
                         "--no-archive-crc")

    @staticmethod
    def assert_bad_keeps_then_good_replaces(test, bad, good, out):
        """Runs BAD (its entry damaged): Bad CRC, exit 2, the old t.bin in
        OUT as it was and no temporary file; then GOOD replaces it."""
        target = os.path.join(out, "t.bin")
        program = test.start(bad)
        test.assertIn("Bad CRC", unescape(test.answer("OK", timeout_ms=60000)["text"]))
        test.assertExits(program, 2)
        with open(target, "rb") as f:
            test.assertEqual(f.read(), b"the old file")
        test.assertEqual(os.listdir(out), ["t.bin"], "no temporary file is left")

        test.assertExits(test.start(good), 0, timeout=60)
        with open(target, "rb") as f:
            test.assertEqual(f.read(), ReplacingAFile.NEW)
        test.assertEqual(os.listdir(out), ["t.bin"], "the old file went once the new one was in")

    @staticmethod
    def damage_entry_data(exe):
        """Flips a byte in the middle of the one entry's data."""
        image = SfxImage(exe)
        local = image.data.find(b"PK\x03\x04")
        size, name_length, extra_length = struct.unpack_from("<I4xHH", image.data, local + 18)
        image.flip(local + 30 + name_length + extra_length + size // 2, 0x40)
        image.save()

    def test_aes_entry_failing_its_code_leaves_no_file(self):
        out = os.path.join(self.work, "aes-flip-out")
        source = write_files(os.path.join(self.work, "aes-flip"), {"t.bin": self.NEW})
        exe = build_sfx(os.path.join(self.work, "aes-flip-" + self.unique_name()), source,
                        "--auto", "--default-folder", windows_path(out), "--password", "pw",
                        "--no-archive-crc")  # the entry's own code, not the archive's CRC
        self.damage_entry_data(exe)
        program = self.start(exe)
        self.assertTrue(self.driver("type", PASSWORD_CAPTION, PASSWORD_FIELD, "pw",
                                    **PASSWORD_DIALOG).ok)
        self.assertTrue(self.driver("press", PASSWORD_CAPTION, IDOK, **PASSWORD_DIALOG).ok)
        report = self.answer("OK", timeout_ms=60000)
        self.assertIn("tampered with", unescape(report["text"]))
        self.assertExits(program, 3)
        self.assertEqual(os.listdir(out) if os.path.exists(out) else [], [])

    def test_failing_entry_keeps_the_old_file_and_a_good_one_replaces_it(self):
        out = os.path.join(self.work, "replacing-out")
        write_files(out, {"t.bin": b"the old file"})
        exe = self.build_replacing(out)
        good = exe + ".good.exe"
        shutil.copyfile(exe, good)
        self.damage_entry_data(exe)
        self.assert_bad_keeps_then_good_replaces(self, exe, good, out)


if __name__ == "__main__":
    unittest.main()
