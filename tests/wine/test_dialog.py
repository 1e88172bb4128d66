"""test_dialog.py -- the main dialog under Wine, as the person who
double-clicks a self-extractor meets it: caption and intro text, the folder
field and where its default comes from, Unzip and its result, the overwrite
question, unattended mode, the password dialog, aborting a run by a key
press or a click, when the meter shows, and the Help, About and "Run Ombrex"
buttons. Files are checked on the host side after each run.
"""

import os
import shutil
import subprocess
import sys
import unittest

from sfximage import build_sfx, write_files
from winelib import (DRIVER, IDCANCEL, IDOK, PRODUCT_CAPTION, STUB, WineTestCase, artifact,
                     environment, prefix_dir, unescape, windows_path)

DIALOG = {"window_class": "#32770", "has_control": 106}
PASSWORD_DIALOG = {"window_class": "#32770", "has_control": 402}
OVERWRITE_DIALOG = {"window_class": "#32770", "has_control": 501}
QUESTION_TEXT, YES_TO_ALL, NO_TO_ALL, IDYES, IDNO = 501, 502, 503, 6, 7
PASSWORD_CAPTION = PRODUCT_CAPTION + " - Password"
FOLDER_FIELD, STATUS_LINE, METER = 106, 109, 201
OVERWRITE_BOX, RUN_BUTTON, HELP_BUTTON, ABOUT_BUTTON = 102, 113, 104, 112
PASSWORD_FIELD = 402
MTR_GETPOS = 0x403
VK_RETURN, VK_ESCAPE = 13, 27
ARCHIVER_KEY = "HKCR\\ombrex\\shell\\open\\command"

SMALL_FILES = {"a.txt": b"first file\r\n", "sub/b.txt": b"second file\r\n" * 100}
NO_FOLDER = "No folder specified."
WRONG_PASSWORD = "Incorrect password specified"
NOT_FOUND_START = "Ombrex not found on your system.\n\n"


class DialogCase(WineTestCase):
    required_artifacts = (DRIVER, STUB, "sfx")

    def build(self, *options, files=SMALL_FILES, name=None):
        source = write_files(os.path.join(self.work, "input"), files)
        return build_sfx(os.path.join(self.work, name or self.unique_name()), source, *options)

    def out(self, *parts):
        return os.path.join(self.work, "out", *parts)

    def press(self, button, **window):
        report = self.driver("press", "*", button, **(window or DIALOG))
        self.assertTrue(report.ok, report.text)

    def controls(self, **window):
        report = self.driver("controls", "*", **(window or DIALOG))
        self.assertTrue(report.ok, report.text)
        return report

    def field(self, ident):
        return self.controls().control(ident)["text"]

    def type_folder(self, folder):
        self.assertTrue(self.driver("type", "*", FOLDER_FIELD, folder, **DIALOG).ok)

    def type_password(self, password):
        self.assertTrue(self.driver("type", PASSWORD_CAPTION, PASSWORD_FIELD, password,
                                    **PASSWORD_DIALOG).ok)
        self.press(IDOK, **PASSWORD_DIALOG)

    def expect_result_box(self, count):
        report = self.answer("OK")
        self.assertBox(report, "%d file(s) unzipped successfully" % count, owner=None)

    def close(self, program, code=0):
        """Close: 0 after a complete run, 4 (cancelled) before any."""
        self.press(IDCANCEL)
        self.assertExits(program, code)

    def read(self, *parts):
        with open(self.out(*parts), "rb") as f:
            return f.read()


class CaptionAndIntro(DialogCase):
    """The caption carries the whole file name; the intro text names files of
    up to 24 characters and says "this self-extractor file" for longer ones;
    a window title replaces the caption."""

    def test_caption_and_intro(self):
        intro = "To unzip all files in %s to the specified folder press the Unzip button."
        name24 = "n" * 20 + ".exe"
        name25 = "n" * 21 + ".exe"
        cases = [
            (name24, [], PRODUCT_CAPTION + " - " + name24, intro % name24),
            (name25, [], PRODUCT_CAPTION + " - " + name25, intro % "this self-extractor file"),
            (name24, ["--title-window", "--title", "My Setup"], "My Setup", intro % name24),
            (name24, ["--title-window"], "Setup", intro % name24),
        ]
        for name, options, caption, text in cases:
            with self.subTest(name=name, options=options):
                program = self.start(self.build(*options, name=name))
                report = self.controls()
                self.assertEqual(unescape(report["caption"]), caption)
                self.assertEqual(report.control(101)["text"], text)
                self.assertFalse(report.control(METER)["visible"])
                self.assertFalse(report.control(111)["visible"])
                self.assertTrue(report.control(115)["visible"])  # Browse
                self.close(program, 4)


class FolderField(DialogCase):
    """Where the folder field's text comes from."""

    def test_folder_sources(self):
        here = windows_path(self.work)
        cases = [
            ("strings block", ["--default-folder", "C:\\Dest"], {}, "C:\\Dest"),
            ("'.' is the program's folder", ["--default-folder", "."], {}, here),
            ("TMP", [], {"TMP": "C:\\from tmp\\", "TEMP": "C:\\other"}, "C:\\from tmp"),
            ("TMP empty: TEMP", [], {"TMP": None, "TEMP": "D:\\temp"}, "D:\\temp"),
            ("TMP too long: TEMP", [], {"TMP": "C:\\" + "x" * 300, "TEMP": "D:\\t"}, "D:\\t"),
        ]
        for label, options, variables, expected in cases:
            with self.subTest(label):
                program = self.start(self.build(*options), variables=variables or None)
                self.assertEqual(self.field(FOLDER_FIELD), expected)
                self.close(program, 4)

    def test_windows_temp_made_when_missing(self):
        windows = os.path.join(prefix_dir(), "drive_c", "windows")
        temps = [n for n in os.listdir(windows) if n.lower() == "temp"]
        for name in temps:  # Wine's own is empty; any other content stays
            if not os.listdir(os.path.join(windows, name)):
                os.rmdir(os.path.join(windows, name))
        program = self.start(self.build(), variables={"TMP": None, "TEMP": None})
        self.assertEqual(self.field(FOLDER_FIELD).lower(), "c:\\windows\\temp")
        self.assertIn("temp", [n.lower() for n in os.listdir(windows)
                               if os.path.isdir(os.path.join(windows, n))])
        self.close(program, 4)

    def test_empty_folder_is_refused_and_the_dialog_stays(self):
        program = self.start(self.build("--default-folder", "C:\\Dest"))
        self.type_folder("")
        self.press(IDOK)
        report = self.answer("OK")
        self.assertBox(report, NO_FOLDER, icon="error", owner=None)
        self.assertTrue(self.controls().control(IDOK)["enabled"])
        self.close(program, 4)


class UnzipRuns(DialogCase):
    """Unzip, its result, a second run, Enter then meaning Close, and the
    overwrite question."""

    def test_unzip_twice_then_enter_closes(self):
        program = self.start(self.build("--default-folder", windows_path(self.out())))
        self.press(OVERWRITE_BOX)
        for _ in range(2):  # the second run counts from 0 again, asking nothing
            self.press(IDOK)
            self.expect_result_box(2)
        self.assertEqual(self.read("sub", "b.txt"), SMALL_FILES["sub/b.txt"])
        report = self.controls()
        self.assertEqual(report.control(STATUS_LINE)["text"], "2 file(s) unzipped successfully")
        self.assertTrue(report.control(STATUS_LINE)["visible"])
        self.assertFalse(report.control(METER)["visible"])  # a small run: no meter
        self.assertTrue(self.driver("key", "*", VK_RETURN, **DIALOG).ok)
        self.assertExits(program, 0)

    def test_overwrite_question(self):
        """The question is a dialog of our own with five answers; Yes to All
        and No to All answer for the rest of the run. A kept file makes the
        exit code 10."""
        question = "File %s already exists.  Overwrite file?"
        # button, a.txt and sub/b.txt afterwards, result count (None: the dialog ends), exit
        new_a, new_b = SMALL_FILES["a.txt"], SMALL_FILES["sub/b.txt"]
        cases = [(IDYES, new_a, b"old", 1, 10), (IDNO, b"old", b"old", 0, 10),
                 (IDCANCEL, b"old", b"old", None, 4), (YES_TO_ALL, new_a, new_b, 2, 0),
                 (NO_TO_ALL, b"old", b"old", 0, 10)]
        exe = self.build("--default-folder", windows_path(self.out()))
        for button, content_a, content_b, count, code in cases:
            with self.subTest(button=button):
                shutil.rmtree(self.out(), ignore_errors=True)
                write_files(self.out(), {"a.txt": b"old", "sub/b.txt": b"old"})
                program = self.start(exe)
                self.press(IDOK)
                report = self.driver("controls", "*", 10000, **OVERWRITE_DIALOG)
                self.assertTrue(report.ok, report.text)
                # the control's text as it is: a path's "\t" is no tab
                self.assertEqual(report.control(QUESTION_TEXT)["text"],
                                 question % windows_path(self.out("a.txt")))
                self.press(button, **OVERWRITE_DIALOG)
                if button in (IDYES, IDNO):  # asked again for sub/b.txt: kept
                    self.press(IDNO, **OVERWRITE_DIALOG)
                if count is None:
                    self.assertExits(program, code)  # "Unzip Aborted": the dialog ends
                else:
                    self.expect_result_box(count)
                    self.close(program, code)
                self.assertEqual(self.read("a.txt"), content_a)
                self.assertEqual(self.read("sub", "b.txt"), content_b)


class UnattendedMode(DialogCase):
    """-auto and the builder's --auto extract without a click and close
    without a result box (a box would keep the program from ending)."""

    def test_auto_extracts_and_closes(self):
        name = "My Files " + self.unique_name()
        my_files = os.path.join(prefix_dir(), "drive_c", name)
        cases = [
            # Wine puts an argument with blanks in double quotes.
            ("-auto with a quoted folder", [], ["-auto", "C:\\" + name], my_files),
            ("--auto from the builder", ["--auto", "--default-folder",
                                         windows_path(self.out())], [], self.out()),
        ]
        for label, options, args, folder in cases:
            with self.subTest(label):
                program = self.start(self.build(*options), *args)
                self.assertExits(program, 0)
                with open(os.path.join(folder, "sub", "b.txt"), "rb") as f:
                    self.assertEqual(f.read(), SMALL_FILES["sub/b.txt"])
        shutil.rmtree(my_files, ignore_errors=True)


class PasswordDialog(DialogCase):
    """The password dialog before a run of an encrypted archive."""

    PASSWORD = "open sesame"

    def encrypted(self):
        return self.build("--password", self.PASSWORD, "--default-folder",
                          windows_path(self.out()), "--overwrite")

    def test_empty_ok_stays_then_the_right_password(self):
        program = self.start(self.encrypted())
        self.press(IDOK)
        self.press(IDOK, **PASSWORD_DIALOG)  # empty: stays open
        self.type_password(self.PASSWORD)
        self.expect_result_box(2)
        self.assertEqual(self.read("a.txt"), SMALL_FILES["a.txt"])
        # The last entry was encrypted: a second Unzip asks again.
        self.press(IDOK)
        self.type_password(self.PASSWORD)
        self.expect_result_box(2)
        self.close(program)

    def test_cancel_enables_unzip_again(self):
        program = self.start(self.encrypted())
        self.press(IDOK)
        self.press(IDCANCEL, **PASSWORD_DIALOG)
        self.assertTrue(self.driver("wait-gone", PASSWORD_CAPTION, 5000, **PASSWORD_DIALOG).ok)
        self.assertTrue(self.controls().control(IDOK)["enabled"])
        self.assertFalse(os.path.exists(self.out("a.txt")))
        self.close(program, 4)

    def test_wrong_password_is_asked_again_three_times_in_all(self):
        program = self.start(self.encrypted())
        self.press(IDOK)
        for typed in ("not it", "nor this", "nope"):
            self.type_password(typed)
            self.assertBox(self.answer("OK"), WRONG_PASSWORD, icon="error", owner=None)
        self.assertExits(program, 3)
        self.assertFalse(os.path.exists(self.out("a.txt")))

    def test_a_mistyped_password_then_the_right_one(self):
        program = self.start(self.encrypted())
        self.press(IDOK)
        self.type_password("open sesam")
        self.assertBox(self.answer("OK"), WRONG_PASSWORD, icon="error", owner=None)
        self.type_password(self.PASSWORD)
        self.expect_result_box(2)
        self.assertEqual(self.read("a.txt"), SMALL_FILES["a.txt"])
        self.close(program)


class AbortAndMeter(DialogCase):
    """A long run shows the meter at once (its end record lies past 512 KiB);
    a key press or a click on the dialog asks whether to abort: Yes ends the
    dialog with what was extracted so far left in place, No lets the run
    complete."""

    BIG = 12 << 20

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.files = {"a.txt": b"done before the abort\r\n", "b.bin": os.urandom(cls.BIG),
                     "c.bin": os.urandom(cls.BIG)}

    def start_long_run(self, exe):
        """Starts a run and holds it still just after its first progress, so
        that the key press or click is queued before the run can end."""
        shutil.rmtree(self.out(), ignore_errors=True)
        program = self.start(exe)
        self.press(IDOK)
        report = self.driver("hold", "*", METER, MTR_GETPOS, 1, 10000, **DIALOG)
        self.assertTrue(report.ok, report.text)
        return program, report["thread"]

    def test_abort_question(self):
        # how the user interrupts, answer, whether the run completes
        cases = [
            (["key", VK_ESCAPE], "Yes", False),
            (["key", ord("X")], "Yes", False),
            (["click", FOLDER_FIELD], "Yes", False),
            (["click", "title"], "Yes", False),
            (["key", VK_RETURN], "No", True),
        ]
        # Without the archive's CRC, whose check before the walk would take
        # the meter's first steps: the abort must come during the extraction.
        exe = self.build("--default-folder", windows_path(self.out()), "--no-archive-crc",
                         files=self.files)
        for how, answer, completes in cases:
            with self.subTest(how=how, answer=answer):
                program, thread = self.start_long_run(exe)
                interrupted = self.driver(how[0], "*", how[1], **DIALOG)
                self.assertTrue(self.driver("release", thread).ok)
                self.assertTrue(interrupted.ok, interrupted.text)
                self.box()
                # The run is waiting for the answer: the meter stands in
                # for the status line.
                report = self.controls()
                self.assertTrue(report.control(METER)["visible"])
                self.assertFalse(report.control(STATUS_LINE)["visible"])
                report = self.answer(answer)
                self.assertBox(report, "Abort unzip operation?", icon="question",
                               buttons=("Yes", "No"), owner=None)
                if completes:
                    self.expect_result_box(3)
                    report = self.controls()
                    self.assertFalse(report.control(METER)["visible"])
                    self.assertFalse(report.control(STATUS_LINE)["visible"])
                    self.close(program)
                    self.assertEqual(self.read("c.bin"), self.files["c.bin"])
                else:
                    self.assertExits(program, 4)
                    self.assertEqual(self.read("a.txt"), self.files["a.txt"])
                    self.assertLess(os.path.getsize(self.out("c.bin")) if os.path.exists(
                        self.out("c.bin")) else 0, self.BIG)


class SendersOwnSetup(DialogCase):
    """--title stands in for the product caption on every window and box
    (the password dialog, the -info box); --no-archiver-button takes the
    "Run Ombrex" button away, Help moves into its place, and the help text
    no longer names the archiver."""

    TITLE = "Widget Setup"

    def test_title_everywhere_and_no_archiver_button(self):
        exe = self.build("--title", self.TITLE, "--no-archiver-button", "--password", "pw",
                         "--default-folder", windows_path(self.out()), "--overwrite",
                         name="widget.exe")
        program = self.start(exe)
        report = self.controls()
        self.assertEqual(unescape(report["caption"]), self.TITLE + " - widget.exe")
        self.assertIsNone(report.control(RUN_BUTTON))
        self.assertTrue(report.control(HELP_BUTTON)["visible"])
        self.press(HELP_BUTTON)
        help_box = self.answer("OK", caption=self.TITLE)
        self.assertNotIn("Ombrex", unescape(help_box["text"]))
        self.press(IDOK)
        caption = self.TITLE + " - Password"
        self.assertTrue(self.driver("type", caption, PASSWORD_FIELD, "pw",
                                    **PASSWORD_DIALOG).ok)
        self.press(IDOK, **PASSWORD_DIALOG)
        self.assertBox(self.answer("OK", caption=self.TITLE), "2 file(s) unzipped successfully",
                       caption=self.TITLE, owner=None)
        self.close(program)
        info = self.start(exe, "-info")
        self.answer("OK", caption=self.TITLE)
        self.assertExits(info, 0)


class ShellButtons(DialogCase):
    """Help, About and "Run Ombrex" with the archiver registered in the
    prefix (our box probe stands in for it and shows its command line)."""

    def test_help_and_about(self):
        exe = self.build()
        program = self.start(exe)
        self.press(HELP_BUTTON)
        report = self.answer("OK")
        self.assertTrue(unescape(report["text"]).startswith(
            "To unzip all files in %s press the \"Unzip\" button." % os.path.basename(exe)))
        self.press(ABOUT_BUTTON)
        report = self.answer("OK")
        self.assertTrue(unescape(report["text"]).startswith("Ombrex Self-Extractor\n\n"))
        self.close(program, 4)

    def register(self, value):
        quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
        if value is None:
            subprocess.run(["wine", "reg", "delete", ARCHIVER_KEY, "/f"], env=environment(),
                           **quiet)
        else:
            subprocess.run(["wine", "reg", "add", ARCHIVER_KEY, "/ve", "/d", value, "/f"],
                           env=environment(), check=True, **quiet)

    def test_run_archiver(self):
        plain = self.copy_program(artifact("boxprobe.exe"), "archiver.exe",
                                  os.path.join(self.work, "tools"))
        spaced = self.copy_program(artifact("boxprobe.exe"), "archiver.exe",
                                   os.path.join(self.work, "My Tools"))
        exe = self.build()
        opened = '%s "%s"'
        # registry value, Shift held, command line the archiver gets (None: the not-found box)
        cases = [
            ('%s "%%1"' % windows_path(plain), False, opened % (windows_path(plain),
                                                                 windows_path(exe))),
            ('"%s" "%%1"' % windows_path(spaced), False,
             opened % ('"%s"' % windows_path(spaced), windows_path(exe))),
            ('%s "%%1"' % windows_path(plain), True, None),
            (None, False, None),
            ('%s "%%1"' % windows_path(self.out("missing.exe")), False, None),
        ]
        self.addCleanup(self.register, None)
        for value, shift, command in cases:
            with self.subTest(value=value, shift=shift):
                self.register(value)
                program = self.start(exe)
                click = ["click", "*", RUN_BUTTON] + (["--shift"] if shift else [])
                report = self.driver(*click, **DIALOG)
                self.assertTrue(report.ok, report.text)
                if command is None:
                    report = self.answer("OK")
                    self.assertTrue(unescape(report["text"]).startswith(NOT_FOUND_START))
                    self.close(program, 4)
                else:
                    report = self.driver("answer", "Opened", "OK", exe="archiver.exe")
                    if not report.ok and self.driver("wait-window", "*", 0, **DIALOG).ok:
                        # Now and then, in a long run of Wine tests, a click on
                        # the button is taken and nothing comes of it: the
                        # dialog stands with no box and no archiver started
                        # (the cause is not known; the same case alone
                        # passes). The button is clicked once more; the
                        # command line is checked all the same.
                        print("run_archiver: no archiver after the first click; "
                              "clicking again\n%s" % report.text, file=sys.stderr)
                        self.assertTrue(self.driver(*click, **DIALOG).ok)
                        report = self.driver("answer", "Opened", "OK", exe="archiver.exe")
                    self.assertTrue(report.ok, report.text)
                    self.assertEqual(unescape(report["text"]), command)
                    self.assertExits(program, 4)  # the dialog ended, nothing extracted


if __name__ == "__main__":
    unittest.main()
