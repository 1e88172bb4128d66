"""test_switches.py -- the command line as a release engineer scripts it:
/? and its usage box, a trailing blank left by `cmd /c "... && ..."`, a tab
between words, -overwrite and -keep with -silent, %NAME% in a folder
argument, the -log of an unattended install, and too little free space on the
destination's drive (a small tmpfs volume mapped as a drive, where this
machine allows the mount), on the twin under Wine. Files are checked on the
host side.
"""

import os
import shutil
import sys
import unittest

from sfximage import build_sfx, write_files
from winelib import DRIVER, I386, IDOK, STUB, WineTestCase, prefix_dir, unescape, windows_path

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from tree_table import read_tree  # noqa: E402

USAGE_START = "Usage: SETUP [switches] [folder]\nSwitches start with - or /, in any case:\n"
FILES = {"a.txt": b"new a\r\n", "sub/b.txt": b"new b\r\n"}

# Too little free space: a volume of 1 MiB, and an archive of 1,400,000
# bytes that deflates to little: the first file fits, the second fills
# the volume half-way.
SMALL_VOLUME_BYTES = 1 << 20
SMALL_DRIVE = "S"
SMALL_FOLDER = SMALL_DRIVE + ":\\out"
LARGE_FILES = {"first.bin": b"1" * 700000, "second.bin": b"2" * 700000}
LOW_SPACE_TEXT = "Not enough free space to unzip: 1368 KB needed, 1024 KB free."
LOW_SPACE_QUESTION = LOW_SPACE_TEXT + "\n\nUnzip anyway?"
DISK_FULL_TEXT = "Error writing to %s.  Possible cause: disk full."
DIALOG = {"window_class": "#32770", "has_control": 106}


class Switches(WineTestCase):
    required_artifacts = (DRIVER, STUB, "sfx")

    def build(self, *options, files=FILES):
        source = write_files(os.path.join(self.work, "input"), files)
        return build_sfx(os.path.join(self.work, self.unique_name()), source, *options)

    def out(self, *parts):
        return os.path.join(self.work, "out", *parts)

    def read(self, *parts):
        with open(self.out(*parts), "rb") as f:
            return f.read()

    def expect_no_window(self):
        seen = self.driver("wait-window", "*", 3000)
        self.assertFalse(seen.ok, "a window showed: " + seen.text)

    def assertNoWindowAndExits(self, program, code):
        self.expect_no_window()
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

    def test_too_little_free_space(self):
        """Unattended, too little space on the destination's volume is exit 5
        before anything is written (-auto shows why first); the attended user
        who goes on anyway gets exit 5 when the volume fills, with the file
        that did not fit removed, not left half-written. The i386 tier runs
        the first case only: each of its programs costs seconds."""
        volume = self.small_drive(SMALL_DRIVE, SMALL_VOLUME_BYTES)
        exe = self.build(files=LARGE_FILES)
        cases = (("-silent", ["-silent"], self.expect_no_window, {}),
                 ("-auto", ["-auto"], self.refuse_in_a_box, {}),
                 ("attended, Yes", [], self.go_on_until_the_volume_fills,
                  {os.path.join("out", "first.bin"): LARGE_FILES["first.bin"]}))
        for label, words, answer_steps, left in cases[:1] if I386 else cases:
            with self.subTest(label):
                shutil.rmtree(os.path.join(volume, "out"), ignore_errors=True)
                program = self.start(exe, *(words + [SMALL_FOLDER]), variables={})
                answer_steps()
                self.assertExits(program, 5)
                self.assertEqual(read_tree(volume), left)
                if not left:
                    self.assertEqual(os.listdir(volume), [], "a folder was made")

    def refuse_in_a_box(self):
        self.assertBox(self.answer("OK"), LOW_SPACE_TEXT, icon="error", owner=None)

    def go_on_until_the_volume_fills(self):
        self.assertTrue(self.driver("press", "*", IDOK, **DIALOG).ok)
        self.assertBox(self.answer("Yes"), LOW_SPACE_QUESTION, icon="warning",
                       buttons=("Yes", "No"), owner=None)
        report = self.answer("OK")
        self.assertEqual(unescape(report["text"]),
                         DISK_FULL_TEXT % (SMALL_FOLDER + "\\second.bin"))


if __name__ == "__main__":
    unittest.main()
