"""test_builder.py -- `sfx build` and `sfx info` end to end.

Builds self-extractors from folders and from ZIP files written by the usual
tools (zip, also streamed to a pipe; Python's zipfile, also to an unseekable
stream; 7-Zip; jar), then checks each three ways: the stub's own
front-to-back walk (sfx_walk.py) extracts every file with the right bytes,
`unzip -t` passes on the whole .exe, and `sfx info` reports every check
passing. Refusals are checked for what the stub cannot extract.

Where the tool has `sfx test`, the stub's own walker checks each file too.
The stubs are tiny programs built here with mingw (a PE32 and a PE32+),
holding an SfxHeader marker; the product stub is used too when it exists.
All data is made in a temporary folder.

Usage: test_builder.py --sfx PATH [--stub-dir DIR] [unittest options]
"""
import argparse
import io
import os
import random
import re
import shutil
import struct
import subprocess
import signal
import sys
import tempfile
import time
import unittest
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from sfx_walk import Cipher, WalkError, read_header, walk  # noqa: E402
from tree_table import write_tree  # noqa: E402
from damage_table import DAMAGES  # noqa: E402

NUL_PASSWORD_MESSAGE = ("holds a NUL byte, which no password typed into the self-extractor "
                        "can hold")

SFX = None
STUB_DIR = None
HAS_TEST_COMMAND = False
WORK = None
STUBS = {}
FOLDER_FILES = {}

FAKE_STUB_SOURCE = r"""
volatile unsigned char SfxHeader[60] = {'Q','Z','V',1,'s','f','x',2};
int main(void) { return SfxHeader[12]; }
"""
COMPILERS = {"pe32": "i686-w64-mingw32-gcc", "pe32plus": "x86_64-w64-mingw32-gcc"}


def run(args, cwd=None, stdin=None, check=True, env=None, timeout=None):
    result = subprocess.run(args, cwd=cwd, input=stdin, capture_output=True, env=env,
                            timeout=timeout)
    if check and result.returncode != 0:
        raise AssertionError("%s failed (%d): %s%s" % (
            args, result.returncode, result.stdout.decode(errors="replace"),
            result.stderr.decode(errors="replace")))
    return result


def sfx(*args, check=True, env=None, timeout=None):
    return run([SFX] + [str(a) for a in args], check=check, env=env, timeout=timeout)


def make_stubs():
    source = os.path.join(WORK, "fake_stub.c")
    with open(source, "w") as f:
        f.write(FAKE_STUB_SOURCE)
    for kind, compiler in COMPILERS.items():
        if shutil.which(compiler):
            exe = os.path.join(WORK, "stub_%s.exe" % kind)
            run([compiler, "-O2", "-s", source, "-o", exe])
            STUBS[kind] = exe
    product = os.path.join(STUB_DIR or "", "sfxstub32.exe")
    if STUB_DIR and os.path.exists(product):
        STUBS["product"] = product


def make_folder():
    """A small tree: nested folders, an empty folder, an empty file, text,
    binary and incompressible data."""
    root = os.path.join(WORK, "tree")
    rng = random.Random(7)
    FOLDER_FILES.update({
        "readme.txt": b"Ombrex test payload\r\n" * 40,
        "empty.txt": b"",
        "bin/zeros.dat": bytes(5000),
        "bin/noise.bin": bytes(rng.getrandbits(8) for _ in range(4000)),
        "deep/er/still/leaf.txt": b"leaf",
    })
    return write_tree(root, FOLDER_FILES, folders=["hollow"])


def setUpModule():
    global WORK, HAS_TEST_COMMAND
    WORK = tempfile.mkdtemp(prefix="sfx-builder-")
    HAS_TEST_COMMAND = b"\n  test " in sfx("--help").stdout
    make_stubs()
    make_folder()


def tearDownModule():
    shutil.rmtree(WORK, ignore_errors=True)


def path(name):
    return os.path.join(WORK, name)


class Unseekable(io.RawIOBase):
    """A pipe-like sink: Python's zipfile then writes data descriptors."""

    def __init__(self, sink):
        self.sink = sink

    def writable(self):
        return True

    def write(self, data):
        self.sink.write(data)
        return len(data)


class BuildCase(unittest.TestCase):
    def build(self, source, out, *options, stub="pe32"):
        if stub not in STUBS:
            self.skipTest("no %s stub (mingw missing?)" % stub)
        sfx("build", "-o", out, "--stub", STUBS[stub], source, *options)
        with open(out, "rb") as f:
            return f.read()

    def assert_good(self, out, data, expected, password=None):
        """The stub's walk extracts `expected`; unzip and sfx info agree."""
        files, end_at = walk(data, password)
        self.assertEqual(files, expected)
        header = read_header(data)
        self.assertEqual(header["endRecordOffset"], end_at)
        self.assertEqual(header["totalSize"], sum(len(v) for v in expected.values()))
        self.assertEqual(header["completeMark"], 0xFFFF)
        unzip = ["unzip", "-tq"] + (["-P", password.decode()] if password else [])
        run(unzip + [out])
        self.assertEqual(sfx("info", out, check=False).returncode, 0)
        if HAS_TEST_COMMAND:
            # the stub's own walker, run on the host by `sfx test`
            sfx("test", out, *(["--password", password.decode()] if password else []))


class FolderInput(BuildCase):
    def test_folder_on_each_stub(self):
        for stub in STUBS:
            with self.subTest(stub=stub):
                out = path("folder_%s.exe" % stub)
                data = self.build(path("tree"), out, stub=stub)
                self.assert_good(out, data, FOLDER_FILES)

    def test_folder_entries_sorted_with_every_folder(self):
        out = path("folder_names.exe")
        self.build(path("tree"), out)
        names = zipfile.ZipFile(out).namelist()
        self.assertEqual(names, [
            "bin/", "bin/noise.bin", "bin/zeros.dat", "deep/", "deep/er/",
            "deep/er/still/", "deep/er/still/leaf.txt", "empty.txt", "hollow/",
            "readme.txt"])
        infos = {i.filename: i for i in zipfile.ZipFile(out).infolist()}
        self.assertEqual(infos["bin/noise.bin"].compress_type, zipfile.ZIP_STORED)
        self.assertEqual(infos["bin/zeros.dat"].compress_type, zipfile.ZIP_DEFLATED)

    def test_folder_with_password(self):
        out = path("folder_pw.exe")
        data = self.build(path("tree"), out, "--password", "s3cret", "--encryption", "zipcrypto")
        self.assert_good(out, data, FOLDER_FILES, password=b"s3cret")
        with self.assertRaisesRegex(WalkError, "Incorrect password"):
            walk(data, b"wrong")
        for info in zipfile.ZipFile(out).infolist():
            folder = info.filename.endswith("/")
            self.assertEqual(info.flag_bits & 1, 0 if folder else 1, info.filename)
            self.assertEqual(info.flag_bits & 8, 0, info.filename)
        self.assertIn("SFXF_PASSWORD", sfx("info", out).stdout.decode())


    def test_links_out_of_the_folder_are_named(self):
        """Followed as zip does, but named on stderr, with --quiet too."""
        tree = path("linked_tree")
        shutil.rmtree(tree, ignore_errors=True)
        os.makedirs(tree)
        outside = path("outside_secret.txt")
        for name, where in (("outside", outside), ("inside", os.path.join(tree, "inside.txt"))):
            with open(where, "wb") as f:
                f.write(name.encode())
        os.symlink(outside, os.path.join(tree, "escape.txt"))
        os.symlink("inside.txt", os.path.join(tree, "alias.txt"))
        out = path("linked.exe")
        for options in ([], ["-q"]):
            with self.subTest(options=options):
                data = self.build(tree, out, *options)
                stderr = sfx("build", "-o", out, "--stub", STUBS["pe32"], tree,
                             *options).stderr.decode()
                self.assertIn("the link escape.txt -> %s leads out of its input folder"
                              % os.path.realpath(outside), stderr)
                self.assertNotIn("alias.txt", stderr)
                self.assert_good(out, data, {"alias.txt": b"inside", "escape.txt": b"outside",
                                             "inside.txt": b"inside"})

    def test_password_file_with_byte_order_mark(self):
        """An editor's UTF-8 mark is no part of the password."""
        marked = path("marked_password.txt")
        with open(marked, "wb") as f:
            f.write(b"\xef\xbb\xbfsecret\r\n")
        out = path("marked.exe")
        # unzip reads the traditional scheme only
        self.build(path("tree"), out, "--password-file", marked, "--encryption", "zipcrypto")
        run(["unzip", "-tq", "-P", "secret", out])
        if HAS_TEST_COMMAND:
            sfx("test", out, "--password-file", marked)


class ZipInput(BuildCase):
    CONTENT = {"a.txt": b"hello " * 50, "sub/b.bin": bytes(range(256)) * 8, "e.txt": b""}

    @classmethod
    def setUpClass(cls):
        cls.src = write_tree(path("zipsrc"), cls.CONTENT)

    def need(self, tool):
        if not shutil.which(tool):
            self.skipTest(tool + " not installed")

    def zip_tool_cases(self):
        """(label, command run in the source folder, password) for each way
        the command-line tools write a zip; output goes to stdout or OUT."""
        names = ["a.txt", "sub/b.bin", "e.txt"]
        return [
            ("zip stored", ["zip", "-q0", "OUT"] + names, None),
            ("zip deflated", ["zip", "-q9", "OUT"] + names, None),
            ("zip -e", ["zip", "-q", "-P", "pw", "OUT"] + names, b"pw"),
            ("zip streamed", ["zip", "-q", "-"] + names, None),
            ("zip -e streamed", ["zip", "-q", "-P", "pw", "-"] + names, b"pw"),
            ("7z", ["7z", "a", "-tzip", "-bd", "OUT"] + names, None),
            ("7z password", ["7z", "a", "-tzip", "-bd", "-ppw", "OUT"] + names, b"pw"),
            ("jar", ["jar", "cf", "OUT"] + names, None),
        ]

    def test_zip_tools(self):
        for label, command, password in self.zip_tool_cases():
            with self.subTest(label):
                self.need(command[0])
                archive = path(label.replace(" ", "_") + ".zip")
                if "-" in command:
                    with open(archive, "wb") as f:
                        f.write(run(command, cwd=self.src).stdout)
                else:
                    run([archive if a == "OUT" else a for a in command], cwd=self.src)
                out = archive + ".exe"
                data = self.build(archive, out)
                expected = dict(self.CONTENT)
                if command[0] == "jar":
                    expected["META-INF/MANIFEST.MF"] = zipfile.ZipFile(archive).read(
                        "META-INF/MANIFEST.MF")
                self.assert_good(out, data, expected, password)

    def test_zip_from_stdin_has_zip64_extras(self):
        self.need("zip")
        archive = path("stdin.zip")
        with open(archive, "wb") as f:
            f.write(run(["zip", "-q", "-", "-"], stdin=b"piped data\n").stdout)
        out = path("stdin.exe")
        data = self.build(archive, out)
        self.assert_good(out, data, {"-": b"piped data\n"})

    def python_zip(self, name, unseekable=False, **kwargs):
        archive = path(name)
        with open(archive, "wb") as f:
            target = Unseekable(f) if unseekable else f
            with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED, **kwargs) as z:
                for entry, content in self.CONTENT.items():
                    with z.open(entry, "w") as w:
                        w.write(content)
        return archive

    def test_python_zipfile(self):
        for label, unseekable in (("seekable", False), ("unseekable", True)):
            with self.subTest(label):
                archive = self.python_zip("py_%s.zip" % label, unseekable)
                out = archive + ".exe"
                data = self.build(archive, out)
                self.assert_good(out, data, self.CONTENT)
                for info in zipfile.ZipFile(out).infolist():
                    self.assertEqual(info.flag_bits & 8, 0)

    def test_forced_zip64_extras_are_dropped(self):
        archive = path("py_zip64.zip")
        with zipfile.ZipFile(archive, "w") as z:
            with z.open("big.txt", "w", force_zip64=True) as w:
                w.write(b"small after all")
        out = path("py_zip64.exe")
        data = self.build(archive, out)
        self.assert_good(out, data, {"big.txt": b"small after all"})
        self.assertEqual(zipfile.ZipFile(out).getinfo("big.txt").extra, b"")

    def test_password_on_zip_input(self):
        archive = self.python_zip("py_plain.zip")
        out = path("py_plain_pw.exe")
        data = self.build(archive, out, "--password", "pw", "--encryption", "zipcrypto")
        self.assert_good(out, data, self.CONTENT, password=b"pw")

    def test_data_descriptors(self):
        for signed in (True, False):
            for password in (None, b"pw"):
                with self.subTest(signed=signed, password=password):
                    data, expected = descriptor_zip(signed, password)
                    archive = path("dd_%d_%s.zip" % (signed, bool(password)))
                    with open(archive, "wb") as f:
                        f.write(data)
                    out = archive + ".exe"
                    built = self.build(archive, out)
                    self.assert_good(out, built, expected, password)
                    info = zipfile.ZipFile(out).getinfo("stream.txt")
                    self.assertEqual(info.flag_bits & 8, 8 if password else 0)
                    if password:
                        end = read_header(built)["endRecordOffset"]
                        central = built.rfind(b"PK\x01\x02", 0, end)
                        self.assertEqual(built[central - 16:central - 12], b"PK\x07\x08")

    def test_existing_sfx_as_input(self):
        first = path("first.exe")
        self.build(path("tree"), first)
        out = path("second.exe")
        data = self.build(first, out)
        self.assert_good(out, data, FOLDER_FILES)


def descriptor_zip(signed, password=None):
    """One deflated entry written as a streaming writer does: flag bit 3,
    zero CRC and sizes in the local header, a data descriptor after the data
    (with or without its signature), encrypted with the time's check byte
    when a password is given."""
    import zlib
    content = b"streamed " * 30
    crc = zlib.crc32(content)
    packed = zlib.compress(content)[2:-4]
    flags, mod_time, mod_date = 8, 0x8A21, 0x5A8C
    if password:
        flags |= 1
        header = bytes(range(11)) + bytes([mod_time >> 8])
        packed = Cipher(password).encrypt(header + packed)
    name = b"stream.txt"
    local = struct.pack("<4s5H3I2H", b"PK\x03\x04", 20, flags, 8, mod_time, mod_date,
                        0, 0, 0, len(name), 0) + name + packed
    local += (b"PK\x07\x08" if signed else b"") + struct.pack(
        "<3I", crc, len(packed), len(content))
    central = struct.pack("<4s6H3I5HII", b"PK\x01\x02", 20, 20, flags, 8, mod_time,
                          mod_date, crc, len(packed), len(content), len(name), 0, 0, 0, 0,
                          0, 0) + name
    end = struct.pack("<4s4H2IH", b"PK\x05\x06", 0, 0, 1, 1, len(central), len(local), 0)
    return local + central + end, {"stream.txt": content}


def stored_zip(entries):
    """A zip written by Python with the given (name, data) pairs, stored."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_STORED) as z:
        for name, content in entries:
            z.writestr(zipfile.ZipInfo(name), content)
    return bytearray(buffer.getvalue())


def deflated_zip(content):
    """One deflated entry "a.bin" written by Python."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("a.bin", content)
    return bytearray(buffer.getvalue())


def patch_all(data, signature, offset, fmt, value):
    """Sets a field at `offset` of every record with `signature`."""
    at = data.find(signature)
    while at >= 0:
        struct.pack_into(fmt, data, at + offset, value)
        at = data.find(signature, at + 4)
    return data


def zip64_sized_zip():
    """One entry whose central sizes point into a Zip64 extra holding 5 GiB."""
    data = stored_zip([("huge.bin", b"x")])
    at = data.find(b"PK\x01\x02")
    name_length, = struct.unpack_from("<H", data, at + 28)
    extra = struct.pack("<HHQQ", 1, 16, 5 << 30, 5 << 30)
    struct.pack_into("<II", data, at + 20, 0xFFFFFFFF, 0xFFFFFFFF)
    struct.pack_into("<H", data, at + 30, len(extra))
    data[at + 46 + name_length:at + 46 + name_length] = extra
    end = data.find(b"PK\x05\x06")
    size, = struct.unpack_from("<I", data, end + 12)
    struct.pack_into("<I", data, end + 12, size + len(extra))
    return data


# Exit statuses of `sfx build` (sfx build --help).
BAD_OPTION, BAD_INPUT, BAD_PASSWORD, WRITE_FAILED, BAD_NAME, BAD_STUB, UNSUPPORTED = (
    1, 2, 3, 5, 6, 7, 8)


class RefusalCase(BuildCase):
    def refuse(self, source, message, code, *options, out=None, env=None):
        """The build fails with `code` and `message`, and leaves no file."""
        if "pe32" not in STUBS:
            self.skipTest("no stub")
        out = out or path("refused.exe")
        before = set(os.listdir(os.path.dirname(out)))
        result = sfx("build", "-o", out, "--stub", STUBS["pe32"], source, *options,
                     check=False, env=env, timeout=120)
        self.assertEqual(result.returncode, code, result.stderr)
        self.assertRegex(result.stderr.decode(), message)
        self.assertEqual(set(os.listdir(os.path.dirname(out))) - before, set())
        return result

    def write(self, name, data):
        p = path(name)
        with open(p, "wb") as f:
            f.write(data)
        return p


class Refusals(RefusalCase):
    def test_archives_the_stub_cannot_extract(self):
        bz = path("bzip2.zip")
        with zipfile.ZipFile(bz, "w", zipfile.ZIP_BZIP2) as z:
            z.writestr("a.txt", b"abc" * 100)
        aes = stored_zip([("a.txt", b"abc")])
        patch_all(aes, b"PK\x03\x04", 8, "<H", 99)
        patch_all(aes, b"PK\x01\x02", 10, "<H", 99)
        overlong = stored_zip([("a.txt", b"abc")])
        patch_all(overlong, b"PK\x01\x02", 20, "<I", 0xFFFFFFF0)
        patch_all(overlong, b"PK\x03\x04", 18, "<I", 0xFFFFFFF0)
        cases = [
            ("method 12", bz, "compression method 12", UNSUPPORTED),
            ("size past the end", self.write("overlong.zip", overlong), "runs past the end",
             BAD_INPUT),
            ("AES", self.write("aes.zip", aes), "AES", UNSUPPORTED),
            ("zip64 sizes", self.write("zip64.zip", zip64_sized_zip()), "Zip64", UNSUPPORTED),
            ("not a zip", self.write("junk.zip", b"not a zip at all" * 4), "not a ZIP",
             BAD_INPUT),
        ]
        for label, source, message, code in cases:
            with self.subTest(label):
                self.refuse(source, message, code)

    def test_names_the_stub_refuses(self):
        """Every name the stub's walker would stop at, refused before writing."""
        unsafe = "refuses it as unsafe"
        cases = [
            ("n" * 201, "201 bytes"),
            ("", "it is empty"),
            ("a/../../x", unsafe),
            ("/etc/x", "absolute name"),
            ("CON", unsafe),
            ("src/aux.c", unsafe),
            ("a.", unsafe),
            ("a ", unsafe),
            ("x\x01y", unsafe),
            ("a:b", unsafe),
            ("x\x00y", r'"x\\x00y": it holds a NUL byte'),
        ]
        for name, message in cases:
            with self.subTest(name=name):
                # zipfile cuts names at a NUL: it is patched in afterwards
                data = stored_zip([(name.replace("\x00", "_"), b"data")])
                data = data.replace(name.replace("\x00", "_").encode(), name.encode())
                self.refuse(self.write("name.zip", data), message, BAD_NAME)

    def test_folder_names_the_stub_refuses(self):
        tree = path("badtree")
        os.makedirs(os.path.join(tree, "ok"), exist_ok=True)
        with open(os.path.join(tree, "ok", "aux.txt"), "wb") as f:
            f.write(b"x")
        self.refuse(tree, 'entry "ok/aux.txt": the self-extractor refuses', BAD_NAME)

    def test_ambiguous_archives(self):
        """Archives the walker would read otherwise than ZIP tools."""
        two = stored_zip([("a.txt", b"A" * 40), ("b.txt", b"B" * 40)])
        local_b = two.find(b"PK\x03\x04", 4)

        shared = bytearray(two)  # b's central entry points at a's local header
        central_b = shared.rfind(b"PK\x01\x02")
        struct.pack_into("<I", shared, central_b + 42, 0)
        overlapping = bytearray(two)  # a's data runs over b's local header
        patch_all(overlapping, b"PK\x01\x02", 20, "<I", 100)
        overlapping[18:22] = struct.pack("<I", 100)
        local_name = bytearray(two)
        local_name[30] = ord("z")
        local_crc = bytearray(two)
        local_crc[14] ^= 1
        local_size = bytearray(two)
        local_size[local_b + 22] ^= 1
        local_method = bytearray(two)
        local_method[8] = 8
        local_flags = bytearray(two)
        local_flags[6] = 1
        descriptor, _ = descriptor_zip(True)
        descriptor = bytearray(descriptor)
        at = descriptor.find(b"PK\x07\x08")
        descriptor[at + 4] ^= 1
        miscounted = bytearray(two)  # the end record counts one entry of two
        end = miscounted.find(b"PK\x05\x06")
        struct.pack_into("<HH", miscounted, end + 8, 1, 1)
        cases = [
            ("shared local entry", shared, "share one local entry"),
            ("overlapping data", overlapping, "overlaps entry \"b.txt\""),
            ("local name", local_name, "disagree on the name"),
            ("local CRC", local_crc, "disagree on the CRC-32"),
            ("local size", local_size, "disagree on the sizes"),
            ("local method", local_method, "disagree on the compression method"),
            ("local flags", local_flags, "disagree on the flags"),
            ("descriptor", descriptor, "data descriptor of entry \"stream.txt\" disagrees"),
            ("count", miscounted, "counts 1 entries, which do not fill"),
        ]
        for label, data, message in cases:
            with self.subTest(label):
                self.refuse(self.write("ambiguous.zip", data), message, BAD_INPUT)

    def test_entry_count_limit(self):
        """65,535 entries: the end record's count then means Zip64 to ZIP tools."""
        for count, code in ((65534, 0), (65535, UNSUPPORTED)):
            with self.subTest(count=count):
                archive = path("many.zip")
                with zipfile.ZipFile(archive, "w") as z:
                    for i in range(count):
                        z.writestr("%05d" % i, b"")
                if code:
                    self.refuse(archive, "has 65535 entries: a self-extractor holds at most "
                                "65,534", code)
                else:
                    self.build(archive, path("many.exe"))

    def test_sizes_refused_before_reading(self):
        """Sparse files: reading them would take minutes and all memory."""
        big_zip = path("sparse.zip")
        with open(big_zip, "wb") as f:
            f.truncate(5 << 30)
        self.refuse(big_zip, "has 5368709120 bytes: the self-extractor would be larger than "
                    "1 GiB", UNSUPPORTED)
        tree = path("sparse_tree")
        os.makedirs(tree, exist_ok=True)
        with open(os.path.join(tree, "huge.bin"), "wb") as f:
            f.truncate(5 << 30)
        self.refuse(tree, "huge.bin is larger than 4 GiB", UNSUPPORTED)

    def test_damaged_entry_data(self):
        """Data the headers do not describe: found while copying, never packed."""
        content = bytes(random.Random(15).getrandbits(8) for _ in range(300)) * 20
        good = deflated_zip(content)
        packed_at = good.find(b"a.bin") + len(b"a.bin")
        packed_size, = struct.unpack_from("<I", good, 18)
        random_data = bytearray(good)
        random_data[packed_at:packed_at + packed_size] = random.Random(3).randbytes(packed_size)
        cases = [
            ("wrong CRC", patch_all(patch_all(bytearray(good), b"PK\x03\x04", 14, "<I", 1),
                                    b"PK\x01\x02", 16, "<I", 1), "fails the CRC-32"),
            ("random deflate data", random_data, "deflate data is broken|CRC-32|holds"),
            ("cut deflate data", patch_all(patch_all(bytearray(good), b"PK\x03\x04", 18, "<I",
                                                     packed_size // 2),
                                           b"PK\x01\x02", 20, "<I", packed_size // 2),
             "cut short"),
            ("stated size smaller", patch_all(patch_all(bytearray(good), b"PK\x03\x04", 22,
                                                        "<I", len(content) - 1),
                                              b"PK\x01\x02", 24, "<I", len(content) - 1),
             "holds more than the %d bytes" % (len(content) - 1)),
            ("stored, wrong CRC", patch_all(patch_all(stored_zip([("a.bin", content)]),
                                                      b"PK\x03\x04", 14, "<I", 1),
                                            b"PK\x01\x02", 16, "<I", 1), "fails the CRC-32"),
        ]
        for label, data, message in cases:
            with self.subTest(label):
                self.refuse(self.write("damaged.zip", data),
                            'damaged.zip: damaged ZIP archive: entry "a.bin": .*(%s)'
                            % message, BAD_INPUT)
        self.build(self.write("undamaged.zip", good), path("undamaged.exe"))

    def test_names_windows_takes_for_one(self):
        """Clashes within a zip and across inputs, in every code page's letters."""
        other = path("clash_other")
        os.makedirs(os.path.join(other, "data"), exist_ok=True)
        with open(os.path.join(other, "data", "x"), "wb") as f:
            f.write(b"x")
        with open(os.path.join(other, "plain"), "wb") as f:
            f.write(b"p")
        file_vs_path = "the first is a file, the second needs a folder of that name"
        file_vs_folder = "a file and a folder of the same name"
        in_case = "differ only in case"
        cases = [
            ("a and a/b", ["a", "a/b"], [], file_vs_path),
            ("A and a/b/c", ["A", "a/b/c"], [], file_vs_path),
            ("a and a/", ["a", "a/"], [], file_vs_folder),
            ("Latin-1", ["\u00c9.txt", "\u00e9.txt"], [], in_case),
            ("1250", ["\u0141.txt", "\u0142.txt"], ["--codepage", "1250"], in_case),
            ("1251", ["\u042f.txt", "\u044f.txt"], ["--codepage", "1251"], in_case),
            ("1253 final sigma", ["\u03a3.txt", "\u03c2.txt"], ["--codepage", "1253"],
             in_case),
            ("1254 dotless i", ["I.txt", "\u0131.txt"], ["--codepage", "1254"], in_case),
            ("932 full width", ["\uff21.txt", "\uff41.txt"], ["--codepage", "932"], in_case),
            ("across inputs", [os.path.join(other, "plain"), os.path.join(other, "data")], [],
             None),
        ]
        for label, names, options, message in cases:
            with self.subTest(label):
                if message is None:  # a file "data" and a folder "data/" from two inputs
                    data_file = os.path.join(path("clash_file"), "data")
                    os.makedirs(os.path.dirname(data_file), exist_ok=True)
                    with open(data_file, "wb") as f:
                        f.write(b"d")
                    self.refuse(data_file, file_vs_folder, BAD_NAME, names[1])
                    continue
                archive = path("clash.zip")
                with zipfile.ZipFile(archive, "w") as z:
                    for name in names:
                        z.writestr(name, b"" if name.endswith("/") else b"x")
                self.refuse(archive, '"%s" and "%s".*%s' % (names[0], names[1], message),
                            BAD_NAME, *options)

    def test_name_of_200_is_accepted(self):
        source = self.write("n200.zip", stored_zip([("n" * 200, b"ok")]))
        out = path("n200.exe")
        data = self.build(source, out)
        self.assert_good(out, data, {"n" * 200: b"ok"})

    def test_string_bounds(self):
        if "pe32" not in STUBS:
            self.skipTest("no stub")
        tree = path("tree")
        for option, at_bound in (("--default-folder", 260), ("--startup-text", 513),
                                 ("--title", 64), ("--info", 511)):
            with self.subTest(option):
                self.build(tree, path("bound.exe"), option, "x" * at_bound)
                self.refuse(tree, "at most %d" % at_bound, BAD_OPTION, option,
                            "x" * (at_bound + 1))
                # the bound counts bytes in the code page: one per letter in 1252
                self.build(tree, path("bound.exe"), option, "ä" * at_bound)
        self.refuse(tree, "at most 1256", BAD_OPTION, "--default-folder", "f" * 260,
                    "--startup-text", "s" * 513, "--info", "i" * 511)

    def test_default_folder_variables(self):
        """%NAME% goes into the file as written (the stub expands it when it
        runs); an odd '%' is refused; a relative folder other than "." is
        built with a warning."""
        if "pe32" not in STUBS:
            self.skipTest("no stub")
        tree = path("tree")
        self.refuse(tree, "without its partner", BAD_OPTION, "--default-folder", "%ProgramFiles\\App")
        out = path("vars.exe")
        for folder, warned in (("%ProgramFiles%\\App", False), ("C:\\App", False), (".", False),
                               ("App\\Sub", True)):
            with self.subTest(folder):
                result = sfx("build", "-o", out, "--stub", STUBS["pe32"], tree,
                             "--default-folder", folder)
                self.assertEqual("is relative" in result.stderr.decode(), warned)
                self.assertIn(folder.replace("\\", "\\\\"), sfx("info", out).stdout.decode())

    def test_run_command(self):
        """--run names a file of the archive by its stored path; the command
        goes into the second settings string, shown by info, list and
        --dry-run; a file built without it keeps the bits clear."""
        if "pe32" not in STUBS:
            self.skipTest("no stub")
        tree = path("tree")
        self.refuse(tree, "is no file of the archive", BAD_OPTION, "--run", "missing.exe /S")
        self.refuse(tree, "is no file of the archive", BAD_OPTION, "--run", "hollow")
        # a folder entry can only fail at run time; an empty command would
        # silently run nothing
        self.refuse(tree, "is no file of the archive", BAD_OPTION, "--run", "deep/")
        self.refuse(tree, "is no file of the archive", BAD_OPTION, "--run", "hollow/")
        self.refuse(tree, "no program named", BAD_OPTION, "--run", "")
        self.refuse(tree, "closing quote", BAD_OPTION, "--run", '"bin/noise.bin /S')
        self.refuse(tree, "at most 260", BAD_OPTION, "--run", "readme.txt " + "x" * 250)
        self.refuse(tree, "requires --run|--run is required", BAD_OPTION, "--wait")
        out = path("run.exe")
        data = self.build(tree, out, "--run", r'"deep\er/still/leaf.txt" /S', "--wait")
        header = read_header(data)
        self.assertEqual(header["flags"] & 0x07000000, 0x03000000)
        info = sfx("info", out).stdout.decode()
        self.assertIn('run command    "\\"deep\\\\er/still/leaf.txt\\" /S"', info)
        self.assertIn("SFXF_RUN SFXF_RUN_WAIT", info)
        self.assertIn('after extraction it runs: "deep\\er/still/leaf.txt" /S (--wait)',
                      sfx("list", out).stdout.decode())
        dry = sfx("build", "-o", path("dry.exe"), "--stub", STUBS["pe32"], tree, "--run",
                  "readme.txt", "--temp", "--dry-run").stdout.decode()
        self.assertIn("after extraction it would run readme.txt (--temp", dry)
        plain = read_header(self.build(tree, path("plain.exe")))
        self.assertEqual(plain["flags"] & 0x07000000, 0)

    def test_an_edited_run_command_fails_info_and_test(self):
        """A command changed after the build to name a program outside the
        archive (the self-check made to match): the self-extractor would
        start nothing, and info and test say so."""
        if "pe32" not in STUBS:
            self.skipTest("no stub")
        out = path("edited-run.exe")
        data = bytearray(self.build(path("tree"), out, "--run", "readme.txt /S"))
        at = data.index(b"readme.txt /S\0", read_header(data)["stringsStart"])
        data[at:at + 10] = b"..\\readm.t"  # as long: nothing else moves
        with open(out, "wb") as f:
            f.write(restamp(data))
        info = sfx("info", out, check=False)
        self.assertEqual(info.returncode, 2, info.stdout)
        self.assertIn("names no file of the archive", info.stdout.decode())
        test = sfx("test", out, check=False)
        self.assertEqual(test.returncode, 8, test.stderr)
        self.assertIn("names no file of the archive", test.stderr.decode())

    def test_password_problems(self):
        if not shutil.which("zip"):
            self.skipTest("zip not installed")
        archive = path("enc_other.zip")
        run(["zip", "-q", "-P", "one", archive, "readme.txt"], cwd=path("tree"))
        nul_file = self.write("nul_password.txt", b"se\x00cret\n")
        cases = [
            ("different password", archive, ["--password", "two"], "different password"),
            ("empty", path("tree"), ["--password", ""], "1 to 254 bytes"),
            ("too long", path("tree"), ["--password", "p" * 255], "1 to 254 bytes"),
            ("not in the code page", path("tree"), ["--password", "pass€"],
             "code page 437 has not"),
            ("NUL in the file", path("tree"), ["--password-file", nul_file],
             NUL_PASSWORD_MESSAGE),
        ]
        for label, source, options, message in cases:
            with self.subTest(label):
                options = options + (["--codepage", "437"] if "437" in message else [])
                self.refuse(source, message, BAD_PASSWORD, *options)

    def test_output_naming_a_file_read(self):
        zipped = path("input_self.zip")
        with zipfile.ZipFile(zipped, "w") as z:
            z.writestr("a.txt", b"a")
        with open(zipped, "rb") as f:
            original = f.read()
        link = path("input_link.zip")
        if os.path.lexists(link):
            os.remove(link)
        os.link(zipped, link)
        for label, out in (("the input", zipped), ("a link to it", link),
                           ("the stub", STUBS.get("pe32", ""))):
            with self.subTest(label):
                self.refuse(zipped, "names the (input|stub)", BAD_OPTION, out=out)
        with open(zipped, "rb") as f:
            self.assertEqual(f.read(), original)

    def test_output_inside_the_folder_is_left_out(self):
        """A second build of a folder into itself does not pack the first."""
        if "pe32" not in STUBS:
            self.skipTest("no pe32 stub (mingw missing?)")
        tree = path("self_tree")
        shutil.rmtree(tree, ignore_errors=True)
        os.makedirs(tree)
        with open(os.path.join(tree, "a.txt"), "wb") as f:
            f.write(b"a")
        out = os.path.join(tree, "setup.exe")
        for round_number in range(2):
            result = sfx("build", "-o", out, "--stub", STUBS.get("pe32", ""), tree,
                         check=False)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(zipfile.ZipFile(out).namelist(), ["a.txt"])
        self.assertIn(b"leaving out setup.exe", result.stderr)

    def test_write_failure_leaves_nothing(self):
        """A full disk, as a file-size limit: no output, no temporary file."""
        if "pe32" not in STUBS:
            self.skipTest("no stub")
        import resource
        folder = path("full_disk")
        os.makedirs(folder, exist_ok=True)
        out = os.path.join(folder, "setup.exe")

        def small_disk():
            resource.setrlimit(resource.RLIMIT_FSIZE, (8192, 8192))

        result = subprocess.run([SFX, "build", "-o", out, "--stub", STUBS["pe32"],
                                 path("tree")], capture_output=True, preexec_fn=small_disk)
        self.assertEqual(result.returncode, WRITE_FAILED, result.stderr)
        self.assertIn(b"cannot write " + out.encode(), result.stderr)
        self.assertEqual(os.listdir(folder), [])

    def test_unknown_options_and_code_pages(self):
        for options, message in ((["--codepage", "65001"], "supported code pages"),
                                 (["--no-such-option"], "no-such-option")):
            with self.subTest(options=options):
                self.refuse(path("tree"), message, BAD_OPTION, *options)

    def test_stub_problems(self):
        if "pe32" not in STUBS:
            self.skipTest("no stub")
        built = path("built.exe")
        self.build(path("tree"), built)
        with open(STUBS["pe32"], "rb") as f:
            stub = f.read()
        no_marker = bytearray(stub)
        at = no_marker.find(b"QZV\x01sfx\x02")
        no_marker[at] = ord("X")
        crowded = bytearray(stub)
        nt, = struct.unpack_from("<I", crowded, 0x3C)
        count, = struct.unpack_from("<H", crowded, nt + 6)
        optional, = struct.unpack_from("<H", crowded, nt + 20)
        slot = nt + 24 + optional + 40 * count
        crowded[slot:slot + 4] = b"junk"
        cases = [
            ("already a self-extractor", built, "already carries a payload"),
            ("no marker", self.write("nomarker.exe", no_marker), "no SfxHeader"),
            ("no room", self.write("crowded.exe", crowded), "no free room"),
            ("not PE", self.write("text.exe", b"MZ" + bytes(200)), "not a PE"),
        ]
        for label, stub, message in cases:
            with self.subTest(label):
                result = sfx("build", "-o", path("x.exe"), "--stub", stub, path("tree"),
                             check=False)
                self.assertEqual(result.returncode, BAD_STUB)
                self.assertRegex(result.stderr.decode(), message)
                self.assertFalse(os.path.exists(path("x.exe")))


class HeaderAndInfo(BuildCase):
    def test_flags_by_option(self):
        cases = [
            (["--overwrite"], ["SFXF_OVERWRITE"]),
            (["--auto"], ["SFXF_AUTO"]),
            (["--title", "T", "--title-window"],
             ["SFXF_HAS_TITLE", "SFXF_TITLE_EVERYWHERE", "SFXF_TITLE_WINDOW"]),
            (["--no-archiver-button"], ["SFXF_NO_ARCHIVER_BUTTON"]),
            (["--startup-text", "Go?", "--ask", "yes-no"], ["SFXF_PROMPT_ASK"]),
            (["--startup-text", "Go?", "--ask", "ok-cancel"],
             ["SFXF_PROMPT_ASK", "SFXF_PROMPT_OKCANCEL"]),
            (["--crc-from-sections"], ["SFXF_CRC_FROM_SECTIONS"]),
            (["--signable"], ["SFXF_CRC_FROM_SECTIONS"]),
            (["--no-signable"], []),
            (["--no-signable", "--auto"], ["SFXF_AUTO"]),
            ([], ["SFXF_CRC_FROM_SECTIONS"]),
            (["--no-archive-crc"], ["SFXF_CRC_FROM_SECTIONS"]),
        ]
        for options, names in cases:
            with self.subTest(options=options):
                out = path("flags.exe")
                self.build(path("tree"), out, *options)
                info = sfx("info", out).stdout.decode()
                flags_line = [l for l in info.splitlines() if l.startswith("flags")][0]
                if "--no-signable" not in options:  # signable is the default
                    names = names + ["SFXF_CRC_FROM_SECTIONS"]
                if "--no-archive-crc" not in options:  # so is the archive's CRC
                    names = names + ["SFXF_ARCHIVE_CRC"]
                self.assertEqual(sorted(flags_line.split()[2:]), sorted(set(names)))

    def test_strings_block(self):
        out = path("strings.exe")
        data = self.build(path("tree"), out, "--default-folder", "C:\\Ombrex",
                          "--startup-text", "Unpack?", "--title", "Demo", "--info", "v1")
        header = read_header(data)
        block = data[header["stringsStart"]:header["archiveStart"]]
        self.assertEqual(block, b"C:\\Ombrex\0\0Unpack?\0Demo\0v1\0")
        # the resource tree opens the payload section; the strings follow it
        _, resource_size = resource_directory(data)
        self.assertEqual((header["stringsStart"] - resource_size) % 512, 0)

    def test_self_check_outcomes(self):
        out = path("checks.exe")
        data = bytearray(self.build(path("tree"), out, "--no-signable"))
        dos_stub_byte = 0x50  # inside the DOS stub program, before the PE header
        data[dos_stub_byte] ^= 1
        damaged = path("damaged.exe")
        with open(damaged, "wb") as f:
            f.write(data)
        result = sfx("info", damaged, check=False)
        self.assertEqual(result.returncode, 2)
        self.assertRegex(result.stdout.decode(), "stub CRC +FAILED")

        sections = path("sections.exe")
        data = bytearray(self.build(path("tree"), sections, "--crc-from-sections"))
        data[dos_stub_byte] ^= 1
        with open(sections, "wb") as f:
            f.write(data)
        self.assertEqual(sfx("info", sections, check=False).returncode, 0)

    def test_no_self_check_and_incomplete(self):
        out = path("nocheck.exe")
        data = self.build(path("tree"), out, "--no-self-check")
        self.assertEqual(read_header(data)["stubCrc"], 0)
        self.assertRegex(sfx("info", out).stdout.decode(), "stub CRC +skipped")
        out = path("incomplete.exe")
        data = self.build(path("tree"), out, "--incomplete")
        self.assertEqual(read_header(data)["completeMark"], 0)
        self.assertEqual(sfx("info", out, check=False).returncode, 2)

    def test_certificate_table_is_not_taken_for_a_signature(self):
        """Any bytes in the certificate table: the tool cannot say "signed"."""
        out = path("certificate.exe")
        data = bytearray(self.build(path("tree"), out))
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        security_entry = pe + 24 + 96 + 4 * 8  # PE32 data directory 4
        struct.pack_into("<II", data, security_entry, len(data), 64)
        data += random.Random(64).randbytes(64)
        with open(out, "wb") as f:
            f.write(data)
        info = sfx("info", out).stdout.decode()
        self.assertRegex(info, r"signature +certificate table present \(not verified\) "
                               r"\(64 bytes at 0x")
        self.assertNotIn("signed", info.replace("unsigned", ""))

    def test_info_without_header(self):
        result = sfx("info", STUBS.get("pe32", SFX) + ".missing", check=False)
        self.assertEqual(result.returncode, 1)
        plain = path("plain.zip")
        with zipfile.ZipFile(plain, "w") as z:
            z.writestr("a", b"a")
        result = sfx("info", plain, check=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn("no self-extractor header", result.stderr.decode())

    def test_pe_section_added(self):
        for stub in ("pe32", "pe32plus"):
            with self.subTest(stub):
                out = path("pe_%s.exe" % stub)
                data = self.build(path("tree"), out, stub=stub)
                nt, = struct.unpack_from("<I", data, 0x3C)
                count, = struct.unpack_from("<H", data, nt + 6)
                optional, = struct.unpack_from("<H", data, nt + 20)
                section_alignment, file_alignment = struct.unpack_from("<II", data, nt + 56)
                size_of_image, = struct.unpack_from("<I", data, nt + 80)
                last = nt + 24 + optional + 40 * (count - 1)
                name = data[last:last + 8]
                vsize, va, raw_size, raw_at = struct.unpack_from("<4I", data, last + 8)
                characteristics, = struct.unpack_from("<I", data, last + 36)
                self.assertEqual(name, b"_ombrex_")
                self.assertEqual(characteristics, 0xE2000040)
                self.assertEqual(raw_at % file_alignment, 0)
                self.assertEqual(raw_size % file_alignment, 0)
                self.assertEqual(va % section_alignment, 0)
                self.assertEqual(raw_at + raw_size, len(data))
                self.assertEqual(size_of_image, -(-(va + vsize) // section_alignment)
                                 * section_alignment)
                resource_rva, resource_size = resource_directory(data)
                self.assertEqual(resource_rva, va)
                self.assertEqual(read_header(data)["stringsStart"], raw_at + resource_size)


def resource_directory(data):
    """The optional header's resource directory entry: (RVA, size)."""
    nt, = struct.unpack_from("<I", data, 0x3C)
    magic, = struct.unpack_from("<H", data, nt + 24)
    entry = nt + 24 + (96 if magic == 0x10B else 112) + 2 * 8
    return struct.unpack_from("<II", data, entry)


# ---------------------------------------------------------------------------
# Self-extractors changed after the build, as a hostile sender would

def restamp(data):
    """Recomputes stubCrc after a change in front of the archive."""
    header = read_header(data)
    at, start = header["at"], 0
    if header["flags"] & 0x800:
        start = struct.unpack_from("<I", data, 0x3C)[0] + 248
    covered = bytearray(data[start:header["archiveStart"]])
    covered[at + 8 - start:at + 12 - start] = bytes(4)
    struct.pack_into("<I", data, at + 8, zlib.crc32(covered))
    return data


def splice(data, at, insert):
    """Inserts bytes at `at` inside the archive and moves every offset that
    points behind it: the end record's directory offset, the central
    entries' local offsets and the header's endRecordOffset."""
    data = bytearray(data[:at] + insert + data[at:])
    shift = len(insert)
    header = read_header(data)
    end = header["endRecordOffset"] + shift
    count, size, directory = struct.unpack_from("<HII", data, end + 10)
    if directory >= at:
        struct.pack_into("<I", data, end + 16, directory + shift)
        directory += shift
    pos = directory
    for _ in range(count):
        offset, = struct.unpack_from("<I", data, pos + 42)
        if offset >= at:
            struct.pack_into("<I", data, pos + 42, offset + shift)
        n, e, c = struct.unpack_from("<3H", data, pos + 28)
        pos += 46 + n + e + c
    struct.pack_into("<I", data, header["at"] + 20, end)
    return restamp(data)


def local_entry(name, content):
    """A stored local entry, signature to data."""
    return struct.pack("<4s5H3I2H", b"PK\x03\x04", 10, 0, 0, 0, 0x21,
                       zlib.crc32(content), len(content), len(content), len(name), 0
                       ) + name + content


def raw_zip(entries):
    """A zip of stored entries given as (name bytes, flags, central extra),
    for names exactly as a tool stored them."""
    out, central = b"", b""
    for name, flags, extra in entries:
        content = b"x"
        local = struct.pack("<4s5H3I2H", b"PK\x03\x04", 10, flags, 0, 0, 0x21,
                            zlib.crc32(content), 1, 1, len(name), 0) + name + content
        central += struct.pack("<4s6H3I5HII", b"PK\x01\x02", 20, 10, flags, 0, 0, 0x21,
                               zlib.crc32(content), 1, 1, len(name), len(extra), 0, 0, 0, 0,
                               len(out)) + name + extra
        out += local
    end = struct.pack("<4s4H2IH", b"PK\x05\x06", 0, 0, len(entries), len(entries),
                      len(central), len(out), 0)
    return out + central + end


def unicode_path(stored, utf8):
    """Info-ZIP's Unicode path extra field for a stored name."""
    body = struct.pack("<BI", 1, zlib.crc32(stored)) + utf8.encode()
    return struct.pack("<HH", 0x7075, len(body)) + body


def stored_names(data):
    """Names as the stub's walk meets them, as bytes."""
    names = []
    pos = read_header(data)["archiveStart"]
    while data[pos:pos + 4] == b"PK\x03\x04":
        csize, usize, n, e = struct.unpack_from("<2I2H", data, pos + 18)
        names.append(bytes(data[pos + 30:pos + 30 + n]))
        pos += 30 + n + e + csize
    return names


def tree_of(root):
    """{relative path: bytes} of the files below root, folders as None."""
    found = {}
    for folder, dirs, names in os.walk(root):
        for d in dirs:
            found[os.path.relpath(os.path.join(folder, d), root)] = None
        for n in names:
            p = os.path.join(folder, n)
            with open(p, "rb") as f:
                found[os.path.relpath(p, root)] = f.read()
    return found


class WalkAgainstDirectory(BuildCase):
    """sfx info and sfx test set the stub's walk beside the central directory."""

    def check(self, name, data, line, test_status):
        exe = path(name + ".exe")
        with open(exe, "wb") as f:
            f.write(data)
        info = sfx("info", exe, check=False)
        self.assertEqual(info.returncode, 2, info.stdout)
        self.assertIn("walk           FAILED", info.stdout.decode())
        self.assertRegex(info.stdout.decode(), line)
        if HAS_TEST_COMMAND:
            test = sfx("test", exe, check=False)
            self.assertEqual(test.returncode, test_status, test.stderr)
            self.assertRegex(test.stderr.decode(), line)

    def test_differences(self):
        source = path("walk.zip")
        with open(source, "wb") as f:
            f.write(stored_zip([("a.txt", b"A" * 40), ("b.txt", b"B" * 40)]))
        # without the archive's CRC, which would refuse every change below
        # before the walk is compared
        data = self.build(source, path("walk_base.exe"), "--no-archive-crc")
        header = read_header(data)
        local_b = data.find(b"PK\x03\x04b.txt"[:4], header["archiveStart"] + 4)
        directory = data.rfind(b"PK\x01\x02", 0, data.rfind(b"PK\x01\x02"))
        central_b = data.rfind(b"PK\x01\x02")
        end = header["endRecordOffset"]

        hidden = splice(data, directory, local_entry(b"hidden.txt", b"H"))
        crc = bytearray(data)
        crc[central_b + 16] ^= 1
        renamed = bytearray(data)
        renamed[central_b + 46] = ord("c")
        early_end = splice(data, local_b, struct.pack("<4s4H2IH", b"PK\x05\x06", 0, 0, 0, 0,
                                                      0, 0, 0))
        cut = data[:end + 10]
        nul_named = data.replace(b"b.txt", b"b\x00txt")  # local and central name alike
        cases = [
            ("hidden", hidden, r'also extracts "hidden\.txt" \(local header at 0x', 8),
            ("crc", crc, r'"b\.txt": the self-extractor reads the CRC-32 \d+ from its local '
             r"header, ZIP tools \d+ from the central directory", 8),
            ("renamed", renamed, r'"c\.txt": its local header names it "b\.txt"', 8),
            ("early end", early_end, r'"b\.txt" is listed by ZIP tools, but the '
             r"self-extractor never meets its local header", 8),
            ("cut end record", cut, r"stops at 0x[0-9a-f]+: the file ends inside the end "
             r"record", 2),
            # the stub refuses the name; the line that says why goes on past the NUL
            ("nul in name", nul_named, r'the name "b\\x00txt" is refused: it holds a NUL '
             r"byte\n", 6),
        ]
        for label, changed, line, status in cases:
            with self.subTest(label):
                self.check(label.replace(" ", "_"), changed, line, status)
        self.assertRegex(sfx("info", path("cut_end_record.exe"), check=False).stdout.decode(),
                         "end record +FAILED")


    def test_trailing_data_named(self):
        """70 KB behind the end record (and the section's padding) hide it
        from ZIP tools, which look for it in the last 64 KiB: the trailing
        data is named, not a damaged directory."""
        source = path("trailing.zip")
        with open(source, "wb") as f:
            f.write(stored_zip([("a.txt", b"A" * 40)]))
        data = self.build(source, path("trailing_base.exe")) + bytes(70000)
        self.check("trailing", data, r"ZIP tools cannot find the end record at 0x[0-9a-f]+: "
                   r"7\d{4} bytes of trailing data follow it and its 0-byte comment", 8)


class ExtractCommands(BuildCase):
    """sfx extract and sfx test: their errors, their clean-up, their code page."""

    def built(self, name, entries, *options):
        source = path(name + ".zip")
        with open(source, "wb") as f:
            f.write(stored_zip(entries))
        out = path(name + ".exe")
        return out, bytearray(self.build(source, out, *options))

    def run_both(self, exe, *options, env=None):
        """(extract, test) results; the extraction goes to a fresh folder."""
        dest = tempfile.mkdtemp(dir=WORK)
        extract = run([SFX, "extract", exe, "-d", dest] + list(options), check=False)
        test = run([SFX, "test", exe] + list(options), check=False)
        return extract, test

    def test_kept_files_have_their_own_status(self):
        """An extract that keeps an existing file ends with 10, as the
        self-extractor does: a script sees that a file stayed stale."""
        exe, _ = self.built("kept", [("a.txt", b"new"), ("b.txt", b"B")])
        for option, status, a_text in (("--skip-existing", 10, b"old"), ("--overwrite", 0, b"new")):
            dest = tempfile.mkdtemp(dir=WORK)
            with open(os.path.join(dest, "a.txt"), "wb") as f:
                f.write(b"old")
            result = run([SFX, "extract", exe, "-d", dest, option], check=False)
            self.assertEqual(result.returncode, status, result.stderr)
            self.assertIn(b"2 file(s) unzipped successfully" if status == 0 else
                          b"1 file(s) unzipped successfully, 1 existing file(s) kept",
                          result.stdout)
            with open(os.path.join(dest, "a.txt"), "rb") as f:
                self.assertEqual(f.read(), a_text)

    def test_failures_name_the_entry(self):
        exe, data = self.built("failing", [("a.txt", b"A" * 40), ("b.txt", b"B" * 40)],
                               "--no-archive-crc")  # the walk's own reports
        start = read_header(data)["archiveStart"]
        local_b = data.find(b"PK\x03\x04", start + 4)
        method = bytearray(data)
        method[start + 8] = 12
        cut = bytearray(data)
        struct.pack_into("<I", cut, local_b + 18, 40 + 100000)
        long_name = bytearray(data)
        struct.pack_into("<H", long_name, local_b + 26, 201)
        cases = [
            ("method", method, 2, r'sfx: entry "a\.txt": compression method 12 is not '
             r"supported"),
            ("cut data", cut, 2, r'sfx: entry "b\.txt": its data is cut short'),
            ("name over 200 bytes", long_name, 6, "longer than are allowed"),
        ]
        for label, changed, status, message in cases:
            with self.subTest(label):
                with open(exe, "wb") as f:
                    f.write(changed)
                for result in self.run_both(exe):
                    self.assertEqual(result.returncode, status, result.stderr)
                    self.assertRegex(result.stderr.decode(), message)

    def test_password_file_with_nul_refused_alike(self):
        exe, _ = self.built("nul_pw", [("a.txt", b"secret")], "--password", "pw")
        nul_file = path("nul_pw.txt")
        with open(nul_file, "wb") as f:
            f.write(b"p\x00w\n")
        build = sfx("build", "-o", path("nul_pw2.exe"), "--stub", STUBS["pe32"], path("tree"),
                    "--password-file", nul_file, check=False)
        for result in (build,) + self.run_both(exe, "--password-file", nul_file):
            self.assertEqual(result.returncode, 3, result.stderr)
            self.assertIn(NUL_PASSWORD_MESSAGE, result.stderr.decode())
        self.assertFalse(os.path.exists(path("nul_pw2.exe")))

    def test_test_leaves_no_temporary_folder(self):
        exe, data = self.built("tmp", [("a.txt", b"secret")], "--password", "pw",
                               "--encryption", "zipcrypto",
                               "--no-archive-crc")  # the walk's own CRC check
        damaged = path("tmp_damaged.exe")
        data[read_header(data)["archiveStart"] + 30 + 5 + 12] ^= 1  # the data: bad CRC
        with open(damaged, "wb") as f:
            f.write(data)
        _, plain = self.built("tmp_plain", [("a.txt", b"secret")], "--no-archive-crc")
        damaged_plain = path("tmp_plain_damaged.exe")
        plain[read_header(plain)["archiveStart"] + 30 + 5] ^= 1  # the data: bad CRC
        with open(damaged_plain, "wb") as f:
            f.write(plain)
        private = tempfile.mkdtemp(dir=WORK)
        env = dict(os.environ, TMPDIR=private)
        cases = [
            ("right password", exe, ["--password", "pw"], 0),
            ("wrong password", exe, ["--password", "no"], 3),
            ("password too long", exe, ["--password", "p" * 300], 3),
            ("no password", exe, [], 3),
            # Traditional encryption cannot tell a damaged entry from a wrong
            # password that passed the check byte: both are a password problem.
            ("damaged, encrypted", damaged, ["--password", "pw"], 3),
            ("damaged", damaged_plain, [], 2),
            ("not a self-extractor", path("tree/readme.txt"), [], 7),
        ]
        for label, target, options, status in cases:
            with self.subTest(label):
                result = subprocess.run([SFX, "test", target] + options, env=env,
                                        capture_output=True)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(os.listdir(private), [])

    def test_names_and_password_in_the_code_page(self):
        """German and French names and a password through build, the stub's
        walk in code page 1252, sfx extract back to UTF-8, and unzip."""
        files = {"Größe/Übersicht.txt": b"gross", "Été/café crème.txt": b"cafe",
                 "naïve.txt": b""}
        tree = write_tree(path("tree_1252"), files)
        out = path("cp1252.exe")
        data = self.build(tree, out, "--password", "Grüße", "--title", "Schöne Grüße",
                          "--encryption", "zipcrypto")
        walked, _ = walk(data, "Grüße".encode("cp1252"))
        self.assertEqual({n.encode("latin-1"): c for n, c in walked.items()},
                         {n.encode("cp1252"): c for n, c in files.items()})
        self.assertIn("Schöne Grüße".encode("cp1252") + b"\0", data)
        for info in zipfile.ZipFile(out).infolist():
            self.assertEqual(info.flag_bits & 0x800, 0)
        if shutil.which("unzip"):
            listed = run(["unzip", "-Z1", out]).stdout.decode().split()
            self.assertIn("Größe/Übersicht.txt", listed)
        password_file = path("pw_utf8.txt")
        with open(password_file, "w", encoding="utf-8") as f:
            f.write("Grüße\n")
        dest = path("cp1252_out")
        run([SFX, "extract", out, "-d", dest, "--password-file", password_file])
        expected = {n: c for n, c in files.items()}
        expected.update({"Größe": None, "Été": None})
        self.assertEqual(tree_of(dest), expected)
        if HAS_TEST_COMMAND:
            sfx("test", out, "--password", "Grüße")

    def test_code_page_932(self):
        files = {"日本語/テスト.txt": b"nihongo", "ポスター.txt": b"poster"}
        tree = write_tree(path("tree_932"), files)
        out = path("cp932.exe")
        data = self.build(tree, out, "--codepage", "932")
        self.assertIn("日本語/テスト.txt".encode("cp932"), stored_names(data))
        dest = path("cp932_out")
        run([SFX, "extract", out, "-d", dest, "--codepage", "932"])
        self.assertEqual(tree_of(dest), dict(files, **{"日本語": None}))
        self.assertEqual(sfx("test", out, "--codepage", "932").returncode, 0)

    def test_names_the_code_page_cannot_hold(self):
        cases = [
            ("1252", "日本.txt", r'code page 1252 has no character "日"'),
            ("932", "表.txt", r'the character "表" holds the byte of a path separator'),
            ("1251", "é.txt", r'code page 1251 has no character "é"'),
        ]
        for code_page, name, message in cases:
            with self.subTest(code_page=code_page):
                tree = path("cp_tree_" + code_page)
                os.makedirs(tree, exist_ok=True)
                with open(os.path.join(tree, name), "wb") as f:
                    f.write(b"x")
                result = sfx("build", "-o", path("cp.exe"), "--stub", STUBS["pe32"], tree,
                             "--codepage", code_page, check=False)
                self.assertEqual(result.returncode, 6, result.stderr)
                self.assertRegex(result.stderr.decode(), message)
                self.assertFalse(os.path.exists(path("cp.exe")))
        texts = [
            (["--title", "日本"], '--title: code page 1252 has no character "日"'),
            (["--default-folder", "C:\\表", "--codepage", "932"],
             '--default-folder: in code page 932 the character "表" holds the byte of a path '
             'separator'),
        ]
        for options, message in texts:
            with self.subTest(options=options):
                result = sfx("build", "-o", path("cp.exe"), "--stub", STUBS["pe32"],
                             path("tree"), *options, check=False)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr.decode())
                self.assertFalse(os.path.exists(path("cp.exe")))

    def test_input_names_by_the_zip_rules(self):
        """How an input zip's name bytes are read, and what is stored."""
        cp437_a_umlaut = b"\x8e"  # Ä in code page 437
        cases = [
            ("UTF-8 flag", "Ä.txt".encode(), 0x800, b"", "Ä.txt"),
            ("Unicode path field", b"A.txt", 0, unicode_path(b"A.txt", "Ä.txt"), "Ä.txt"),
            ("stale Unicode path field", b"B.txt", 0, unicode_path(b"A.txt", "Ä.txt"),
             "B.txt"),
            ("code page 437", cp437_a_umlaut + b".txt", 0, b"", "Ä.txt"),
            ("UTF-8 without the flag", "Ö.txt".encode(), 0, b"", "Ö.txt"),
        ]
        for label, stored, flags, extra, meant in cases:
            with self.subTest(label):
                source = path("names.zip")
                with open(source, "wb") as f:
                    f.write(raw_zip([(stored, flags, extra)]))
                data = self.build(source, path("names.exe"))
                self.assertEqual(stored_names(data), [meant.encode("cp1252")])


class DamagedDownload(BuildCase):
    """The archive's CRC-32, on by default: sfx extract and sfx test refuse a
    damaged file before writing anything, and sfx info names the failure.
    Built without it, the same damage is found only where the walk meets it."""

    FILES = {"a.bin": random.Random(1).randbytes(5000), "b.bin": random.Random(2).randbytes(5000),
             "c.bin": random.Random(3).randbytes(5000)}

    def built(self, name, *options):
        source = write_tree(path(name + "_tree"), self.FILES)
        out = path(name + ".exe")
        return out, self.build(source, out, *options)

    def test_damage_writes_nothing(self):
        exe, data = self.built("crc")
        self.assertIn("SFXF_ARCHIVE_CRC", sfx("info", exe).stdout.decode())
        for label, damage in DAMAGES:
            with self.subTest(label):
                damaged = path("crc_damaged.exe")
                with open(damaged, "wb") as f:
                    f.write(damage(data))
                dest = tempfile.mkdtemp(dir=WORK)
                extract = sfx("extract", damaged, "-d", dest, check=False)
                self.assertEqual(extract.returncode, 2, extract.stderr)
                self.assertIn("try downloading again", extract.stderr.decode())
                self.assertEqual(os.listdir(dest), [])
                self.assertEqual(sfx("test", damaged, check=False).returncode, 2)
                info = sfx("info", damaged, check=False)
                self.assertEqual(info.returncode, 2)
                self.assertRegex(info.stdout.decode(), r"archive CRC +FAILED")

    def test_without_the_crc_damage_is_found_where_the_walk_meets_it(self):
        exe, data = self.built("nocrc", "--no-archive-crc")
        info = sfx("info", exe).stdout.decode()
        self.assertNotIn("SFXF_ARCHIVE_CRC", info)
        self.assertRegex(info, r"archive CRC +skipped")
        self.assertRegex(info, r"archiveCrc +0x00000000")
        damaged = path("nocrc_damaged.exe")
        with open(damaged, "wb") as f:
            f.write(DAMAGES[1][1](data))  # the middle entry
        dest = tempfile.mkdtemp(dir=WORK)
        extract = sfx("extract", damaged, "-d", dest, check=False)
        self.assertEqual(extract.returncode, 2, extract.stderr)
        self.assertIn("Bad CRC", extract.stderr.decode())
        self.assertEqual(os.listdir(dest), ["a.bin"])


class ChangedAfterPlanning(RefusalCase):
    """Inputs changed between planning and reading, through the test build's
    hook SFX_TEST_AFTER_PLAN (a shell command run in that gap): each file is
    looked at again as it is opened."""

    def setUp(self):
        marker = path("hook_ran")
        tree = os.path.join(WORK, "tree")
        sfx("build", "-o", path("hook.exe"), "--stub", STUBS.get("pe32", ""), tree,
            "--dry-run", check=False, env=dict(os.environ, SFX_TEST_AFTER_PLAN="touch " + marker))
        if not os.path.exists(marker):
            self.skipTest("a tool without the test hook (only the sanitised build has it)")

    def fresh_inputs(self):
        tree = path("changing")
        shutil.rmtree(tree, ignore_errors=True)
        os.makedirs(tree)
        for name in ("keep.txt", "small.txt"):
            with open(os.path.join(tree, name), "wb") as f:
                f.write(b"ten bytes\n")
        archive = path("changing.zip")
        if os.path.lexists(archive):
            os.remove(archive)
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("a.txt", b"a" * 100)
        return tree, os.path.join(tree, "small.txt"), archive

    def test_swapped_for_what_never_ends(self):
        """A pipe or a device is refused at once, and nothing is left."""
        cases = [
            ("file for a pipe", "rm {file} && mkfifo {file}", "small.txt"),
            ("file for a link to /dev/zero", "rm {file} && ln -s /dev/zero {file}", "small.txt"),
            ("zip for a pipe", "rm {zip} && mkfifo {zip}", "changing.zip"),
        ]
        for label, command, named in cases:
            with self.subTest(label):
                tree, small, archive = self.fresh_inputs()
                source = archive if "zip" in label else tree
                env = dict(os.environ, SFX_TEST_AFTER_PLAN=command.format(file=small, zip=archive))
                self.refuse(source, "cannot read .*%s: it is not a regular file" % named,
                            BAD_INPUT, "--jobs", "2", env=env)

    def test_grown_file_is_streamed(self):
        """A file planned at 10 bytes that has 20 MiB when read is never held
        whole: no allocation of 16 MiB is allowed (ASan's limit)."""
        tree, small, _ = self.fresh_inputs()
        out = path("grown.exe")
        env = dict(os.environ, SFX_TEST_AFTER_PLAN="truncate -s 20M " + small,
                   ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":max_allocation_size_mb=16")
        result = sfx("build", "-o", out, "--stub", STUBS.get("pe32", ""), "--level", "0", tree,
                     check=False, env=env, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(zipfile.ZipFile(out).getinfo("small.txt").file_size, 20 << 20)
        run(["unzip", "-tq", out])


INTERRUPTED = 130
COMMAND_LINE_CASES = ("SeveralInputs", "ListCommand", "InputsThatAreNoFiles", "CommandLine",
                      "ProgressAndInterrupt")


class SeveralInputs(RefusalCase):
    """Several inputs, --exclude, --dry-run, and what each refuses."""

    def names(self, out):
        return sorted(zipfile.ZipFile(out).namelist())

    def test_each_input_under_its_own_name(self):
        tree = path("tree")
        out = path("several.exe")
        readme = os.path.join(tree, "readme.txt")
        cases = [
            ("one folder: its contents", [tree], "readme.txt"),
            ("one plain file: itself", [readme], "readme.txt"),
            ("several: each by name", [readme, os.path.join(tree, "bin"), tree + "/deep/"],
             ["bin/", "bin/noise.bin", "bin/zeros.dat", "deep/", "deep/er/",
              "deep/er/still/", "deep/er/still/leaf.txt", "readme.txt"]),
        ]
        for label, inputs, expected in cases:
            with self.subTest(label):
                self.build(inputs[0], out, *inputs[1:])
                names = self.names(out)
                if isinstance(expected, list):
                    self.assertEqual(names, expected)
                else:
                    self.assertIn(expected, names)
                self.assertEqual(sfx("test", out).returncode, 0)

    def test_exclude(self):
        tree = path("tree")
        out = path("excluded.exe")
        cases = [
            (["*.bin"], ["bin/noise.bin"]),
            (["bin"], ["bin/", "bin/noise.bin", "bin/zeros.dat"]),
            (["deep/er"], ["deep/er/", "deep/er/still/", "deep/er/still/leaf.txt"]),
            (["/leaf.txt", "e*.txt"], ["empty.txt"]),  # anchored: no leaf.txt at the top
            (["hollow/", "*.dat", "*.txt"], ["bin/zeros.dat", "deep/er/still/leaf.txt",
                                             "empty.txt", "hollow/", "readme.txt"]),
        ]
        self.build(tree, out)
        full = set(self.names(out))
        for patterns, left_out in cases:
            with self.subTest(patterns):
                options = [a for p in patterns for a in ("--exclude", p)]
                self.build(tree, out, *options)
                self.assertEqual(full - set(self.names(out)), set(left_out))
        zipped = path("exclude_input.zip")
        with zipfile.ZipFile(zipped, "w") as z:
            for name in ("keep.txt", "drop.log", "logs/", "logs/a.txt"):
                z.writestr(name, b"" if name.endswith("/") else b"x")
        self.build(zipped, out, "--exclude", "*.log", "--exclude", "logs")
        self.assertEqual(self.names(out), ["keep.txt"])

    def test_dry_run_lists_and_writes_nothing(self):
        out = path("dry.exe")
        if os.path.exists(out):
            os.remove(out)
        # options before and after the inputs: a pattern takes one word only
        result = sfx("build", "-o", out, "--stub", STUBS["pe32"], "--exclude", "noise.bin",
                     path("tree"), "--dry-run")
        listing = result.stdout.decode()
        self.assertIn("        5000  bin/zeros.dat\n", listing)
        self.assertIn("           -  hollow/\n", listing)
        self.assertNotIn("noise.bin", listing)
        self.assertIn("would write %s: 4 file(s), 5 folder(s), 5844 bytes" % out, listing)
        self.assertFalse(os.path.exists(out))
        # the checks run all the same
        self.refuse(path("tree"), "code page 437 has no", BAD_OPTION, "--dry-run",
                    "--codepage", "437", "--title", "\u20ac")

    def test_refusals_before_writing(self):
        tree = path("tree")
        other = path("other")
        os.makedirs(os.path.join(other, "bin"), exist_ok=True)
        with open(os.path.join(other, "README.TXT"), "wb") as f:
            f.write(b"x")
        not_zip = self.write("broken.zip", b"PK\x03\x04 but nothing else")
        fifo = path("a_fifo")
        if not os.path.exists(fifo):
            os.mkfifo(fifo)
        dangling = path("dangling")
        os.makedirs(dangling, exist_ok=True)
        if not os.path.lexists(os.path.join(dangling, "gone.txt")):
            os.symlink("nowhere.txt", os.path.join(dangling, "gone.txt"))
        cases = [
            ("not a file nor a folder", [fifo], "a_fifo is neither a file nor a folder",
             BAD_INPUT),
            ("a broken link inside a folder", [dangling],
             "gone.txt -> nowhere.txt: a broken link", BAD_INPUT),
            ("missing input", [path("nowhere")], "cannot find input .*nowhere", BAD_INPUT),
            ("missing among several", [tree, path("nowhere")], "cannot find input", BAD_INPUT),
            ("a .zip that is not one", [not_zip], "broken.zip: not a ZIP archive", BAD_INPUT),
            ("same name twice", [os.path.join(tree, "bin"), os.path.join(other, "bin")],
             'two entries would be stored as "bin/"', BAD_NAME),
            ("names differing in case", [os.path.join(tree, "readme.txt"),
                                         os.path.join(other, "README.TXT")],
             '"readme.txt" and "README.TXT" differ only in case', BAD_NAME),
            ("everything excluded", [tree, "--exclude", "*"], "--exclude left every entry out",
             BAD_INPUT),
            ("a root has no name", ["/", tree], "has no name of its own", BAD_INPUT),
        ]
        for label, inputs, message, code in cases:
            with self.subTest(label):
                self.refuse(inputs[0], message, code, *inputs[1:])

    def test_missing_stub(self):
        """Without --stub the tool looks beside itself; a copy of it alone has none."""
        lonely = path("lonely")
        os.makedirs(lonely, exist_ok=True)
        tool = os.path.join(lonely, "sfx")
        shutil.copy(SFX, tool)
        out = os.path.join(lonely, "x.exe")
        result = run([tool, "build", "-o", out, path("tree")], check=False)
        if result.returncode == 0:  # a build tree's tool finds the stub in out/
            self.skipTest("the tool was built with a stub folder")
        self.assertEqual(result.returncode, BAD_STUB, result.stderr)
        self.assertIn(b"no stub at", result.stderr)
        self.assertEqual(sorted(os.listdir(lonely)), ["sfx"])


class AesEntries(RefusalCase):
    """The default password build: WinZip AE-2 entries with 256-bit keys,
    which 7-Zip and bsdtar open byte-exact and the stub's walker (sfx test,
    sfx extract) decrypts; AES entries of a ZIP input kept as they are."""

    PASSWORD = "s3cret"

    def aes_build(self, name, *options):
        out = path(name + ".exe")
        self.build(path("tree"), out, "--password", self.PASSWORD, *options)
        return out

    def extract_with(self, command, out):
        dest = tempfile.mkdtemp(dir=WORK)
        run([part.format(out=out, dest=dest, pw=self.PASSWORD) for part in command])
        return {n: c for n, c in tree_of(dest).items() if c is not None}

    def test_layout_of_an_entry(self):
        out = self.aes_build("aes_layout")
        with open(out, "rb") as f:
            data = f.read()
        for info in zipfile.ZipFile(out).infolist():
            if info.filename.endswith("/"):
                self.assertEqual(info.flag_bits & 1, 0, info.filename)
                continue
            with self.subTest(info.filename):
                self.assertEqual(info.compress_type, 99)
                self.assertEqual(info.flag_bits & 9, 1)  # encrypted, no descriptor
                self.assertEqual(info.CRC, 0)  # AE-2
                self.assertIn(b"\x01\x99\x07\x00\x02\x00AE\x03", info.extra)
                real = struct.unpack_from("<H", info.extra, info.extra.find(b"AE\x03") + 3)[0]
                self.assertIn(real, (0, 8))
                size = len(FOLDER_FILES[info.filename])
                if real == 0:  # salt 16, verifier 2, data, code 10
                    self.assertEqual(info.compress_size, size + 28)
        self.assertIn("SFXF_PASSWORD", sfx("info", out).stdout.decode())
        with open(self.aes_build("aes_layout2"), "rb") as f:
            self.assertNotEqual(data, f.read())  # a random salt per entry

    def test_other_tools_open_it_byte_exact(self):
        out = self.aes_build("aes_tools")
        readers = [("7z", ["7z", "x", "-tzip", "-bd", "-y", "-p{pw}", "-o{dest}", "{out}"])]
        if shutil.which("bsdtar"):
            readers.append(("bsdtar", ["bsdtar", "-x", "--passphrase", "{pw}", "-C", "{dest}",
                                       "-f", "{out}"]))
        for name, command in readers:
            with self.subTest(name):
                if not shutil.which(command[0]):
                    self.skipTest(name + " not installed")
                self.assertEqual(self.extract_with(command, out), FOLDER_FILES)
        with self.subTest("sfx extract"):
            self.assertEqual(self.extract_with(
                [SFX, "extract", "{out}", "-d", "{dest}", "--password", "{pw}"], out),
                FOLDER_FILES)

    def test_wrong_or_missing_password(self):
        out = self.aes_build("aes_wrong")
        for label, options in (("wrong", ["--password", "s3creT"]), ("none", [])):
            with self.subTest(label):
                dest = tempfile.mkdtemp(dir=WORK)
                result = run([SFX, "extract", out, "-d", dest] + options, check=False,
                             stdin=b"")
                self.assertEqual(result.returncode, 3, result.stderr)
                # the first entry's folders are made before its password check
                self.assertEqual([n for n, c in tree_of(dest).items() if c is not None], [])
                self.assertEqual(run([SFX, "test", out] + options, check=False,
                                     stdin=b"").returncode, 3)

    def test_flipped_byte_fails_authentication_and_leaves_no_file(self):
        exe = path("aes_flip.zip")
        with open(exe, "wb") as f:
            f.write(stored_zip([("a.txt", b"A" * 4000)]))
        out = path("aes_flip.exe")
        data = bytearray(self.build(exe, out, "--password", "pw",
                                    "--no-archive-crc"))  # the entry's own code
        local = data.find(b"PK\x03\x04", read_header(data)["archiveStart"])
        name_len, extra_len = struct.unpack_from("<HH", data, local + 26)
        data[local + 30 + name_len + extra_len + 18 + 2000] ^= 0x10  # inside the data
        with open(out, "wb") as f:
            f.write(data)
        for kept in (False, True):
            with self.subTest(existing_file=kept):
                dest = tempfile.mkdtemp(dir=WORK)
                if kept:
                    with open(os.path.join(dest, "a.txt"), "wb") as f:
                        f.write(b"the file that was there")
                result = run([SFX, "extract", out, "-d", dest, "--overwrite", "--password",
                              "pw"], check=False)
                self.assertEqual(result.returncode, 3, result.stderr)
                self.assertIn("tampered with", result.stderr.decode())
                self.assertIn("damaged", result.stderr.decode())
                expected = {"a.txt": b"the file that was there"} if kept else {}
                self.assertEqual(tree_of(dest), expected)
        self.assertEqual(run([SFX, "test", out, "--password", "pw"], check=False).returncode, 3)

    def test_password_asked_on_a_terminal_without_echo(self):
        import pty
        import select
        out = self.aes_build("aes_tty")
        dest = tempfile.mkdtemp(dir=WORK)
        pid, terminal = pty.fork()
        if pid == 0:  # the child: stdin, stdout and stderr are the terminal
            os.execv(SFX, [SFX, "extract", out, "-d", dest, "--quiet"])
        shown = b""
        try:
            while b"Password:" not in shown:
                ready, _, _ = select.select([terminal], [], [], 60)
                self.assertTrue(ready, "no password prompt: %r" % shown)
                shown += os.read(terminal, 1024)
            os.write(terminal, (self.PASSWORD + "\n").encode())
            while True:
                ready, _, _ = select.select([terminal], [], [], 60)
                self.assertTrue(ready, "the run did not end: %r" % shown)
                try:
                    piece = os.read(terminal, 1024)
                except OSError:  # the child has gone: the terminal is closed
                    break
                if not piece:
                    break
                shown += piece
        finally:
            ended, status = os.waitpid(pid, os.WNOHANG)
            if not ended:  # a failed assertion above: the child must not outlive the test
                time.sleep(5)
                ended, status = os.waitpid(pid, os.WNOHANG)
                if not ended:
                    os.kill(pid, signal.SIGKILL)
                    _, status = os.waitpid(pid, 0)
            os.close(terminal)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0, shown)
        self.assertNotIn(self.PASSWORD.encode(), shown)
        self.assertEqual({n: c for n, c in tree_of(dest).items() if c is not None}, FOLDER_FILES)

    def aes_zip(self, name, *options):
        if not shutil.which("7z"):
            self.skipTest("7z not installed")
        archive = path(name + ".zip")
        if os.path.exists(archive):
            os.remove(archive)
        run(["7z", "a", "-tzip", "-bd", "-ppw"] + list(options) + [archive, "."],
            cwd=path("tree"))
        return archive

    def test_7z_aes_input_kept_as_it_is(self):
        archive = self.aes_zip("aes_7z", "-mem=AES256")
        for label, options in (("no password", []), ("its password", ["--password", "pw"])):
            with self.subTest(label):
                out = path("aes_7z_%d.exe" % len(options))
                self.build(archive, out, *options)
                theirs = {i.filename: i for i in zipfile.ZipFile(archive).infolist()}
                for info in zipfile.ZipFile(out).infolist():
                    self.assertEqual(info.compress_type, theirs[info.filename].compress_type)
                    self.assertEqual(info.compress_size, theirs[info.filename].compress_size)
                self.assertEqual(self.extract_with(
                    [SFX, "extract", "{out}", "-d", "{dest}", "--password", "pw"], out),
                    FOLDER_FILES)
                sfx("test", out, "--password", "pw")
        self.refuse(archive, "different password", 3, "--password", "other")

    def test_aes128_input_refused(self):
        archive = self.aes_zip("aes_128", "-mem=AES128")
        self.refuse(archive, "AES-128: the stub decrypts AES-256 only", 8)

    def test_zipcrypto_is_labelled_in_help(self):
        help_text = " ".join(sfx("build", "--help").stdout.decode().split())
        self.assertIn("zipcrypto", help_text)
        self.assertIn("protects NOTHING against a known-plaintext attack", help_text)


class ListCommand(BuildCase):
    def test_columns_and_totals(self):
        source = path("list.zip")
        with zipfile.ZipFile(source, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr(zipfile.ZipInfo("Gr\u00fc\u00dfe/", (2024, 5, 6, 7, 8, 10)), b"")
            z.writestr(zipfile.ZipInfo("Gr\u00fc\u00dfe/a.txt", (2024, 5, 6, 7, 8, 10)),
                       b"a" * 1000, compress_type=zipfile.ZIP_DEFLATED)
            z.writestr(zipfile.ZipInfo("b.bin", (2001, 2, 3, 4, 5, 6)), b"", )
        out = path("list.exe")
        self.build(source, out, "--password", "pw")
        lines = sfx("list", out).stdout.decode().splitlines()
        self.assertEqual(lines[0].split(), ["Size", "Packed", "Saved", "Date", "Method", "Name"])
        row = lines[2].split()
        self.assertEqual(row[0], "1000")
        self.assertEqual(row[3:], ["2024-05-06", "07:08", "deflated*", "Gr\u00fc\u00dfe/a.txt"])
        self.assertEqual(lines[1].split()[-1], "Gr\u00fc\u00dfe/")  # folders stay plain
        self.assertEqual(lines[3].split()[3:], ["2001-02-03", "04:05", "stored*", "b.bin"])
        self.assertRegex(lines[-1], r"^\s+1000\s+\d+\s+\d+%\s+3 entries$")
        # the names as a Windows set to another code page would show the bytes
        lines = sfx("list", out, "--codepage", "1251").stdout.decode().splitlines()
        self.assertTrue(lines[1].endswith("Gr\u044c\u042fe/"), lines[1])

    def test_unreadable(self):
        # a missing file is a bad argument, as in every command
        for label, target, message, status in (
                ("missing", path("nowhere.exe"), "nowhere.exe", 1),
                ("not a zip", STUBS.get("pe32"), "not a ZIP archive", 2)):
            with self.subTest(label):
                if not target:
                    self.skipTest("no stub")
                result = sfx("list", target, check=False)
                self.assertEqual(result.returncode, status)
                self.assertIn(message.encode(), result.stderr)


class InputsThatAreNoFiles(BuildCase):
    """A device or a FIFO named as a file is refused at once, as an
    unreadable file is: read whole, it would never end or never begin."""

    TIMEOUT = 30

    def test_devices_and_fifos_refused(self):
        fifo = path("a-fifo")
        if not os.path.exists(fifo):
            os.mkfifo(fifo)
        commands = [
            (["list", "{}"], 2),
            (["info", "{}"], 1),
            (["test", "{}"], 7),
            (["extract", "{}", "-d", path("never-extracted")], 7),
            (["build", "-o", path("never.exe"), "--stub", "{}", path("tree")], BAD_STUB),
        ]
        for target in ("/dev/zero", fifo):
            for args, status in commands:
                with self.subTest(args[0], target=target):
                    result = subprocess.run([SFX] + [a.replace("{}", target) for a in args],
                                            capture_output=True, timeout=self.TIMEOUT)
                    self.assertEqual(result.returncode, status, result.stderr)
                    self.assertIn(b"not a regular file", result.stderr)
        self.assertFalse(os.path.exists(path("never.exe")))
        self.assertFalse(os.path.exists(path("never-extracted")))


class CommandLine(unittest.TestCase):
    """The statuses the argument parser gives, whichever way the line is wrong."""

    def test_statuses(self):
        cases = [
            ([], 1), (["bogus"], 1), (["build"], 1), (["build", "x"], 1),
            (["build", "-o", "x.exe"], 1), (["list"], 1), (["extract", "x.exe"], 1),
            (["test", "--no-such"], 1), (["info"], 1),
            (["--help"], 0), (["build", "--help"], 0), (["list", "--help"], 0),
        ]
        for argv, code in cases:
            with self.subTest(argv=argv):
                self.assertEqual(sfx(*argv, check=False).returncode, code)

    def test_help_has_examples(self):
        for command in ("build", "list", "info", "test", "extract"):
            with self.subTest(command):
                text = sfx(command, "--help").stdout.decode()
                self.assertIn("Examples:\n  sfx %s " % command, text)
                self.assertIn("Exit status", text)


def on_terminal(argv, interrupt_when=None, timeout=120):
    """Runs ARGV with a pseudo-terminal as its stdin, stdout and stderr;
    sends SIGINT once INTERRUPT_WHEN (bytes) has appeared in the output.
    Returns (exit status, output)."""
    import pty
    import select
    import signal
    master, slave = pty.openpty()
    process = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave)
    os.close(slave)
    output = b""
    sent = False
    try:
        while True:
            ready, _, _ = select.select([master], [], [], timeout)
            if not ready:
                process.kill()
                raise AssertionError("no output for %ds: %r" % (timeout, output[-300:]))
            try:
                data = os.read(master, 65536)
            except OSError:  # the other side is closed
                break
            if not data:
                break
            output += data
            if interrupt_when and not sent and interrupt_when in output:
                process.send_signal(signal.SIGINT)
                sent = True
    finally:
        os.close(master)
    return process.wait(timeout=timeout), output


class ProgressAndInterrupt(BuildCase):
    """The bar on a terminal, quiet elsewhere; Ctrl-C leaves nothing half done."""

    @classmethod
    def setUpClass(cls):
        rng = random.Random(3)
        write = {"a/zeros.bin": bytes(8 << 20), "b/noise.bin": rng.randbytes(3 << 20),
                 "c/zeros2.bin": bytes(24 << 20)}
        cls.tree = write_tree(path("large"), write)

    def test_bar_on_a_terminal_only(self):
        if "pe32" not in STUBS:
            self.skipTest("no stub")
        out = path("large.exe")
        build = [SFX, "build", "-o", out, "--stub", STUBS["pe32"], self.tree]
        for label, argv, verb in (("build", build, b"packing ["),
                                  ("test", [SFX, "test", out], b"testing ["),
                                  ("extract", [SFX, "extract", out, "-d", path("bar_out"),
                                               "--overwrite"], b"extracting [")):
            with self.subTest(label):
                status, output = on_terminal(argv)
                self.assertEqual(status, 0, output)
                self.assertIn(verb, output)
                self.assertRegex(output, rb"\r *\r")  # cleared before the summary
                status, output = on_terminal(argv + ["--quiet"])
                self.assertEqual((status, output), (0, b""))
                piped = run(argv)
                self.assertNotIn(b"\r", piped.stdout + piped.stderr)

    def test_interrupted_build_leaves_nothing(self):
        if "pe32" not in STUBS:
            self.skipTest("no stub")
        folder = path("interrupted_build")
        os.makedirs(folder, exist_ok=True)
        out = os.path.join(folder, "setup.exe")
        status, output = on_terminal([SFX, "build", "-o", out, "--stub", STUBS["pe32"],
                                      self.tree], interrupt_when=b"packing [")
        self.assertEqual(status, INTERRUPTED, output)
        self.assertIn(b"interrupted: nothing written", output)
        self.assertEqual(os.listdir(folder), [])

    def test_interrupted_extract_names_what_it_removed(self):
        if "pe32" not in STUBS:
            self.skipTest("no stub")
        out = path("interrupt.exe")
        self.build(self.tree, out)
        dest = path("interrupted_extract")
        shutil.rmtree(dest, ignore_errors=True)
        status, output = on_terminal([SFX, "extract", out, "-d", dest],
                                     interrupt_when=b"extracting [")
        self.assertEqual(status, INTERRUPTED, output)
        match = re.search(rb'removed the partly written "([^"]+)"; (\d) file\(s\) extracted',
                          output)
        self.assertIsNotNone(match, output)
        extracted = tree_of(dest)
        self.assertNotIn(match.group(1).decode(), extracted)
        for name, content in extracted.items():  # what stays is whole
            if content is not None:
                with open(os.path.join(self.tree, name), "rb") as f:
                    self.assertEqual(f.read(), content, name)


def main():
    global SFX, STUB_DIR
    parser = argparse.ArgumentParser()
    parser.add_argument("--sfx", required=True)
    parser.add_argument("--stub-dir")
    parser.add_argument("--group", choices=("builder", "cli"),
                        help="only the builder's checks, or only the command line's")
    args, rest = parser.parse_known_args()
    SFX = os.path.abspath(args.sfx)
    STUB_DIR = args.stub_dir
    if args.group and not rest:
        rest = [name for name, value in globals().items()
                if isinstance(value, type) and issubclass(value, unittest.TestCase)
                and (name in COMMAND_LINE_CASES) == (args.group == "cli")]
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=1)


if __name__ == "__main__":
    main()
