"""test_memory.py -- `sfx build` keeps its memory bounded whatever the size
of its input: a 100 MiB file and two dozen files of 4 MiB, from a folder and
from a ZIP file of them, are built by the optimised tool (the sanitisers'
shadow memory would swamp the figure) with two compressing threads, and the
peak resident set must stay under 64 MiB; before the build was streamed it
was the size of the archive.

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

    def test_peak_under_bound(self):
        output = os.path.join(self.work.name, "out.exe")
        for what, source in (("folder", self.tree), ("zip file", self.zip)):
            with self.subTest(what):
                peak = peak_of_child([self.sfx, "build", "-q", "--stub", self.stub, "--level",
                                      "1", "--jobs", "2", "-o", output, source])
                self.assertLess(peak, PEAK_MAX, "%s: peak RSS %.1f MiB" % (what, peak / 2**20))
                self.assertGreater(os.path.getsize(output), SMALL_COUNT * SMALL)
                subprocess.run([self.sfx, "test", output], check=True,
                               stdout=subprocess.DEVNULL, timeout=60)


if __name__ == "__main__":
    if len(sys.argv) != 3 or not os.path.isfile(sys.argv[1]):
        print("skipped: no optimised sfx tool at %s" % sys.argv[1:])
        sys.exit(77)
    BoundedMemory.sfx, BoundedMemory.stub = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
