"""test_utf8.py -- a tree with names in many scripts, built with
`sfx build --utf8`, extracted by the stub of the tier under Wine (the NT
family: the wide calls), unattended and by a user pressing Unzip: every
name and every byte arrives as it was. Wine keeps a Unicode name as UTF-8
on the Unix side, so the extracted tree is compared with the source by its
UTF-8 names.
"""

import os
import sys
import unittest

from sfximage import build_sfx, write_files
from winelib import DRIVER, IDCANCEL, IDOK, STUB, WineTestCase, unescape, windows_path

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from tree_table import MULTILINGUAL_FILES, read_tree  # noqa: E402

DIALOG = {"window_class": "#32770", "has_control": 106}
FOLDER_FIELD = 106

FILES = MULTILINGUAL_FILES


class Utf8Names(WineTestCase):
    required_artifacts = (DRIVER, STUB, "sfx")

    def build(self):
        source = write_files(os.path.join(self.work, "utf8-source"), FILES)
        return build_sfx(os.path.join(self.work, "utf8-" + self.unique_name()), source, "--utf8")

    def assertSameTree(self, out):
        self.assertEqual(read_tree(out), FILES)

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
