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
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sfx_walk import Cipher, WalkError, read_header, walk  # noqa: E402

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


def run(args, cwd=None, stdin=None, check=True):
    result = subprocess.run(args, cwd=cwd, input=stdin, capture_output=True)
    if check and result.returncode != 0:
        raise AssertionError("%s failed (%d): %s%s" % (
            args, result.returncode, result.stdout.decode(errors="replace"),
            result.stderr.decode(errors="replace")))
    return result


def sfx(*args, check=True):
    return run([SFX] + [str(a) for a in args], check=check)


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
    for name, content in FOLDER_FILES.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
    os.makedirs(os.path.join(root, "hollow"))
    return root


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
        data = self.build(path("tree"), out, "--password", "s3cret")
        self.assert_good(out, data, FOLDER_FILES, password=b"s3cret")
        with self.assertRaisesRegex(WalkError, "Incorrect password"):
            walk(data, b"wrong")
        for info in zipfile.ZipFile(out).infolist():
            folder = info.filename.endswith("/")
            self.assertEqual(info.flag_bits & 1, 0 if folder else 1, info.filename)
            self.assertEqual(info.flag_bits & 8, 0, info.filename)
        self.assertIn("SFXF_PASSWORD", sfx("info", out).stdout.decode())


class ZipInput(BuildCase):
    CONTENT = {"a.txt": b"hello " * 50, "sub/b.bin": bytes(range(256)) * 8, "e.txt": b""}

    @classmethod
    def setUpClass(cls):
        cls.src = path("zipsrc")
        for name, content in cls.CONTENT.items():
            p = os.path.join(cls.src, name)
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "wb") as f:
                f.write(content)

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
        data = self.build(archive, out, "--password", "pw")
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


class Refusals(BuildCase):
    def refuse(self, source, message, *options):
        out = path("refused.exe")
        result = sfx("build", "-o", out, "--stub", STUBS["pe32"], source, *options,
                     check=False)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertRegex(result.stderr.decode(), message)
        self.assertFalse(os.path.exists(out))

    def write(self, name, data):
        p = path(name)
        with open(p, "wb") as f:
            f.write(data)
        return p

    def test_archives_the_stub_cannot_extract(self):
        if "pe32" not in STUBS:
            self.skipTest("no stub")
        bz = path("bzip2.zip")
        with zipfile.ZipFile(bz, "w", zipfile.ZIP_BZIP2) as z:
            z.writestr("a.txt", b"abc" * 100)
        aes = stored_zip([("a.txt", b"abc")])
        patch_all(aes, b"PK\x03\x04", 8, "<H", 99)
        patch_all(aes, b"PK\x01\x02", 10, "<H", 99)
        overlong = stored_zip([("a.txt", b"abc")])
        patch_all(overlong, b"PK\x01\x02", 20, "<I", 0xFFFFFFF0)
        cases = [
            ("method 12", bz, "compression method 12"),
            ("size past the end", self.write("overlong.zip", overlong), "runs past the end"),
            ("AES", self.write("aes.zip", aes), "AES"),
            ("zip64 sizes", self.write("zip64.zip", zip64_sized_zip()), "Zip64"),
            ("name of 201", self.write("long.zip", stored_zip([("n" * 201, b"")])),
             "201 bytes"),
            ("empty name", self.write("empty.zip", stored_zip([("", b"x")])), "empty name"),
            ("climbing name", self.write("climb.zip", stored_zip([("a/../../x", b"")])),
             "outside the destination"),
            ("absolute name", self.write("abs.zip", stored_zip([("/etc/x", b"")])),
             "outside the destination"),
            ("not a zip", self.write("junk.zip", b"not a zip at all" * 4), "not a ZIP"),
        ]
        for label, source, message in cases:
            with self.subTest(label):
                self.refuse(source, message)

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
                self.refuse(tree, "at most %d" % at_bound, option, "x" * (at_bound + 1))
        self.refuse(tree, "at most 1256", "--default-folder", "f" * 260,
                    "--startup-text", "s" * 513, "--info", "i" * 511)

    def test_wrong_password_for_encrypted_zip(self):
        if not shutil.which("zip"):
            self.skipTest("zip not installed")
        archive = path("enc_other.zip")
        run(["zip", "-q", "-P", "one", archive, "readme.txt"], cwd=path("tree"))
        self.refuse(archive, "different password", "--password", "two")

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
                self.assertEqual(result.returncode, 1)
                self.assertRegex(result.stderr.decode(), message)


class HeaderAndInfo(BuildCase):
    def test_flags_by_option(self):
        cases = [
            (["--overwrite"], ["SFXF_OVERWRITE"]),
            (["--auto"], ["SFXF_AUTO"]),
            (["--title", "T", "--title-window"], ["SFXF_HAS_TITLE", "SFXF_TITLE_WINDOW"]),
            (["--startup-text", "Go?", "--ask", "yes-no"], ["SFXF_PROMPT_ASK"]),
            (["--startup-text", "Go?", "--ask", "ok-cancel"],
             ["SFXF_PROMPT_ASK", "SFXF_PROMPT_OKCANCEL"]),
            (["--crc-from-sections"], ["SFXF_CRC_FROM_SECTIONS"]),
            ([], []),
        ]
        for options, names in cases:
            with self.subTest(options=options):
                out = path("flags.exe")
                self.build(path("tree"), out, *options)
                info = sfx("info", out).stdout.decode()
                flags_line = [l for l in info.splitlines() if l.startswith("flags")][0]
                self.assertEqual(flags_line.split()[2:], names)

    def test_strings_block(self):
        out = path("strings.exe")
        data = self.build(path("tree"), out, "--default-folder", "C:\\Ombrex",
                          "--startup-text", "Unpack?", "--title", "Demo", "--info", "v1")
        header = read_header(data)
        block = data[header["stringsStart"]:header["archiveStart"]]
        self.assertEqual(block, b"C:\\Ombrex\0\0Unpack?\0Demo\0v1\0")
        self.assertEqual(header["stringsStart"] % 512, 0)

    def test_self_check_outcomes(self):
        out = path("checks.exe")
        data = bytearray(self.build(path("tree"), out))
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
                self.assertEqual(read_header(data)["stringsStart"], raw_at)


def main():
    global SFX, STUB_DIR
    parser = argparse.ArgumentParser()
    parser.add_argument("--sfx", required=True)
    parser.add_argument("--stub-dir")
    args, rest = parser.parse_known_args()
    SFX = os.path.abspath(args.sfx)
    STUB_DIR = args.stub_dir
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=1)


if __name__ == "__main__":
    main()
