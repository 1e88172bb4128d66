"""test_switches.py -- the command line as a release engineer scripts it:
/? and its usage box, a trailing blank left by `cmd /c "... && ..."`, a tab
between words, -overwrite and -keep with -silent, %NAME% in a folder
argument, and the -log of an unattended install, on the twin under Wine.
Files are checked on the host side.
"""

import os
import shutil
import unittest

from sfximage import build_sfx, write_files
from winelib import DRIVER, STUB, WineTestCase, prefix_dir, unescape, windows_path

USAGE_START = "Usage: SETUP [switches] [folder]\nSwitches start with - or /, in any case:\n"
FILES = {"a.txt": b"new a\r\n", "sub/b.txt": b"new b\r\n"}


class Switches(WineTestCase):
    required_artifacts = (DRIVER, STUB, "sfx")

    def build(self, *options):
        source = write_files(os.path.join(self.work, "input"), FILES)
        return build_sfx(os.path.join(self.work, self.unique_name()), source, *options)

    def out(self, *parts):
        return os.path.join(self.work, "out", *parts)

    def read(self, *parts):
        with open(self.out(*parts), "rb") as f:
            return f.read()

    def assertNoWindowAndExits(self, program, code):
        seen = self.driver("wait-window", "*", 3000)
        self.assertFalse(seen.ok, "a window showed: " + seen.text)
        self.assertExits(program, code)

    def test_usage_box(self):
        exe = self.build()
        for word in ("/?", "-H", "--help"):
            with self.subTest(word):
                program = self.start(exe, word, variables={})
                report = self.answer("OK")
                text = unescape(report["text"])
                self.assertTrue(text.startswith(USAGE_START), text)
                self.assertIn("-overwrite\treplace existing files without asking", text)
                self.assertEqual(report["icon"], "none")
                self.assertExits(program, 0)
                self.assertFalse(os.path.exists(self.out()))

    def test_unknown_switch_under_silent(self):
        program = self.start(self.build(), "-silent", "-overwirte", windows_path(self.out()),
                             variables={})
        self.assertNoWindowAndExits(program, 1)
        self.assertFalse(os.path.exists(self.out()))

    def test_trailing_blank_and_tab(self):
        """A batch line `setup -silent FOLDER && echo done` hands the stub the
        folder with a blank behind it; a tab may stand between the words."""
        exe = self.build()
        for label, args in (("blank before &&", ["-silent", windows_path(self.out()), "&&",
                                                 "echo", "done"]),
                            ("tab", ["-silent\t\"%s\"" % windows_path(self.out())])):
            with self.subTest(label):
                shutil.rmtree(self.out(), ignore_errors=True)
                program = self.start(exe, *args, variables={})
                self.assertExits(program, 0)
                self.assertEqual(self.read("sub", "b.txt"), FILES["sub/b.txt"])

    def test_overwrite_and_keep_with_silent(self):
        exe = self.build()
        for words, expected, code in ((["-silent", "-overwrite"], FILES["a.txt"], 0),
                                      (["/KEEP", "/Silent"], b"old", 10),
                                      (["-silent"], b"old", 10)):
            with self.subTest(words=words):
                shutil.rmtree(self.out(), ignore_errors=True)
                write_files(self.out(), {"a.txt": b"old"})
                program = self.start(exe, *(words + [windows_path(self.out())]), variables={})
                self.assertNoWindowAndExits(program, code)
                self.assertEqual(self.read("a.txt"), expected)
                self.assertEqual(self.read("sub", "b.txt"), FILES["sub/b.txt"])

    def test_log(self):
        """-log under -silent appends a line per file written or kept and the
        exit code to what the file held."""
        log = os.path.join(self.work, "setup.log")
        with open(log, "wb") as f:
            f.write(b"old\r\n")
        write_files(self.out(), {"a.txt": b"old"})
        folder = windows_path(self.out())
        program = self.start(self.build(), "-silent", "-keep", "/LOG=" + windows_path(log), folder,
                             variables={})
        self.assertNoWindowAndExits(program, 10)
        with open(log, "rb") as f:
            self.assertEqual(f.read().decode("utf-8"),
                             "old\r\nkept %s\\a.txt\r\nwritten %s\\sub\\b.txt\r\nexit 10\r\n"
                             % (folder, folder))

    def test_log_that_cannot_be_opened(self):
        """A log in a folder that does not exist, or one that names a device,
        ends the program with 5 before anything is unzipped."""
        exe = self.build()
        for target in (windows_path(os.path.join(self.work, "missing", "setup.log")), "NUL"):
            with self.subTest(target):
                program = self.start(exe, "-silent", "-log", target, windows_path(self.out()),
                                     variables={})
                self.assertNoWindowAndExits(program, 5)
                self.assertFalse(os.path.exists(self.out()))

    def test_program_files_in_the_folder(self):
        """%ProgramFiles% in a folder argument (doubled in the batch file, so
        that cmd hands it on) and in the default folder are the variable's
        value; an unset variable is named and nothing is unzipped."""
        name = "sfxtest " + self.unique_name()
        program_files = os.path.join(prefix_dir(), "drive_c", "Program Files")
        target = os.path.join(program_files, name)
        try:
            program = self.start(self.build(), "-silent", '"%%ProgramFiles%%\\' + name + '"',
                                 variables={})
            self.assertExits(program, 0)
            self.assertTrue(os.path.exists(os.path.join(target, "sub", "b.txt")))
            shutil.rmtree(target)
            program = self.start(self.build("--default-folder", "%ProgramFiles%\\" + name,
                                            "--auto"))
            self.assertExits(program, 0)
            self.assertTrue(os.path.exists(os.path.join(target, "sub", "b.txt")))
        finally:
            shutil.rmtree(target, ignore_errors=True)
        program = self.start(self.build(), "-auto", "%%SFXT_UNSET%%\\x",
                             variables={"SFXT_UNSET": None})
        report = self.answer("OK")
        self.assertEqual(unescape(report["text"]),
                         "The folder to unzip to names %SFXT_UNSET%, which is not set here.")
        self.assertExits(program, 1)


if __name__ == "__main__":
    unittest.main()
