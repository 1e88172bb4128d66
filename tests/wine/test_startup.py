"""test_startup.py -- the start-up of a self-extractor under Wine: the -info
switch, the self-checks and their boxes, the start-up message and its
answers, and the caption rules. Every case checks the box's exact text, its
icon, buttons, caption and owner, and the exit code the program then ends with.

The main dialog appears when start-up goes through; it has no caption of its
own yet when it first shows, so it is found by class and by its folder field.
"""

import os
import unittest

from sfximage import DOS_STUB_BYTE, SfxImage, build_sfx, write_files
from winelib import DRIVER, IDOK, PRODUCT_CAPTION, STUB, WineTestCase, unescape

HEADER_CORRUPT = ("Ombrex Self-Extractor header corrupt.  Possible cause:  bad disk or file "
                  "transfer error")
INCOMPLETE = "This is an incomplete self-extractor;\nplease re-create the file and try again."
DAMAGED = ("Zip file is damaged, truncated, or has been changed since it was created.   "
           "If you downloaded this file, try downloading again.")
INFO = "Options of this self-extractor:\nnone at all."
FOLDER_FIELD = 106  # the main dialog's edit control
IDCLOSE_BUTTON = 2


class StartupCase(WineTestCase):
    required_artifacts = (DRIVER, STUB, "sfx")

    def build(self, *options, folder=None):
        """A self-extractor of one small file, built with OPTIONS, under a
        name unique to this test (in FOLDER below the work folder if given)."""
        source = write_files(os.path.join(self.work, "input"), {"readme.txt": b"hello\r\n"})
        target = os.path.join(self.work, folder or "", self.unique_name())
        os.makedirs(os.path.dirname(target), exist_ok=True)
        return build_sfx(target, source, *options)

    def run_sfx(self, exe, *args, via_cmd=False):
        return self.start(exe, *args, via_cmd=via_cmd)

    def expect_box_then_exit(self, program, text, icon="none", buttons=("OK",),
                             caption=PRODUCT_CAPTION, press="OK", code=0):
        report = self.answer(press, caption=caption)
        self.assertBox(report, text, icon=icon, buttons=buttons, caption=caption, owner=0)
        self.assertExits(program, code)

    def expect_main_dialog_then_close(self, program):
        """The dialog, closed before any run: the user's cancel (4)."""
        report = self.driver("press", "*", IDCLOSE_BUTTON, window_class="#32770",
                             has_control=FOLDER_FIELD)
        self.assertTrue(report.ok, "main dialog did not appear: " + report.text)
        self.assertExits(program, 4)


class InfoSwitch(StartupCase):
    """"-info" as a word of its own, in any case and with - or /, shows the
    info text with OK only; "-info" inside a longer word goes on to the main
    dialog, and -inf is refused as no switch."""

    SHOWS_INFO = [
        ("quoted name, blank, -info", ["-info"], False),
        ("unquoted name", ["-info"], True),
        ("after another word", ["hello", "-info"], False),
        ("upper case", ["-INFO"], False),
        ("slash", ["/info"], False),
    ]
    NO_INFO = [["x-infoy"]]

    def test_info_box(self):
        exe = self.build("--info", INFO)
        for label, args, via_cmd in self.SHOWS_INFO:
            with self.subTest(label):
                program = self.run_sfx(exe, *args, via_cmd=via_cmd)
                self.expect_box_then_exit(program, INFO)

    def test_no_info_box(self):
        exe = self.build("--info", INFO)
        for args in self.NO_INFO:
            with self.subTest(args=args):
                self.expect_main_dialog_then_close(self.run_sfx(exe, *args))

    def test_a_shorter_word_is_refused(self):
        program = self.run_sfx(self.build("--info", INFO), "-inf")
        report = self.answer("OK")
        self.assertTrue(unescape(report["text"]).startswith(
            "-inf is not a switch of this program.\n\nUsage: SETUP [switches] [folder]"))
        self.assertEqual(report["icon"], "error")
        self.assertExits(program, 1)

    def test_empty_info_gives_empty_box(self):
        program = self.run_sfx(self.build(), "-info")
        self.expect_box_then_exit(program, "")

    def test_info_caption_follows_title(self):
        """--title is the caption of every box, the -info box too (files
        built before that flag keep the product caption)."""
        program = self.run_sfx(self.build("--info", INFO, "--title", "My Setup"), "-info")
        self.expect_box_then_exit(program, INFO, caption="My Setup")


class SelfChecks(StartupCase):
    """A damaged stub, an incomplete file, a changed entry point and a
    damaged end record each end the program after one error box."""

    def damaged(self, *options, change):
        """Builds with OPTIONS, applies CHANGE(image) and saves the file."""
        exe = self.build(*options)
        image = SfxImage(exe)
        change(image)
        image.save()
        return exe

    def test_damaged_stub_is_header_corrupt(self):
        cases = [
            ("DOS stub byte", ["--no-signable"], lambda im: im.flip(DOS_STUB_BYTE), []),
            ("DOS stub byte, -info", ["--no-signable"], lambda im: im.flip(DOS_STUB_BYTE),
             ["-info"]),
            ("strings byte", ["--crc-from-sections", "--info", INFO],
             lambda im: im.flip(im.field("stringsStart")), []),
        ]
        for label, options, change, args in cases:
            with self.subTest(label):
                exe = self.damaged(*options, change=change)
                self.expect_box_then_exit(self.run_sfx(exe, *args), HEADER_CORRUPT, icon="error",
                                          code=2)

    def test_headers_outside_check_with_crc_from_sections(self):
        for options in (["--crc-from-sections"], []):  # signable, the default
            with self.subTest(options=options):
                exe = self.damaged(*options, change=lambda im: im.flip(DOS_STUB_BYTE))
                self.expect_main_dialog_then_close(self.run_sfx(exe))

    def test_no_self_check_ignores_damage(self):
        exe = self.damaged("--no-self-check", change=lambda im: im.flip(DOS_STUB_BYTE))
        self.expect_main_dialog_then_close(self.run_sfx(exe))

    def test_incomplete_self_extractor(self):
        def incomplete(image):
            image.set_field("completeMark", 0)
            image.reforge_crc()

        exe = self.damaged("--info", INFO, change=incomplete)
        self.expect_box_then_exit(self.run_sfx(exe), INCOMPLETE, icon="error", code=7)
        # "-info" is answered before the completeness test.
        self.expect_box_then_exit(self.run_sfx(exe, "-info"), INFO)

    def test_changed_entry_point(self):
        # The loader must still start the real entry, so the record's copy
        # is what changes; the comparison sees the same mismatch.
        def moved(image):
            image.set_field("entryPoint", image.pe_entry_point() + 0x10)
            image.reforge_crc()

        for label, options in [("re-forged CRC", []), ("no self-check", ["--no-self-check"])]:
            with self.subTest(label):
                exe = self.damaged(*options, change=moved)
                self.expect_box_then_exit(self.run_sfx(exe), DAMAGED, icon="error", code=2)

    def test_damaged_end_record(self):
        def beyond_end(image):
            image.set_field("endRecordOffset", len(image.data) + 0x1000)
            image.reforge_crc()

        cases = [
            ("signature changed", lambda im: im.flip(im.field("endRecordOffset") + 3)),
            ("offset past the end", beyond_end),
        ]
        for label, change in cases:
            with self.subTest(label):
                exe = self.damaged("--no-self-check", change=change)
                self.expect_box_then_exit(self.run_sfx(exe), DAMAGED, icon="error", code=2)


class StartupMessage(StartupCase):
    """The start-up message: OK only, Yes/No or OK/Cancel, no icon; No and
    Cancel end the program, the other answers go on to the main dialog."""

    TEXT = "Welcome.\nThis installs the demo files."

    # options, buttons shown, answer, whether the main dialog follows
    CASES = [
        ([], ["OK"], "OK", True),
        (["--ask", "yes-no"], ["Yes", "No"], "Yes", True),
        (["--ask", "yes-no"], ["Yes", "No"], "No", False),
        (["--ask", "ok-cancel"], ["OK", "Cancel"], "OK", True),
        (["--ask", "ok-cancel"], ["OK", "Cancel"], "Cancel", False),
    ]

    def test_answers(self):
        for options, buttons, answer, goes_on in self.CASES:
            with self.subTest(options=options, answer=answer):
                program = self.run_sfx(self.build("--startup-text", self.TEXT, *options))
                report = self.answer(answer)
                self.assertBox(report, self.TEXT, buttons=buttons, owner=0)
                if goes_on:
                    self.expect_main_dialog_then_close(program)
                else:
                    self.assertExits(program, 4)

    def test_caption_is_the_title_when_given(self):
        exe = self.build("--startup-text", self.TEXT, "--title", "My Setup")
        self.expect_main_dialog_after_box(exe, "My Setup")

    def test_caption_is_the_product_without_title(self):
        self.expect_main_dialog_after_box(self.build("--startup-text", self.TEXT),
                                          PRODUCT_CAPTION)

    def expect_main_dialog_after_box(self, exe, caption):
        program = self.run_sfx(exe)
        report = self.answer(IDOK, caption=caption)
        self.assertBox(report, self.TEXT, caption=caption)
        self.expect_main_dialog_then_close(program)


class BuilderAgreement(StartupCase):
    """The tests' own CRC rule gives the builder's value, so that re-forged
    files fail only the check a test is about."""

    def test_reforged_crc_equals_builders(self):
        for options in (["--no-signable"], []):
            with self.subTest(options=options):
                image = SfxImage(self.build(*options))
                built = image.field("stubCrc")
                image.reforge_crc()
                self.assertEqual(image.field("stubCrc"), built)


if __name__ == "__main__":
    unittest.main()
