"""test_memory.py -- `sfx build` keeps its memory bounded whatever the size
of its input: a 100 MiB file and two dozen files of 4 MiB, from a folder and
from a ZIP file of them, are built by the optimised tool (the sanitisers'
shadow memory would swamp the figure) with two compressing threads, as one
file and spread over 1.44 MB disks (--span, some seventy of them), and the
peak resident set must stay under 64 MiB; before the build was streamed it
was the size of the archive, and a spanned set's twice that.

Usage: test_memory.py SFX STUB (exit 77, skipped, when SFX is missing)
"""
import os
import resource
import subprocess
import sys
import tempfile
import unittest
import zipfile

PEAK_MAX = 64 << 20
LARGE = 100 << 20
SMALL_COUNT, SMALL = 24, 4 << 20
SPAN = "1.44M"
DISKS_MIN = SMALL_COUNT * SMALL // 1457664  # the random files alone fill these


def peak_of_child(command):
    """Runs COMMAND alone in a child; returns its peak RSS in bytes."""
    script = ("import resource, subprocess, sys\n"
              "subprocess.run(sys.argv[1:], check=True)\n"
              "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n")
    done = subprocess.run([sys.executable, "-c", script] + command, capture_output=True,
                          text=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError(done.stderr)
    return int(done.stdout.split()[-1]) * 1024  # KiB on Linux


class BoundedMemory(unittest.TestCase):
    sfx = stub = None

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="sfx-memory-")
        cls.tree = os.path.join(cls.work.name, "tree")
        os.makedirs(cls.tree)
        with open(os.path.join(cls.tree, "large.img"), "wb") as f:
            f.truncate(LARGE)  # sparse: read as zeros, cheap to make and to deflate
        for i in range(SMALL_COUNT):
            with open(os.path.join(cls.tree, "small%02d.bin" % i), "wb") as f:
                f.write(os.urandom(SMALL))
        cls.zip = os.path.join(cls.work.name, "tree.zip")
        with zipfile.ZipFile(cls.zip, "w", zipfile.ZIP_STORED) as z:
            for name in sorted(os.listdir(cls.tree)):
                z.write(os.path.join(cls.tree, name), name)

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def build(self, source, output, *options):
        """Peak RSS of one build of SOURCE."""
        return peak_of_child([self.sfx, "build", "-q", "--stub", self.stub, "--level", "1",
                              "--jobs", "2", "-o", output, source, *options])

    def test_peak_under_bound(self):
        output = os.path.join(self.work.name, "out.exe")
        for what, source in (("folder", self.tree), ("zip file", self.zip)):
            with self.subTest(what):
                peak = self.build(source, output)
                self.assertLess(peak, PEAK_MAX, "%s: peak RSS %.1f MiB" % (what, peak / 2**20))
                self.assertGreater(os.path.getsize(output), SMALL_COUNT * SMALL)
                subprocess.run([self.sfx, "test", output], check=True,
                               stdout=subprocess.DEVNULL, timeout=60)

    def test_spanned_peak_under_bound(self):
        for what, source in (("folder", self.tree), ("zip file", self.zip)):
            with self.subTest(what):
                folder = tempfile.mkdtemp(dir=self.work.name)
                peak = self.build(source, os.path.join(folder, "SETUP.EXE"), "--span", SPAN)
                self.assertLess(peak, PEAK_MAX, "%s --span %s: peak RSS %.1f MiB"
                                % (what, SPAN, peak / 2**20))
                disks = sorted(os.listdir(folder), key=lambda name: int(name[4:]))
                self.assertGreater(len(disks), DISKS_MIN)
                subprocess.run([self.sfx, "test", "--disks",
                                ",".join(os.path.join(folder, d) for d in disks)],
                               check=True, stdout=subprocess.DEVNULL, timeout=60)

if __name__ == "__main__":
    if len(sys.argv) != 3 or not os.path.isfile(sys.argv[1]):
        print("skipped: no optimised sfx tool at %s" % sys.argv[1:])
        sys.exit(77)
    BoundedMemory.sfx, BoundedMemory.stub = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
