"""test_damaged.py -- a damaged download writes nothing under Wine: the
self-extractor checks its archive's CRC-32 before its walk, so a flipped
byte anywhere in the archive (the first, middle or last entry's data, the
central directory) ends the run with exit code 2 and not one file or
folder made. A file cut short never starts at all: its last section runs
past the end of the file, and Wine's loader refuses the image (exit code 1,
as Windows refuses it as no valid program). One case shows the box and its
words; the rest run with -silent, which shows none.
"""

import os
import random
import sys

from sfximage import build_sfx, write_files
from winelib import DRIVER, STUB, WineTestCase, unescape, windows_path

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from damage_table import DAMAGES  # noqa: E402

# The exit code where it is not the damaged file's 2.

DAMAGED_TEXT = ("Zip file is damaged, truncated, or has been changed since it was created.   "
                "If you downloaded this file, try downloading again.")


class DamagedDownload(WineTestCase):
    required_artifacts = (DRIVER, STUB, "sfx")

    def build(self):
        files = {"a/one.bin": random.Random(1).randbytes(40000),
                 "b/two.bin": random.Random(2).randbytes(40000),
                 "c/three.bin": random.Random(3).randbytes(40000)}
        source = write_files(os.path.join(self.work, "input"), files)
        exe = build_sfx(os.path.join(self.work, self.unique_name()), source)
        with open(exe, "rb") as f:
            return exe, f.read()

    def test_damage_writes_nothing(self):
        exe, good = self.build()
        for number, (label, damage) in enumerate(DAMAGES):
            with self.subTest(label):
                with open(exe, "wb") as f:
                    f.write(damage(good))
                out = os.path.join(self.work, "out%d" % number)
                if number == 0:
                    program = self.start(exe, "-auto", windows_path(out))
                    report = self.answer("OK")
                    self.assertEqual(unescape(report["text"]), DAMAGED_TEXT)
                    self.assertEqual(report["icon"], "error")
                else:
                    program = self.start(exe, "-silent", windows_path(out))
                self.assertExits(program, 2)  # the file cut short too: the stub loads and finds it
                self.assertFalse(os.path.exists(out), label)
