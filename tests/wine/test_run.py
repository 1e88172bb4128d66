"""test_run.py -- what a script sees of a self-extractor under Wine: the
program it runs after extraction (our runprobe, which logs its command line
and working folder and ends with 7), --wait passing that code on, --temp
extracting into a folder of its own that is removed afterwards without
following a link out of it, the exit codes of failures, -silent showing no
window at all, and the command-line words that are no longer misread.
"""

import ntpath
import os
import shutil
import struct
import time
import unittest

from sfximage import SfxImage, build_sfx, write_files
from winelib import (DRIVER, I386, IDCANCEL, IDOK, STUB, WineTestCase, artifact, prefix_dir,
                     unescape, windows_path)

PROBE = "runprobe32.exe" if I386 else "runprobe.exe"
PROBE_EXIT = 7
DIALOG = {"window_class": "#32770", "has_control": 106}
FOLDER_FIELD = 106
LOG_WAIT = 20  # seconds for the probe's log to appear once the stub has ended


def host_path(windows):
    """The host path of a Windows path of the prefix (Z: is the root, C: the
    prefix's drive_c)."""
    drive, rest = windows[:2].upper(), windows[2:].replace("\\", "/")
    if drive == "Z:":
        return rest
    return os.path.join(prefix_dir(), "drive_c") + rest


class ProbedRun(WineTestCase):
    """Self-extractors that run the probe; no tests of its own."""
    required_artifacts = (DRIVER, STUB, PROBE, "sfx")

    def build(self, *options, files=None):
        """A self-extractor holding the probe as setup.exe and a data file."""
        source = os.path.join(self.work, "input")
        shutil.copyfile(artifact(PROBE), os.path.join(write_files(
            source, files or {"data/readme.txt": b"hello\r\n"}), "setup.exe"))
        return build_sfx(os.path.join(self.work, self.unique_name()), source, *options)

    def start_logged(self, exe, *args, **variables):
        """Starts EXE with ARGS as written (through cmd, so quotes stay) and
        the probe's log in the work folder; returns the program."""
        self.probe_log = os.path.join(self.work, "probe.log")
        variables = dict(variables, RUNPROBE_LOG=windows_path(self.probe_log))
        return self.start(exe, *args, variables=variables)

    def probe_report(self):
        """The probe's {command, folder}; the stub may end before it writes."""
        deadline = time.time() + LOG_WAIT
        while time.time() < deadline:
            if os.path.exists(self.probe_log):
                with open(self.probe_log, encoding="latin-1") as f:
                    lines = f.read().splitlines()
                if len(lines) == 2:
                    return dict(line.split(": ", 1) for line in lines)
            time.sleep(0.2)
        self.fail("the program after extraction did not run")


class RunAfterExtraction(ProbedRun):

    def test_auto_runs_the_program_in_the_folder(self):
        out = os.path.join(self.work, "out")
        exe = self.build("--run", 'setup.exe /S "a b"')
        self.assertExits(self.start_logged(exe, "-auto", windows_path(out)), 0)
        report = self.probe_report()
        self.assertEqual(report["folder"].lower(), windows_path(out).lower())
        self.assertEqual(report["command"].lower(),
                         ('"%s\\setup.exe" /S "a b"' % windows_path(out)).lower())
        self.assertTrue(os.path.exists(os.path.join(out, "data", "readme.txt")))

    def test_wait_passes_the_exit_code_on(self):
        out = os.path.join(self.work, "out")
        exe = self.build("--run", "setup.exe", "--wait")
        self.assertExits(self.start_logged(exe, "-silent", windows_path(out)), PROBE_EXIT)
        self.assertEqual(self.probe_report()["folder"].lower(), windows_path(out).lower())

    def test_attended_runs_the_program_after_unzip(self):
        out = os.path.join(self.work, "out")
        program = self.start_logged(self.build("--run", "setup.exe"))
        self.assertTrue(self.driver("type", "*", FOLDER_FIELD, windows_path(out), **DIALOG).ok)
        self.assertTrue(self.driver("press", "*", IDOK, **DIALOG).ok)
        self.assertFalse(os.path.exists(self.probe_log), "started before the result showed")
        report = self.answer("OK")
        self.assertEqual(unescape(report["text"]), "2 file(s) unzipped successfully")
        self.assertExits(program, 0)  # the dialog made way for the program
        self.assertEqual(self.probe_report()["folder"].lower(), windows_path(out).lower())

    def test_temp_folder_is_new_and_removed(self):
        # Names that no ANSI code page holds whole reach the file system only
        # through the wide calls, on the way in and on the way out. The
        # probe is a console program that ends at once: its process still
        # held the folder for a moment after it had ended, and the folder
        # was left (every time) until the removal waited for that.
        utf8 = {"data/readme.txt": b"hello", "data/\u65e5\u672c/\u0416\u263a.txt": b"x"}
        for what, options, files in (("plain", (), None), ("utf-8 names", ("--utf8",), utf8),
                                     ("plain again", (), None), ("and again", (), None)):
            with self.subTest(what):
                shutil.rmtree(os.path.join(self.work, "input"), ignore_errors=True)
                exe = self.build("--run", "setup.exe", "--temp", *options, files=files)
                program = self.start_logged(exe, "-auto", "C:\\ignored")
                self.assertExits(program, PROBE_EXIT, timeout=60)
                folder = host_path(self.probe_report()["folder"])
                self.assertRegex(ntpath.basename(folder), "^OSX[0-9A-F]{8}$")
                self.assertFalse(os.path.exists(folder), "the temporary folder stays")
                self.assertTrue(os.path.isdir(os.path.dirname(folder)), "its parent went too")

    def test_temp_removal_follows_no_link(self):
        outside = write_files(os.path.join(self.work, "outside"),
                              {"keep.txt": b"keep", "deep/keep2.txt": b"keep"})
        go = os.path.join(self.work, "go")
        exe = self.build("--run", "setup.exe", "--temp")
        program = self.start_logged(exe, RUNPROBE_WAIT_FOR=windows_path(go))
        folder = host_path(self.probe_report()["folder"])  # the probe waits now
        links = [os.path.join("data", "folder-link"), os.path.join("data", "file-link")]
        os.symlink(outside, os.path.join(folder, links[0]))
        os.symlink(os.path.join(outside, "keep.txt"), os.path.join(folder, links[1]))
        open(go, "w").close()
        self.assertExits(program, PROBE_EXIT, timeout=60)
        self.assertEqual(sorted(os.listdir(outside)), ["deep", "keep.txt"])
        self.assertEqual(os.listdir(os.path.join(outside, "deep")), ["keep2.txt"])
        with open(os.path.join(outside, "keep.txt"), "rb") as f:
            self.assertEqual(f.read(), b"keep")
        # Wine can remove neither link without touching its target: they
        # hold the folder; everything else in it is gone.
        left = [os.path.relpath(os.path.join(d, n), folder)
                for d, ds, ns in os.walk(folder) for n in ds + ns]
        self.assertLessEqual(set(left), {"data"} | set(links))

    def test_a_program_that_cannot_start_is_named(self):
        out = os.path.join(self.work, "out")
        exe = self.build("--run", "data/readme.txt")  # no program: Windows cannot run it
        program = self.start_logged(exe, "-auto", windows_path(out))
        report = self.answer("OK")
        self.assertIn(("Could not start %s\\data\\readme.txt:" % windows_path(out)).lower(),
                      unescape(report["text"]).lower())
        self.assertEqual(report["icon"], "error")
        self.assertExits(program, 9)


class OnlyWhatThisRunMade(ProbedRun):
    """The self-extractor deletes and starts only what its own run made:
    --temp's clean-up takes the folder it made and nothing reached through
    its name since, and the program run is one this run wrote."""

    def temp_folder(self):
        """The probe's folder, the temporary one, on the host; the probe
        waits for the file `self.go` before it ends."""
        return host_path(self.probe_report()["folder"])

    def test_temp_ignores_a_folder_typed_into_the_dialog(self):
        users = write_files(os.path.join(self.work, "users"), {"mine.txt": b"mine"})
        exe = self.build("--run", "setup.exe", "--temp", "--password", "pw")
        program = self.start_logged(exe)
        password = {"window_class": "#32770", "has_control": 402}
        caption = "Ombrex Self-Extractor - Password"
        self.assertTrue(self.driver("press", caption, IDCANCEL, **password).ok)
        controls = self.driver("controls", "*", **DIALOG)
        self.assertFalse(controls.control(FOLDER_FIELD)["enabled"], "the folder can be typed")
        self.assertIsNone(controls.control(115), "Browse is there")
        self.assertTrue(self.driver("type", "*", FOLDER_FIELD, windows_path(users), **DIALOG).ok)
        self.assertTrue(self.driver("press", "*", IDOK, **DIALOG).ok)
        self.assertTrue(self.driver("type", caption, 402, "pw", **password).ok)
        self.assertTrue(self.driver("press", caption, IDOK, **password).ok)
        self.assertExits(program, PROBE_EXIT, timeout=60)
        folder = self.temp_folder()
        self.assertRegex(ntpath.basename(folder), "^OSX[0-9A-F]{8}$")
        self.assertFalse(os.path.exists(folder), "the temporary folder stays")
        self.assertEqual(os.listdir(users), ["mine.txt"])

    def test_temp_leaves_a_folder_swapped_for_a_link(self):
        outside = write_files(os.path.join(self.work, "outside"), {"keep.txt": b"keep"})
        go = os.path.join(self.work, "go")
        exe = self.build("--run", "setup.exe", "--temp")
        program = self.start_logged(exe, RUNPROBE_WAIT_FOR=windows_path(go))
        folder = self.temp_folder()  # the probe waits now
        moved = os.path.join(self.work, "moved")
        os.rename(folder, moved)
        os.symlink(outside, folder)
        open(go, "w").close()
        self.assertExits(program, PROBE_EXIT, timeout=60)
        self.assertEqual(os.listdir(outside), ["keep.txt"])
        self.assertTrue(os.path.exists(os.path.join(moved, "data", "readme.txt")))

    def test_temp_under_a_temp_folder_outside_the_code_page(self):
        # Wine takes TMP and TEMP from the prefix: the batch file sets them
        # from a variable of the Unix side, which holds the name in UTF-8.
        # The folder is made and the program started through the wide
        # calls, under the folder's own name: no short (8.3) form, which a
        # volume may not keep. The probe sees its folder in code page 1252.
        base = os.path.join(self.work, "t\u65e5\u672c")
        os.makedirs(base)
        os.environ["SFXTEST_TEMP"] = windows_path(base)
        try:
            exe = self.build("--run", "setup.exe", "--temp")
            program = self.start_logged(exe, TEMP="%SFXTEST_TEMP%", TMP="%SFXTEST_TEMP%")
        finally:
            del os.environ["SFXTEST_TEMP"]
        self.assertExits(program, PROBE_EXIT, timeout=60)
        folder = self.probe_report()["folder"]
        self.assertRegex(folder, r"\\t\?\?\\OSX[0-9A-F]{8}$")
        self.assertEqual(os.listdir(base), [], "the temporary folder stays")

    def test_a_kept_program_is_not_started(self):
        # Someone else's program that runs (the probe itself, which would
        # log its start) under the name the run command names.
        out = os.path.join(self.work, "out")
        os.makedirs(out)
        shutil.copyfile(artifact(PROBE), os.path.join(out, "setup.exe"))
        exe = self.build("--run", "setup.exe", "--wait", files={"data/readme.txt": b"new"})
        program = self.start_logged(exe, "-silent", windows_path(out))
        self.assertExits(program, 9)
        self.assertFalse(os.path.exists(self.probe_log), "the kept program ran")

    def test_an_edited_command_outside_the_archive_is_not_started(self):
        out = os.path.join(self.work, "out")
        os.makedirs(out)
        shutil.copyfile(artifact(PROBE), os.path.join(self.work, "ou.exe"))
        exe = self.build("--run", "setup.exe", "--wait")
        image = SfxImage(exe)
        image.set_run_command("..\\ou.exe")  # as long as "setup.exe"
        image.save()
        program = self.start_logged(exe, "-silent", windows_path(out))
        self.assertExits(program, 9)
        self.assertFalse(os.path.exists(self.probe_log), "the program outside ran")


class ExitCodes(WineTestCase):
    """Each failure ends with its own number, as `sfx extract` reports it."""
    required_artifacts = (DRIVER, STUB, "sfx")

    def build(self, *options):
        source = write_files(os.path.join(self.work, "input"),
                             {"a.txt": b"a" * 3000, "b.txt": b"b"})
        return build_sfx(os.path.join(self.work, self.unique_name()), source, *options)

    @staticmethod
    def damage_first_entry(exe):
        image = SfxImage(exe)
        local = image.data.find(b"PK\x03\x04")
        size, name_length, extra_length = struct.unpack_from("<I4xHH", image.data, local + 18)
        image.flip(local + 30 + name_length + extra_length + size // 2, 0x40)
        image.save()

    def test_damaged_file(self):
        exe = self.build()
        self.damage_first_entry(exe)
        program = self.start(exe, "-auto", windows_path(os.path.join(self.work, "out")))
        self.assertEqual(self.answer("OK")["icon"], "error")
        self.assertExits(program, 2)

    def test_wrong_password(self):
        program = self.start(self.build("--password", "right"), "-auto",
                             windows_path(os.path.join(self.work, "out")))
        caption = "Ombrex Self-Extractor - Password"
        for _ in range(3):  # a mistyped password is asked for again, twice
            self.assertTrue(self.driver("type", caption, 402, "wrong", window_class="#32770",
                                        has_control=402).ok)
            self.assertTrue(self.driver("press", caption, IDOK, window_class="#32770",
                                        has_control=402).ok)
            self.answer("OK")
        self.assertExits(program, 3)

    def test_cancel_at_the_overwrite_question(self):
        out = write_files(os.path.join(self.work, "out"), {"a.txt": b"old"})
        program = self.start(self.build(), "-auto", windows_path(out))
        # the overwrite question is a dialog of its own (its text is control 501)
        question = {"window_class": "#32770", "has_control": 501}
        self.assertTrue(self.driver("controls", "*", 10000, **question).ok)
        self.assertTrue(self.driver("press", "*", IDCANCEL, **question).ok)
        self.assertExits(program, 4)

    def test_a_kept_file_has_its_own_code(self):
        out = write_files(os.path.join(self.work, "out"), {"a.txt": b"old"})
        program = self.start(self.build(), "-silent", windows_path(out), variables={})
        self.assertExits(program, 10)
        with open(os.path.join(out, "a.txt"), "rb") as f:
            self.assertEqual(f.read(), b"old")
        self.assertTrue(os.path.exists(os.path.join(out, "b.txt")))

    def test_close_without_unzip(self):
        program = self.start(self.build())
        self.assertTrue(self.driver("press", "*", IDCANCEL, **DIALOG).ok)
        self.assertExits(program, 4)


class SilentAndCommandLine(WineTestCase):
    """-silent shows nothing, whatever happens; switch words end at a blank
    or a quote; a folder argument with quotes is refused."""
    required_artifacts = (DRIVER, STUB, "sfx")

    def build(self, *options, prefix=""):
        source = write_files(os.path.join(self.work, "input"), {"a.txt": b"a"})
        return build_sfx(os.path.join(self.work, prefix + self.unique_name()), source, *options)

    def assertNoWindowAndExits(self, program, code):
        seen = self.driver("wait-window", "*", 3000)
        self.assertFalse(seen.ok, "a window showed: " + seen.text)
        self.assertExits(program, code)

    def test_silent_shows_no_window(self):
        question = ("--startup-text", "Go on?", "--ask", "yes-no")
        cases = [
            ("success, the question counts as Yes", question, None, 0, True),
            ("damaged file", (), "damage", 2, False),
            ("encrypted, no password to give", ("--password", "pw"), None, 3, False),
            ("folder with a quote", (), "quote", 1, False),
        ]
        for name, options, change, code, extracted in cases:
            with self.subTest(name):
                out = os.path.join(self.work, "out-" + str(code))
                # a program of its own per case, never one rebuilt over the file
                # the case before ran (once, cmd could not find it there)
                exe = self.build(*options, prefix="c%d-" % code)
                if change == "damage":
                    ExitCodes.damage_first_entry(exe)
                folder = windows_path(out) + ('"x' if change == "quote" else "")
                self.assertNoWindowAndExits(self.start(exe, "-silent", folder, variables={}),
                                            code)
                self.assertEqual(os.path.exists(os.path.join(out, "a.txt")), extracted)

    def test_quoted_folder_argument_is_refused(self):
        out = os.path.join(self.work, "out")
        program = self.start(self.build(), "-auto", '"%s"x"' % windows_path(out), variables={})
        report = self.answer("OK")
        self.assertIn("unsupported", unescape(report["text"]))
        self.assertExits(program, 1)
        self.assertFalse(os.path.exists(out))

    def test_quote_ends_the_switch_word(self):
        out = os.path.join(self.work, "out")
        program = self.start(self.build(), '-auto"%s"' % windows_path(out), variables={})
        self.assertExits(program, 0)
        self.assertTrue(os.path.exists(os.path.join(out, "a.txt")))

    def test_automatic_is_no_switch(self):
        """A word that is no switch is refused by name, with the usage,
        instead of being passed over (exit 1); nothing is unzipped."""
        program = self.start(self.build(), "-AUTOMATIC", "C:\\x", variables={})
        report = self.answer("OK")
        self.assertTrue(unescape(report["text"]).startswith(
            "-AUTOMATIC is not a switch of this program.\n\nUsage:"), report["text"])
        self.assertExits(program, 1)

    def test_info_inside_a_folder_name_is_no_switch(self):
        out = os.path.join(self.work, "b-infozip-9")
        program = self.start(self.build("--info", "notes"), "-auto", windows_path(out))
        self.assertExits(program, 0)
        self.assertTrue(os.path.exists(os.path.join(out, "a.txt")))
