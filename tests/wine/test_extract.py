"""test_extract.py -- archives written by other ZIP tools (Info-ZIP zip
stored, -9 and encrypted, 7-Zip, Python's zipfile streamed to a pipe, jar),
made into self-extractors with `sfx build` and extracted by the stub of the
tier under Wine (the x86_64 twin, or the i386 product in the i386 tier),
unattended and by a user pressing Unzip, the password typed into the dialog
where there is one. Each result is compared, file by file and
date by date, with what `unzip` makes of the same archive.
"""

import os
import shutil
import subprocess
import sys
import unittest

from sfximage import build_sfx
from winelib import (DRIVER, IDCANCEL, IDOK, PRODUCT_CAPTION, STUB, WineTestCase, unescape,
                     wine_dir, windows_path)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "interop"))
import run_interop  # noqa: E402  (the archive makers and the tree comparison)

DIALOG = {"window_class": "#32770", "has_control": 106}
PASSWORD_DIALOG = {"window_class": "#32770", "has_control": 402}
PASSWORD_CAPTION = PRODUCT_CAPTION + " - Password"
FOLDER_FIELD, PASSWORD_FIELD = 106, 402
MAKERS = ["zip-stored", "zip-deflated", "zip-encrypted", "7z-deflate", "python-unseekable",
          "jar"]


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
            subprocess.run(["unzip", "-qo"] + password + [archive, "-d", reference], check=True)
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


if __name__ == "__main__":
    unittest.main()
