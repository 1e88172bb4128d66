#!/usr/bin/env python3
"""`sfx extract` on Linux, where the host layer does the writing:
  - it never writes through a symbolic link inside the destination,
    replaces a hard-linked file instead of writing into it, and never
    overwrites the self-extractor it reads; a refused entry ends the run
    with exit status 5, the stub's own message and the reason; the
    destination named with -d may itself be a link;
  - a write that fails after the layer gathered the bytes (when the file is
    finished) still ends the run as a failed write.

Usage: test_extract.py SFX STUB. Exits 77 (skipped) without the stub.
"""
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

SFX = STUB = None
EXIT_OK, EXIT_WRITE = 0, 5


class Work(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="sfx-destination-")
        self.dest = self.path("dest")
        os.makedirs(self.dest)
        os.makedirs(self.path("outside"))
        self.victim = self.path("outside", "victim.txt")
        self.write(self.victim, b"victim")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    @staticmethod
    def write(path, data):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    @staticmethod
    def read(path):
        with open(path, "rb") as f:
            return f.read()

    def build(self, files, exe):
        """A self-extractor of `files` (name -> bytes) at `exe`."""
        source = self.path("source-" + os.path.basename(exe))
        for name, data in files.items():
            self.write(os.path.join(source, name), data)
        subprocess.run([SFX, "build", source, "-o", exe, "--stub", STUB], check=True,
                       capture_output=True)
        return exe

    def extract(self, exe, dest, *options):
        return subprocess.run([SFX, "extract", exe, "-d", dest, *options], capture_output=True,
                              text=True, stdin=subprocess.DEVNULL)



class Destination(Work):
    def test_links_inside_the_destination_are_refused(self):
        os.symlink(self.path("outside"), os.path.join(self.dest, "link"))
        os.symlink(self.victim, os.path.join(self.dest, "victim.txt"))
        cases = [
            ("link/evil.txt", "Can't create output file", "dest/link is a symbolic link"),
            ("link/sub/evil.txt", "Could not create", "dest/link is a symbolic link"),
            ("victim.txt", "Can't create output file", "dest/victim.txt is a symbolic link"),
        ]
        for number, (entry, message, reason) in enumerate(cases):
            with self.subTest(entry=entry):
                exe = self.build({entry: b"evil"}, self.path(f"links{number}.exe"))
                result = self.extract(exe, self.dest, "--overwrite")
                self.assertEqual(result.returncode, EXIT_WRITE, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertIn(reason, result.stderr)
        self.assertEqual(sorted(os.listdir(self.path("outside"))), ["victim.txt"])
        self.assertEqual(self.read(self.victim), b"victim")

    def test_hard_linked_file_is_replaced(self):
        os.link(self.victim, os.path.join(self.dest, "victim.txt"))
        exe = self.build({"victim.txt": b"new contents"}, self.path("hard.exe"))
        result = self.extract(exe, self.dest, "--overwrite")
        self.assertEqual(result.returncode, EXIT_OK, result.stderr)
        self.assertEqual(self.read(os.path.join(self.dest, "victim.txt")), b"new contents")
        self.assertEqual(self.read(self.victim), b"victim")

    def test_the_self_extractor_is_not_overwritten(self):
        exe = self.build({"setup.exe": b"not the program"}, os.path.join(self.dest, "setup.exe"))
        before = self.read(exe)
        result = self.extract(exe, self.dest, "--overwrite")
        self.assertEqual(result.returncode, EXIT_WRITE, result.stderr)
        self.assertIn("is the file being read", result.stderr)
        self.assertEqual(self.read(exe), before)

    def test_the_destination_may_be_a_link(self):
        os.symlink(self.dest, self.path("chosen"))
        exe = self.build({"sub/f.txt": b"fine"}, self.path("chosen.exe"))
        result = self.extract(exe, self.path("chosen"))
        self.assertEqual(result.returncode, EXIT_OK, result.stderr)
        self.assertEqual(self.read(os.path.join(self.dest, "sub", "f.txt")), b"fine")


def limit_file_size(size):
    """For a child: files stop growing at `size` bytes (EFBIG, no signal)."""
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return limit


class WriteFailure(Work):
    def test_a_failed_write_ends_the_run(self):
        # One file larger than the limit but smaller than what the layer
        # gathers before writing, one larger than both.
        for size in (150_000, 900_000):
            with self.subTest(size=size):
                exe = self.build({"big.bin": os.urandom(size)}, self.path(f"big{size}.exe"))
                out = self.path(f"out{size}")
                result = subprocess.run([SFX, "extract", exe, "-d", out], capture_output=True,
                                        text=True, stdin=subprocess.DEVNULL,
                                        preexec_fn=limit_file_size(100_000))
                self.assertEqual(result.returncode, EXIT_WRITE, result.stderr)
                self.assertIn("Error writing to", result.stderr)
                self.assertIn("big.bin", result.stderr)


def main():
    global SFX, STUB
    SFX, STUB = sys.argv[1], sys.argv[2]
    if not os.path.exists(STUB):
        print(f"skipped: no stub at {STUB}")
        return 77
    program = unittest.main(argv=[sys.argv[0], "-v"], exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
