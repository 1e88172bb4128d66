"""test_span.py -- spanned sets end to end with the x86_64 twin under Wine.

`sfx build --span` writes the disk folders (each with its files and its
.windows-label); the program is started from drive A: holding disk 1, and
each disk it asks for is put into the drive under the running program with
the driver's insert-disk verb, the prompt then answered as a user would.
Every result is compared file by file with the source folder.
"""

import filecmp
import os
import random
import shutil
import unittest

from sfximage import build_sfx, write_files
from winelib import DRIVER, STUB, WineTestCase, change_disk, unescape, windows_path

SPAN_SIZE = "60K"  # with either stub (42 to 55 KiB before the archive) and TREE: three disks
DISK_COUNT = 3


def insert_text(number):
    return "Please insert disk %d in drive A:." % number


MISSING_TEXT_START = "The disk in the drive appears to be"


def missing_text(number):
    return (MISSING_TEXT_START + "\nmissing or has an incorrect label.\n"
            "Insert disk number %d." % number)


def make_tree(folder):
    """Noise that stays stored-sized, text that deflates, a nested folder."""
    rng = random.Random(24)
    noise = lambda n: bytes(rng.getrandbits(8) for _ in range(n))  # noqa: E731
    return write_files(folder, {
        "first.bin": noise(30000),
        "docs/readme.txt": b"one disk after the other\r\n" * 800,
        "docs/deeper/middle.bin": noise(30000),
        "last.bin": noise(35000),
    })


def same_tree(a, b):
    compare = filecmp.dircmp(a, b)
    if compare.left_only or compare.right_only or compare.funny_files:
        return False
    _, mismatch, errors = filecmp.cmpfiles(a, b, compare.common_files, shallow=False)
    if mismatch or errors:
        return False
    return all(same_tree(os.path.join(a, d), os.path.join(b, d)) for d in compare.common_dirs)


class SpannedSet(WineTestCase):
    required_artifacts = (DRIVER, STUB, "sfx")

    def setUp(self):
        super().setUp()
        self.source = make_tree(os.path.join(self.work, "source"))
        self.out = os.path.join(self.work, "out")
        self.addCleanup(change_disk, "a", None)

    def build_set(self, *options):
        """Writes the set below the work folder; returns the program's name and
        the disk folders in order."""
        folder = os.path.join(self.work, "set")
        name = self.unique_name()
        os.makedirs(folder)
        build_sfx(os.path.join(folder, name), self.source, "--span", SPAN_SIZE, *options)
        disks = [os.path.join(folder, "disk%d" % n) for n in range(1, DISK_COUNT + 1)]
        self.assertEqual(sorted(n for n in os.listdir(folder) if n.startswith("disk")),
                         [os.path.basename(d) for d in disks])
        # The self-extractor asks for the .EXE by this name in capitals.
        return os.path.splitext(name)[0] + ".EXE", disks

    def insert(self, disk):
        report = change_disk("a", disk)
        self.assertTrue(report.ok, report.text)

    def start_from_drive_a(self, name, disks):
        """Disk 1 into A:, the program started as A:\\NAME, unattended."""
        self.insert(disks[0])
        return self.start(os.path.join(disks[0], name), "-auto", windows_path(self.out),
                          windows_name="A:\\" + name)

    def expect_box(self, text):
        """Waits for a disk prompt with TEXT, owned by the main dialog; entry 4
        (no disk of the set) carries Abort/Retry/Ignore and a question mark."""
        missing = text.startswith(MISSING_TEXT_START)
        report = self.box()
        self.assertBox(report, text, icon="question" if missing else "none",
                       buttons=("Abort", "Retry", "Ignore") if missing else ("OK", "Cancel"),
                       owner=None)
        self.assertNotEqual(int(report["owner"], 16), 0)
        return report

    def answer_prompts(self, steps):
        """Each step: the prompt expected, the disk then put into the drive
        (its number, 0 to empty the drive, None to leave it), the button."""
        for text, disk, button in steps:
            self.expect_box(text)
            if disk is not None:
                self.insert(self.disks[disk - 1] if disk else None)
            self.answer(button)

    def run_set(self, steps, *options):
        """Builds the set, runs it from drive A: with STEPS; returns the program."""
        name, self.disks = self.build_set(*options)
        program = self.start_from_drive_a(name, self.disks)
        self.answer_prompts(steps)
        return program

    def assertExtractedWhole(self, program):
        self.assertExits(program, 0, timeout=60)
        self.assertTrue(same_tree(self.out, self.source), "the set extracted differently")

    def test_three_disks_with_two_prompts(self):
        for options in ((), ("--span-exe",)):
            with self.subTest(options=options):
                shutil.rmtree(os.path.join(self.work, "set"), ignore_errors=True)
                shutil.rmtree(self.out, ignore_errors=True)
                program = self.run_set([(insert_text(2), 2, "OK"), (insert_text(3), 3, "OK")],
                                       *options)
                self.assertExtractedWhole(program)

    def test_wrong_disk_then_right_disk(self):
        program = self.run_set([
            (insert_text(2), 3, "OK"),
            (insert_text(2), 2, "OK"),  # disk 3 is of the set, but not the one asked for
            (insert_text(3), 3, "OK"),
        ])
        self.assertExtractedWhole(program)

    def test_empty_drive_then_retry(self):
        program = self.run_set([
            (insert_text(2), 0, "OK"),
            (missing_text(2), 2, "Retry"),
            (insert_text(3), 3, "OK"),
        ])
        self.assertExtractedWhole(program)

    def test_abort_ends_the_run(self):
        program = self.run_set([(insert_text(2), 0, "OK"), (missing_text(2), None, "Abort")])
        # No further box: the dialog ends, keeping what came from disk 1.
        self.assertExits(program, 4)
        self.assertTrue(os.listdir(self.out))
        self.assertFalse(os.path.exists(os.path.join(self.out, "last.bin")))

    def test_copy_on_another_drive_takes_each_disk_with_ignore(self):
        """Disk 1's files copied into a folder on Z:, whose label is none of
        the set's: every request shows the missing-disk prompt, and Ignore
        opens the file of the same name there, into which the user has
        copied the next disk's piece."""
        name, disks = self.build_set()
        copy = os.path.join(self.work, "copy")
        shutil.copytree(disks[0], copy)
        piece = os.path.splitext(name)[0] + ".ZIP"
        program = self.start(os.path.join(copy, name), "-auto", windows_path(self.out))
        # Disk 1 twice at start-up (the program and its settings), once for the run.
        for _ in range(3):
            report = self.box()
            self.assertEqual(unescape(report["text"]), missing_text(1))
            self.assertEqual(report.button_texts(), ["Abort", "Retry", "Ignore"])
            self.answer("Ignore")
        for number in (2, 3):
            self.expect_box(missing_text(number))
            shutil.copyfile(os.path.join(disks[number - 1], piece), os.path.join(copy, piece))
            self.answer("Ignore")
        self.assertExtractedWhole(program)


if __name__ == "__main__":
    unittest.main()
