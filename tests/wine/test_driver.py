"""test_driver.py -- the UI driver checked against plain MessageBoxA boxes
(out/boxprobe.exe shows one box and exits with the id of the button pressed)."""

import os
import subprocess
import unittest

from sfximage import build_sfx, write_files

from winelib import (DRIVER, IDCANCEL, IDNO, IDOK, IDYES, STUB, WineTestCase, artifact, change_disk,
                     environment, insert_disk, restart_server, unescape, unmap_drive,
                     windows_path)

MB_OK, MB_OKCANCEL, MB_YESNO = 0x0, 0x1, 0x4
MB_ICONHAND, MB_ICONQUESTION, MB_ICONEXCLAMATION, MB_ICONASTERISK = 0x10, 0x20, 0x30, 0x40

# type, expected icon, expected buttons, button to press, expected exit code
BOX_CASES = [
    (MB_OK, "none", ["OK"], "OK", IDOK),
    (MB_OK | MB_ICONHAND, "error", ["OK"], "1", IDOK),
    (MB_YESNO | MB_ICONEXCLAMATION, "warning", ["Yes", "No"], "No", IDNO),
    (MB_OKCANCEL | MB_ICONASTERISK, "info", ["OK", "Cancel"], "Cancel", IDCANCEL),
    (MB_YESNO | MB_ICONQUESTION, "question", ["Yes", "No"], "6", IDYES),
]


class DriverReadsMessageBoxes(WineTestCase):
    required_artifacts = ("uidriver.exe", "boxprobe.exe")

    def test_box_text_icon_buttons_and_press(self):
        for box_type, icon, buttons, press, code in BOX_CASES:
            with self.subTest(box_type=hex(box_type)):
                probe = self.start(self.copy_program(artifact("boxprobe.exe")), "Probe caption",
                                   "first line\\nsecond line", hex(box_type))
                report = self.answer(press, caption="Probe caption")
                self.assertBox(report, "first line\nsecond line", icon=icon, buttons=buttons,
                               caption="Probe caption")
                self.assertExits(probe, code)

    def test_other_programs_windows_are_not_seen(self):
        probe = self.start(self.copy_program(artifact("boxprobe.exe")), "Probe", "x", "0")
        self.box(caption="Probe")
        self.assertEqual(self.driver("box", "Probe", 300, exe="nosuch.exe").code, 2)
        self.answer("OK", caption="Probe")
        self.assertExits(probe, IDOK)

    def test_missing_window_times_out(self):
        self.assertEqual(self.driver("wait-window", "No such window", 200).code, 2)

    def test_controls_lists_the_box_items(self):
        probe = self.start(self.copy_program(artifact("boxprobe.exe")), "Probe", "hello", "1")
        report = self.driver("controls", "Probe")
        self.assertTrue(report.ok, report.text)
        self.assertEqual(report.control(0xFFFF)["text"], "hello")
        self.assertEqual(report.control(IDCANCEL)["text"], "Cancel")
        self.assertTrue(report.control(IDOK)["enabled"])
        self.driver("press", "Probe", "Cancel")
        self.assertExits(probe, IDCANCEL)


class HarnessCommandLines(WineTestCase):
    """The two ways the harness starts a program give the command lines that
    the start-up tests rely on."""

    required_artifacts = ("uidriver.exe", "boxprobe.exe")

    def command_line_of(self, via_cmd):
        exe = self.copy_program(artifact("boxprobe.exe"))
        probe = self.start(exe, "--command-line", "-info", via_cmd=via_cmd)
        report = self.answer("OK", caption="Command line")
        self.assertExits(probe, IDOK)
        return unescape(report["text"]), windows_path(exe)

    def test_program_name_quoted(self):
        line, name = self.command_line_of(via_cmd=False)
        self.assertEqual(line, '"%s" --command-line -info' % name)

    def test_program_name_unquoted_through_cmd(self):
        line, name = self.command_line_of(via_cmd=True)
        self.assertEqual(line, "%s --command-line -info" % name)


class HarnessDrives(WineTestCase):
    """A drive letter shows the inserted disk's files and volume label."""

    def test_disk_label_after_server_restart(self):
        self.addCleanup(unmap_drive, "r")
        for number in (1, 2):
            with self.subTest(disk=number):
                # Labels of this run's own, so that no earlier run's cached one passes.
                label = "PKBACK# %03d" % ((os.getpid() + number) % 1000)
                insert_disk("r", {"PART%d.ZIP" % number: b"x"}, label=label)
                restart_server()
                self.assertIn("is " + label, self.cmd_output("vol", "r:"))
                self.assertEqual(self.cmd_output("dir", "/b", "r:\\").split(),
                                 ["PART%d.ZIP" % number])

    def test_disk_change_seen_at_once(self):
        """The driver's insert-disk verb changes the disk without a server
        restart, and back again; "-" empties the drive."""
        self.addCleanup(change_disk, "a", None)
        disks = {}
        for number in (1, 2):
            disks[number] = write_files(os.path.join(self.work, "disk%d" % number),
                                        {"PART%d.ZIP" % number: b"x",
                                         ".windows-label": b"PKBACK# %03d" % number})
        for number in (1, 2, 1):
            with self.subTest(disk=number):
                report = change_disk("a", disks[number])
                self.assertTrue(report.ok, report.text)
                self.assertIn("is PKBACK# %03d" % number, self.cmd_output("vol", "a:"))
                self.assertEqual(self.cmd_output("dir", "/b", "a:\\").split(),
                                 ["PART%d.ZIP" % number])
        self.assertTrue(change_disk("a", None).ok)
        self.assertNotIn("PKBACK#", self.cmd_output("vol", "a:"))

    def cmd_output(self, *command):
        done = subprocess.run(["wine", "cmd", "/c"] + list(command), env=environment(),
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=30)
        return done.stdout.decode("latin-1")


class DriverWorksDialogs(WineTestCase):
    """`type`, `controls` and `wait-gone` on a real dialog: the main dialog of
    a self-extractor."""

    required_artifacts = (DRIVER, STUB, "sfx")
    FOLDER_FIELD = 106

    def test_type_then_close(self):
        source = write_files(os.path.join(self.work, "input"), {"a.txt": b"a"})
        exe = build_sfx(os.path.join(self.work, self.unique_name()), source)
        program = self.start(exe)
        dialog = {"window_class": "#32770", "has_control": self.FOLDER_FIELD}
        typed = self.driver("type", "*", self.FOLDER_FIELD, "C:\\Some folder", **dialog)
        self.assertTrue(typed.ok, typed.text)
        report = self.driver("controls", "*", **dialog)
        self.assertEqual(report.control(self.FOLDER_FIELD)["text"], "C:\\Some folder")
        self.assertTrue(self.driver("press", "*", "Close", **dialog).ok)
        self.assertTrue(self.driver("wait-gone", "*", 5000, **dialog).ok)
        self.assertExits(program, 4)  # closed before any run


if __name__ == "__main__":
    unittest.main()
