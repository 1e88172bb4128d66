#!/usr/bin/env python3
"""LZMA entries (ZIP method 14) end to end, on the product stub:
  - `sfx build --method lzma` makes a file that 7z and the stub's decoder
    (`sfx extract`, `sfx test`) extract byte for byte, the same bytes on
    every build; files LZMA does not shrink stay deflated or stored; a
    password and a file larger than the whole-file limit work too;
    `sfx list` and `sfx info` show the methods, the header the window;
  - LZMA entries of a zip made by 7z and by Python's zipfile (with the end
    marker) are repacked as they are and extract;
  - a cut or corrupted stream is a damaged entry: status 2, nothing placed;
  - --dictionary outside 4K..64M is refused.

Usage: test_lzma.py --sfx SFX --stub-dir DIR. Exits 77 (skipped) without
the product stub or 7z.
"""
import argparse
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

SFX = STUB = WORK = None
EXIT_DAMAGED = 2
LOCAL_SIGNATURE = b"PK\x03\x04"


def run(args, check=True, cwd=None):
    result = subprocess.run([str(a) for a in args], capture_output=True, cwd=cwd)
    if check and result.returncode != 0:
        raise AssertionError("%s failed (%d): %s%s" % (
            args, result.returncode, result.stdout.decode(errors="replace"),
            result.stderr.decode(errors="replace")))
    return result


def sfx(*args, check=True):
    return run([SFX] + list(args), check=check)


def write_tree(root, files):
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    return root


def read_tree(root):
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root)] = f.read()
    return found


def text(n, seed):
    rng = random.Random(seed)
    words = [b"range ", b"coder ", b"literal ", b"match ", b"window\n", b"the ", b"of "]
    out = bytearray()
    while len(out) < n:
        out += rng.choice(words)
    return bytes(out[:n])


FILES = {
    "readme.txt": text(40000, 1),
    "docs/manual.txt": text(120000, 2),
    "bin/program.bin": b"".join(struct.pack("<IIH", i, i * 7 % 1000, i % 3) for i in range(30000)),
    "bin/noise.bin": random.Random(3).randbytes(20000),
    "tiny.txt": b"ab",
    "empty.txt": b"",
}


class LzmaCase(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(dir=WORK)
        self.tree = write_tree(os.path.join(self.work, "tree"), FILES)

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def methods(self, exe):
        """name -> method as `sfx list` shows it."""
        listing = sfx("list", exe).stdout.decode()
        methods = {}
        for line in listing.splitlines():
            fields = line.split()
            if len(fields) >= 7 and fields[0].isdigit():
                methods[fields[-1]] = fields[5].rstrip("*")
        return methods

    def extract_with_stub(self, exe, expected, *options):
        dest = self.path("stub-out")
        shutil.rmtree(dest, ignore_errors=True)
        sfx("extract", "-q", "-d", dest, exe, *options)
        self.assertEqual(read_tree(dest), expected)

    def extract_with_7z(self, exe, expected, *options):
        dest = self.path("7z-out")
        shutil.rmtree(dest, ignore_errors=True)
        run(["7z", "x", "-tzip", "-y", "-bd", "-o" + dest, exe] + list(options))
        self.assertEqual(read_tree(dest), expected)


class Build(LzmaCase):
    def test_built_file_extracts_exactly_and_reproducibly(self):
        exe, again = self.path("a.exe"), self.path("b.exe")
        sfx("build", "-q", "--stub", STUB, "--method", "lzma", "-o", exe, self.tree)
        sfx("build", "-q", "--stub", STUB, "--method", "lzma", "-o", again, self.tree)
        with open(exe, "rb") as a, open(again, "rb") as b:
            self.assertEqual(a.read(), b.read(), "the same tree builds the same bytes")
        methods = self.methods(exe)
        self.assertEqual(methods["docs/manual.txt"], "lzma")
        self.assertEqual(methods["bin/program.bin"], "lzma")
        self.assertIn(methods["bin/noise.bin"], ("stored", "deflated"), "LZMA did not pay")
        self.assertIn(methods["tiny.txt"], ("stored", "deflated"))
        info = sfx("info", exe).stdout.decode()
        self.assertIn("lzma", [w.strip(",") for w in info.split("methods")[1].split()])
        window = int(info.split("lzmaWindow")[1].split()[0])
        # bin/program.bin, the largest LZMA file: its dictionary (512 KiB, its
        # size rounded up) capped at its 300,000 bytes
        self.assertEqual(window, 300000)
        self.extract_with_7z(exe, FILES)
        self.extract_with_stub(exe, FILES)
        sfx("test", "-q", exe)

    def test_smaller_than_deflate(self):
        lzma, deflate = self.path("l.exe"), self.path("d.exe")
        sfx("build", "-q", "--stub", STUB, "--method", "lzma", "-o", lzma, self.tree)
        sfx("build", "-q", "--stub", STUB, "-o", deflate, self.tree)
        self.assertLess(os.path.getsize(lzma), os.path.getsize(deflate))

    def test_password_and_a_streamed_file(self):
        files = dict(FILES)
        files["big/large.txt"] = text(1 << 20, 4) * 9  # over the 8 MiB whole-file limit
        tree = write_tree(self.path("big-tree"), files)
        exe = self.path("p.exe")
        sfx("build", "-q", "--stub", STUB, "--method", "lzma", "--dictionary", "1M",
            "--password", "secret", "-o", exe, tree)
        self.assertEqual(self.methods(exe)["big/large.txt"], "lzma")
        info = sfx("info", exe).stdout.decode()
        self.assertEqual(int(info.split("lzmaWindow")[1].split()[0]), 1 << 20)
        self.extract_with_7z(exe, files, "-psecret")
        self.extract_with_stub(exe, files, "--password", "secret")

    def test_dictionary_bounds(self):
        for size in ("2K", "65M", "8X", "M"):
            result = sfx("build", "-q", "--stub", STUB, "--method", "lzma", "--dictionary", size,
                         "-o", self.path("x.exe"), self.tree, check=False)
            self.assertNotEqual(result.returncode, 0, size)
            self.assertIn(b"--dictionary", result.stderr, size)
            self.assertFalse(os.path.exists(self.path("x.exe")), size)


class Repack(LzmaCase):
    def repack_and_extract(self, zip_path, expected):
        exe = self.path("r.exe")
        sfx("build", "-q", "--stub", STUB, "-o", exe, zip_path)
        methods = self.methods(exe)
        names = {zipfile.ZIP_STORED: "stored", zipfile.ZIP_DEFLATED: "deflated",
                 zipfile.ZIP_LZMA: "lzma"}
        with zipfile.ZipFile(zip_path) as z:
            given = {i.filename: names[i.compress_type] for i in z.infolist()}
        for name in expected:
            self.assertEqual(methods[name], given[name], "kept as it was: " + name)
        self.assertIn("lzma", methods.values())
        self.extract_with_stub(exe, expected)
        self.extract_with_7z(exe, expected)

    def test_7z_lzma_zip(self):
        archive = self.path("7z.zip")
        run(["7z", "a", "-tzip", "-mm=LZMA", "-mx9", "-bd", archive, "."], cwd=self.tree)
        self.repack_and_extract(archive, FILES)

    def test_python_zipfile_with_end_markers(self):
        archive = self.path("py.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_LZMA) as z:
            for name, data in sorted(FILES.items()):
                z.writestr(name, data)
        with open(archive, "rb") as f:
            self.assertEqual(struct.unpack("<H", f.read(8)[6:8])[0] & 2, 2, "end marker flag")
        self.repack_and_extract(archive, FILES)


class Damage(LzmaCase):
    def damaged_entry(self, change):
        """Builds a file of one LZMA entry, changes its data with `change`
        (which keeps its length), and runs the stub's extraction."""
        files = {"only.txt": text(80000, 5)}
        tree = write_tree(self.path("one"), files)
        exe = self.path("one.exe")
        sfx("build", "-q", "--stub", STUB, "--method", "lzma", "-o", exe, tree)
        with open(exe, "rb") as f:
            data = bytearray(f.read())
        local = data.index(LOCAL_SIGNATURE)
        packed, name_length, extra_length = struct.unpack("<I4xHH", data[local + 18:local + 30])
        start = local + 30 + name_length + extra_length
        data[start:start + packed] = change(bytes(data[start:start + packed]))
        with open(exe, "wb") as f:
            f.write(data)
        dest = self.path("damaged-out")
        result = sfx("extract", "-q", "-d", dest, exe, check=False)
        self.assertEqual(result.returncode, EXIT_DAMAGED, result.stderr)
        self.assertEqual(read_tree(dest) if os.path.isdir(dest) else {}, {})

    def test_cut_stream(self):
        # the stream's second half replaced by what a cut disk reads: zeros
        self.damaged_entry(lambda d: d[:len(d) // 2] + bytes(len(d) - len(d) // 2))

    def test_corrupted_stream(self):
        self.damaged_entry(lambda d: d[:len(d) // 3] + bytes([d[len(d) // 3] ^ 0x55]) +
                           d[len(d) // 3 + 1:])


def main():
    global SFX, STUB, WORK
    parser = argparse.ArgumentParser()
    parser.add_argument("--sfx", required=True)
    parser.add_argument("--stub-dir", required=True)
    args, rest = parser.parse_known_args()
    SFX = os.path.abspath(args.sfx)
    STUB = os.path.join(os.path.abspath(args.stub_dir), "sfxstub32.exe")
    if not os.path.exists(STUB) or not shutil.which("7z"):
        print("skipped: needs %s and 7z" % STUB)
        sys.exit(77)
    WORK = tempfile.mkdtemp(prefix="sfx-lzma-")
    try:
        unittest.main(argv=[sys.argv[0]] + rest)
    finally:
        shutil.rmtree(WORK, ignore_errors=True)


if __name__ == "__main__":
    main()
