"""test_utf8.py -- a tree with names in many scripts, built with
`sfx build --utf8`, extracted by the stub of the tier under Wine (the NT
family: the wide calls), unattended and by a user pressing Unzip: every
name and every byte arrives as it was. Wine keeps a Unicode name as UTF-8
on the Unix side, so the extracted tree is compared with the source by its
UTF-8 names.
"""

import os
import unittest

from sfximage import build_sfx, write_files
from winelib import DRIVER, IDCANCEL, IDOK, STUB, WineTestCase, unescape, windows_path

DIALOG = {"window_class": "#32770", "has_control": 106}
FOLDER_FIELD = 106

# Five scripts, emoji beyond the BMP, an accent both precomposed and
# combining, a fullwidth solidus (a character, no separator), a folder.
FILES = {
    "中文/说明.txt": b"Chinese\r\n",
    "Ελληνικά.txt": b"Greek" * 500,
    "עברית/קובץ.bin": bytes(range(256)) * 40,
    "Русский.txt": b"Cyrillic",
    "日本語のファイル.txt": b"Japanese",
    "emoji-\U0001F600.txt": b"emoji",
    "caf\u00e9-nfc.txt": b"NFC",
    "cafe\u0301-nfd.txt": b"NFD",
    "a\uff0fb.txt": b"fullwidth solidus",
    "français/déjà vu.txt": b"code page 1252 too",
}


def tree(folder):
    """{relative UTF-8 name: bytes} of every file below FOLDER."""
    found = {}
    for top, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(top, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = f.read()
    return found


class Utf8Names(WineTestCase):
    required_artifacts = (DRIVER, STUB, "sfx")

    def build(self):
        source = write_files(os.path.join(self.work, "utf8-source"), FILES)
        return build_sfx(os.path.join(self.work, "utf8-" + self.unique_name()), source, "--utf8")

    def assertSameTree(self, out):
        self.assertEqual(tree(out), FILES)

    def test_unattended(self):
        out = os.path.join(self.work, "utf8-auto")
        program = self.start(self.build(), "-auto", windows_path(out))
        self.assertExits(program, 0, timeout=60)
        self.assertSameTree(out)

    def test_attended(self):
        out = os.path.join(self.work, "utf8-attended")
        program = self.start(self.build())
        self.assertTrue(self.driver("type", "*", FOLDER_FIELD, windows_path(out), **DIALOG).ok)
        self.assertTrue(self.driver("press", "*", IDOK, **DIALOG).ok)
        report = self.answer("OK", timeout_ms=60000)
        self.assertEqual(unescape(report["text"]), "%d file(s) unzipped successfully" % len(FILES))
        self.assertTrue(self.driver("press", "*", IDCANCEL, **DIALOG).ok)
        self.assertExits(program, 0)
        self.assertSameTree(out)


if __name__ == "__main__":
    unittest.main()
