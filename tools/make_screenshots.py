#!/usr/bin/env python3
"""make_screenshots.py -- the README's pictures of a self-extractor at work.

Runs the x86_64 twin stub under Wine (Xvfb, inside Wine's virtual desktop,
so that title bars are drawn) and saves four PNGs into the folder given:
the main dialog, the password dialog, the meter in the middle of a run and
the overwrite question. Each picture is the screen cut to the windows it
shows, with a margin. The meter's run is held still at half-way (its window
thread is suspended for the moment of the picture), so that the fill edge
crosses the progress text.

Usage: make_screenshots.py OUTPUT_FOLDER   (after `make win64 release`)
"""

import os
import shutil
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "wine"))
os.environ.setdefault("SFX_OUT_DIR", os.path.join(ROOT, "out"))
os.environ.setdefault("SFX_WINE_DIR", os.path.join(ROOT, "build", "screenshots-wine"))

import winelib  # noqa: E402
from sfximage import build_sfx, write_files  # noqa: E402

DIALOG = {"window_class": "#32770", "has_control": 106}
DEMO_FOLDER = "Ombrex Demo"  # on drive C: of the prefix
PASSWORD_DIALOG = {"window_class": "#32770", "has_control": 402}
MARGIN = 12  # pixels of desktop around the windows
MTR_GETPOS = 0x403
METER = 201
HALF_WAY = 50


class Shooter:
    def __init__(self, output):
        self.output = output
        self.work = os.path.join(winelib.wine_dir(), "work", "screenshots")
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.program = None

    def driver(self, *args, **options):
        report = winelib.run_driver(*args, exe=self.program.name, **options)
        if not report.ok:
            raise RuntimeError("uidriver %s: %s" % (args[0], report.text))
        return report

    def rect(self, caption, **window):
        left, top, right, bottom = map(int, self.driver("rect", caption, **window)["rect"].split())
        return left, top, right, bottom

    def shoot(self, name, rects):
        """Saves the screen cut to the union of RECTS as NAME.png."""
        left = min(r[0] for r in rects) - MARGIN
        top = min(r[1] for r in rects) - MARGIN
        right = max(r[2] for r in rects) + MARGIN
        bottom = max(r[3] for r in rects) + MARGIN
        whole = winelib.screenshot(name)
        if not whole:
            raise RuntimeError("no screenshot (is ImageMagick installed?)")
        target = os.path.join(self.output, name + ".png")
        subprocess.run(["convert", whole, "-crop", "%dx%d+%d+%d" % (right - left, bottom - top,
                                                                     max(left, 0), max(top, 0)),
                        "+repage", "-strip", target], check=True)
        print("wrote", target)

    def demo_folder(self):
        """C:\\Ombrex Demo, emptied; returns its host path."""
        folder = os.path.join(winelib.prefix_dir(), "drive_c", DEMO_FOLDER)
        shutil.rmtree(folder, ignore_errors=True)
        return folder

    def start(self, files, *options, name):
        source = write_files(os.path.join(self.work, name + "-input"), files)
        exe = build_sfx(os.path.join(self.work, name + ".exe"), source, *options)
        self.program = winelib.Program(exe)
        self.driver("wait-window", "*", **DIALOG)
        return exe

    def finish(self):
        self.program.kill()

    def main_dialog(self):
        examples = {os.path.relpath(os.path.join(folder, n), os.path.join(ROOT, "examples")):
                    open(os.path.join(folder, n), "rb").read()
                    for folder, _, names in os.walk(os.path.join(ROOT, "examples"))
                    for n in names}
        self.start(examples, "--default-folder", "C:\\" + DEMO_FOLDER, name="setup")
        self.shoot("main-dialog", [self.rect("*", **DIALOG)])
        self.finish()

    def password_dialog(self):
        self.start({"secret.txt": b"hidden\r\n"}, "--password", "open sesame",
                   "--default-folder", "C:\\" + DEMO_FOLDER, name="protected")
        self.driver("press", "*", winelib.IDOK, **DIALOG)
        self.driver("wait-window", "*", **PASSWORD_DIALOG)
        self.shoot("password-dialog", [self.rect("*", **DIALOG), self.rect("*", **PASSWORD_DIALOG)])
        self.finish()

    def meter(self):
        self.demo_folder()
        files = {"data/archive-%d.bin" % i: os.urandom(8 << 20) for i in range(4)}
        self.start(files, "--default-folder", "C:\\" + DEMO_FOLDER, name="bigsetup")
        self.driver("press", "*", winelib.IDOK, **DIALOG)
        held = self.driver("hold", "*", METER, MTR_GETPOS, HALF_WAY, 30000, **DIALOG)
        try:
            self.shoot("meter", [self.rect("*", **DIALOG)])
        finally:
            winelib.run_driver("release", held["thread"])
        self.finish()

    def overwrite_question(self):
        write_files(self.demo_folder(), {"readme.txt": b"an older copy\r\n"})
        self.start({"readme.txt": b"the new copy\r\n"}, "--default-folder",
                   "C:\\" + DEMO_FOLDER, name="update")
        self.driver("press", "*", winelib.IDOK, **DIALOG)
        self.driver("box", winelib.PRODUCT_CAPTION)
        box = self.rect(winelib.PRODUCT_CAPTION, window_class="#32770", has_control=0xFFFF)
        self.shoot("overwrite-question", [self.rect("*", **DIALOG), box])
        self.finish()


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    output = os.path.abspath(sys.argv[1])
    os.makedirs(output, exist_ok=True)
    missing = winelib.missing_tools() + [t for t in ("convert", "import") if not shutil.which(t)]
    if missing:
        print("not installed: " + ", ".join(missing), file=sys.stderr)
        return 1
    winelib.setup()
    try:
        shooter = Shooter(output)
        for take in (shooter.main_dialog, shooter.password_dialog, shooter.meter,
                     shooter.overwrite_question):
            take()
    finally:
        winelib.cleanup()
    return 0


if __name__ == "__main__":
    sys.exit(main())
