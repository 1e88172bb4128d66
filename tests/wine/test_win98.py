"""test_win98.py -- the self-extractor on a Wine that tells it it runs on
Windows 98: the prefix's per-program version setting (AppDefaults\\NAME.exe,
Version win98) makes GetVersion report the 95 family (4.10) for that file
name, and the stub takes its 95-family paths on a real Win32
implementation: the ANSI calls only, a replacement that moves the old file
aside and deletes it only once the new one is in, UTF-8 names turned into
the code page or refused. It is the version report only: Wine's calls stay
Wine's. In the i386 tier this is the product as a Windows 98 user runs it.
"""

import os
import shutil
import subprocess

import test_extract  # its replacing case's data and damage (a module: its tests stay its own)
from sfximage import build_sfx, write_files
from winelib import (DRIVER, IDCANCEL, IDOK, STUB, WineTestCase, environment, unescape,
                     windows_path, wine_run)

DIALOG = {"window_class": "#32770", "has_control": 106}
FOLDER_FIELD = 106
REGISTRY_TIMEOUT = 120  # seconds: `wine reg` is a whole emulated Wine start in the i386 tier


class AsWindows98(WineTestCase):
    required_artifacts = (DRIVER, STUB, "sfx")

    def as_win98(self, exe):
        """Tells the prefix that the program named like EXE runs on Windows
        98; returns EXE."""
        key = "HKCU\\Software\\Wine\\AppDefaults\\" + os.path.basename(exe)
        wine_run(["wine", "reg", "add", key, "/v", "Version", "/d", "win98", "/f"],
                 env=environment(), check=True, timeout=REGISTRY_TIMEOUT,
                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return exe

    def build(self, files, *options):
        source = write_files(os.path.join(self.work, "in-" + self.unique_name()), files)
        return self.as_win98(build_sfx(os.path.join(self.work, self.unique_name() + ".exe"),
                                       source, *options))

    def test_utf8_name_outside_the_code_page_is_refused(self):
        # The 95 family has no wide calls: a name the code page cannot hold
        # is refused before anything of it is written. That it is refused
        # shows the version setting took hold (NT extracts it).
        out = os.path.join(self.work, "out")
        exe = self.build({"a.txt": b"a", "\u65e5\u672c.txt": b"x"}, "--utf8")
        program = self.start(exe, "-auto", windows_path(out))
        report = self.answer("OK", timeout_ms=60000)
        self.assertIn("not possible in this system's code page", unescape(report["text"]))
        self.assertExits(program, 6)
        self.assertEqual(sorted(os.listdir(out)), ["a.txt"])

    def test_replacement(self):
        out = os.path.join(self.work, "replacing-out")
        write_files(out, {"t.bin": b"the old file"})
        good = self.build({"t.bin": test_extract.ReplacingAFile.NEW}, "--overwrite", "--auto",
                          "--default-folder", windows_path(out),
                          "--no-archive-crc")  # the entry's own CRC check
        bad = self.as_win98(good[:-4] + "-damaged.exe")
        shutil.copyfile(good, bad)
        test_extract.ReplacingAFile.damage_entry_data(bad)
        test_extract.ReplacingAFile.assert_bad_keeps_then_good_replaces(self, bad, good, out)

    def test_attended(self):
        out = os.path.join(self.work, "attended")
        program = self.start(self.build({"a.txt": b"a", "docs/b.txt": b"b"}))
        self.assertTrue(self.driver("type", "*", FOLDER_FIELD, windows_path(out), **DIALOG).ok)
        self.assertTrue(self.driver("press", "*", IDOK, **DIALOG).ok)
        report = self.answer("OK", timeout_ms=60000)
        self.assertEqual(unescape(report["text"]), "2 file(s) unzipped successfully")
        self.assertTrue(self.driver("press", "*", IDCANCEL, **DIALOG).ok)
        self.assertExits(program, 0)
        with open(os.path.join(out, "docs", "b.txt"), "rb") as f:
            self.assertEqual(f.read(), b"b")
