#!/usr/bin/env python3
"""`sfx extract` on Linux, where the host layer does the writing:
  - it never writes through a symbolic link inside the destination,
    replaces a hard-linked file instead of writing into it, and never
    overwrites the self-extractor it reads; a refused entry ends the run
    with exit status 5, the stub's own message and the reason; the
    destination named with -d may itself be a link;
  - a write that fails after the layer gathered the bytes (when the file is
    finished) still ends the run as a failed write, and leaves no part of
    the file;
  - an entry that fails leaves a file it was to replace as it was: a wrong
    password that passes the check byte gives the password status; a
    folder entry whose folder exists as a file is reported, not skipped.

Usage: test_extract.py SFX STUB. Exits 77 (skipped) without the stub.
"""
import os
import resource
import shutil
import signal
import subprocess
import sys
import struct
import tempfile
import unittest
import zlib

SFX = STUB = None
EXIT_OK, EXIT_PASSWORD, EXIT_WRITE = 0, 3, 5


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

    def build(self, files, exe, *options):
        """A self-extractor of `files` (name -> bytes; a name ending in "/"
        is an empty folder) at `exe`."""
        source = self.path("source-" + os.path.basename(exe))
        for name, data in files.items():
            if name.endswith("/"):
                os.makedirs(os.path.join(source, name), exist_ok=True)
            else:
                self.write(os.path.join(source, name), data)
        subprocess.run([SFX, "build", source, "-o", exe, "--stub", STUB, *options], check=True,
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
                self.assertEqual(os.listdir(out), [])


def crc_step(register, byte):
    return ~zlib.crc32(bytes([byte]), ~register & 0xFFFFFFFF) & 0xFFFFFFFF


def decrypted_check_byte(password, header):
    """The last byte of the 12-byte encryption header, decrypted with
    `password` (the traditional PKWARE encryption)."""
    keys = [0x12345678, 0x23456789, 0x34567890]

    def update(byte):
        keys[0] = crc_step(keys[0], byte)
        keys[1] = ((keys[1] + (keys[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        keys[2] = crc_step(keys[2], keys[1] >> 24)

    for byte in password.encode():
        update(byte)
    plain = 0
    for byte in header:
        t = keys[2] | 2
        plain = byte ^ (((t * (t ^ 1)) >> 8) & 0xFF)
        update(plain)
    return plain


def password_passing_the_check(exe):
    """A wrong password that the first entry's check byte lets through."""
    with open(exe, "rb") as f:
        data = f.read()
    local = data.find(b"PK\x03\x04")
    flags, time, crc = struct.unpack_from("<H2xHxxI", data, local + 6)
    name_length, extra_length = struct.unpack_from("<HH", data, local + 26)
    start = local + 30 + name_length + extra_length
    check = time >> 8 if flags & 8 else crc >> 24
    for n in range(100_000):
        if decrypted_check_byte("wrong%d" % n, data[start:start + 12]) == check:
            return "wrong%d" % n
    raise AssertionError("no password passes the check")


class FailedEntry(Work):
    def test_wrong_password_passing_the_check_byte(self):
        exe = self.build({"t.bin": os.urandom(50_000)}, self.path("sealed.exe"),
                         "--password", "secret", "--encryption", "zipcrypto")
        wrong = password_passing_the_check(exe)
        old = os.path.join(self.dest, "t.bin")
        self.write(old, b"the file that was there")
        result = self.extract(exe, self.dest, "--overwrite", "--password", wrong)
        self.assertEqual(result.returncode, EXIT_PASSWORD, result.stderr)
        self.assertIn("the password does not open it", result.stderr)
        self.assertEqual(self.read(old), b"the file that was there")
        self.assertEqual(os.listdir(self.dest), ["t.bin"])
        result = subprocess.run([SFX, "test", exe, "--password", wrong], capture_output=True,
                                text=True, stdin=subprocess.DEVNULL)
        self.assertEqual(result.returncode, EXIT_PASSWORD, result.stderr)

    def test_folder_entry_whose_folder_is_a_file(self):
        exe = self.build({"sub/": None}, self.path("folder.exe"))
        self.write(os.path.join(self.dest, "sub"), b"a file")
        result = self.extract(exe, self.dest)
        self.assertEqual(result.returncode, EXIT_WRITE, result.stderr)
        self.assertIn('Could not create "', result.stderr)
        self.assertIn("sub", result.stderr)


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
