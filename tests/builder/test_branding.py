"""test_branding.py -- the sender's icon, version information and execution
level in a self-extractor, read back by an independent PE reader (pefile).

Builds from the product stub with an .ico of several sizes (one of them a
PNG-compressed 256-pixel image, the others bitmaps), version strings and
--admin, then reads the file with pefile: each icon image byte-equal to the
.ico's, the strings and the fixed version as given, the manifest's level.
Also: refusals (no icon, an unknown key), the same bytes from two builds,
the default version resource, and what `sfx info` lists.

pefile is a Debian package (python3-pefile): run this with /usr/bin/python3.

Usage: test_branding.py --sfx PATH --stub-dir DIR [unittest options]
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

try:
    import pefile
except ImportError:  # the CMake file runs this with Debian's interpreter
    pefile = None

SFX = STUB = WORK = None
VERSION = [("CompanyName", "Example Software GmbH"), ("ProductName", "Widget Suite"),
           ("FileDescription", "Widget Suite Setup"), ("LegalCopyright", "© 2026 Example"),
           ("ProductVersion", "2.5 beta"), ("FileVersion", "2.5.17.301")]


def png(size):
    """A small real PNG: a size x size RGBA gradient."""
    rows = b"".join(b"\0" + b"".join(bytes((x * 255 // size, y * 255 // size, 128, 255))
                                     for x in range(size))
                    for y in range(size))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data)))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def bitmap(size, bits):
    """An icon bitmap: BITMAPINFOHEADER (height doubled for the mask), the
    pixels, then the 1-bit AND mask."""
    row = (size * bits + 31) // 32 * 4
    mask_row = (size + 31) // 32 * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bits, 0,
                         (row + mask_row) * size, 0, 0, 0, 0)
    palette = bytes(4 * (1 << bits)) if bits <= 8 else b""
    pixels = bytes((i * 7 + size) & 0xFF for i in range(row * size))
    return header + palette + pixels + bytes(mask_row * size)


def ico(images):
    """images: (width, bits, data); 256 is written as 0."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for width, bits, data in images:
        w = 0 if width == 256 else width
        out += struct.pack("<BBBBHHII", w, w, 16 if bits == 4 else 0, 0, 1, bits, len(data),
                           offset)
        offset += len(data)
    return out + b"".join(data for _, _, data in images)


ICON_IMAGES = [(16, 4, bitmap(16, 4)), (32, 32, bitmap(32, 32)), (48, 32, bitmap(48, 32)),
               (256, 32, png(256))]


def sfx(*args, check=True):
    result = subprocess.run([SFX] + [str(a) for a in args], capture_output=True)
    if check and result.returncode != 0:
        raise AssertionError("sfx %s failed (%d): %s" % (
            args, result.returncode, result.stderr.decode(errors="replace")))
    return result


def resources(pe, type_id):
    """{(name id, language): bytes} of one resource type."""
    found = {}
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id != type_id:
            continue
        for name in kind.directory.entries:
            for language in name.directory.entries:
                entry = language.data.struct
                found[(name.id, language.id)] = pe.get_data(entry.OffsetToData, entry.Size)
    return found


class Branding(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tree = os.path.join(WORK, "tree")
        os.makedirs(os.path.join(cls.tree, "sub"), exist_ok=True)
        for name, data in (("readme.txt", b"hello\r\n" * 50), ("sub/data.bin", bytes(range(256)))):
            with open(os.path.join(cls.tree, name), "wb") as f:
                f.write(data)
        cls.icon = os.path.join(WORK, "widget.ico")
        with open(cls.icon, "wb") as f:
            f.write(ico(ICON_IMAGES))

    def build(self, name, *options):
        out = os.path.join(WORK, name)
        sfx("build", "-q", "--stub", STUB, "-o", out, self.tree, *options)
        with open(out, "rb") as f:
            return out, f.read()

    def branded(self, name="branded.exe"):
        options = ["--icon", self.icon, "--admin"]
        for key, value in VERSION:
            options += ["--version-info", "%s=%s" % (key, value)]
        return self.build(name, *options)

    def test_icon_images_byte_equal(self):
        out, _ = self.branded()
        pe = pefile.PE(out)
        icons = resources(pe, pefile.RESOURCE_TYPE["RT_ICON"])
        groups = resources(pe, pefile.RESOURCE_TYPE["RT_GROUP_ICON"])
        self.assertEqual(len(groups), 1)
        group = next(iter(groups.values()))
        count, = struct.unpack_from("<H", group, 4)
        self.assertEqual(count, len(ICON_IMAGES))
        by_id = {name: data for (name, _), data in icons.items()}
        self.assertEqual(len(by_id), len(ICON_IMAGES))
        for i, (width, bits, data) in enumerate(ICON_IMAGES):
            w, h, _, _, _, entry_bits, size, image_id = struct.unpack_from(
                "<BBBBHHIH", group, 6 + 14 * i)
            self.assertEqual((w or 256, entry_bits, size), (width, bits, len(data)))
            self.assertEqual(by_id[image_id], data, "image %d" % i)

    def test_version_strings_and_fixed_part(self):
        out, _ = self.branded()
        pe = pefile.PE(out)
        strings = {}
        for info in pe.FileInfo[0]:
            if info.Key == b"StringFileInfo":
                for table in info.StringTable:
                    self.assertEqual(table.LangID.lower(), b"040904b0")
                    strings.update({k.decode(): v.decode("utf-8") for k, v in
                                    table.entries.items()})
        self.assertEqual(strings, dict(VERSION))
        fixed = pe.VS_FIXEDFILEINFO[0]
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), (2 << 16 | 5, 17 << 16 | 301))
        # "2.5 beta" has no numbers of its own: the file's stand for it
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS),
                         (2 << 16 | 5, 17 << 16 | 301))

    def test_admin_manifest(self):
        for options, level in (((), "asInvoker"), (("--admin",), "requireAdministrator")):
            with self.subTest(level=level):
                out, _ = self.build("level-%s.exe" % level, *options)
                manifests = resources(pefile.PE(out), pefile.RESOURCE_TYPE["RT_MANIFEST"])
                manifest = manifests[(1, 1033)].decode()
                self.assertIn('level="%s"' % level, manifest)
                self.assertEqual(manifest.count("level="), 1)

    def test_default_version_names_the_tool(self):
        out, _ = self.build("plain.exe")
        pe = pefile.PE(out)
        table = pe.FileInfo[0][0].StringTable[0].entries
        self.assertIn(b"Ombrex Self-Extractor", table[b"ProductName"])
        self.assertRegex(table[b"FileVersion"].decode(), r"^\d+\.\d+\.\d+$")
        # the stub's own icon stays
        self.assertEqual(len(resources(pe, pefile.RESOURCE_TYPE["RT_ICON"])), 2)

    def test_same_bytes_twice_and_checks_pass(self):
        _, first = self.branded("twice-1.exe")
        out, second = self.branded("twice-2.exe")
        self.assertEqual(first, second)
        info = sfx("info", out).stdout.decode()  # status 0: every check passes
        self.assertIn("stub CRC       passed", info)
        self.assertIn("icon           16x16, 4 bits; 32x32, 32 bits; 48x48, 32 bits; "
                      "256x256, PNG", info)
        self.assertIn("version        2.5.17.301", info)
        self.assertIn('CompanyName    "Example Software GmbH"', info)
        self.assertIn('LegalCopyright "© 2026 Example"', info)
        self.assertIn("manifest       requireAdministrator", info)
        if b"test" in subprocess.run([SFX, "--help"], capture_output=True).stdout:
            sfx("test", out)

    def test_refusals(self):
        not_icon = os.path.join(WORK, "not.ico")
        with open(not_icon, "wb") as f:
            f.write(png(16))  # a PNG file is no .ico
        truncated = os.path.join(WORK, "truncated.ico")
        with open(truncated, "wb") as f:
            f.write(ico(ICON_IMAGES)[:-10])
        cases = [
            (["--icon", not_icon], "no icon file"),
            (["--icon", truncated], "image 4 lies outside the file"),
            (["--version-info", "Comments=x"], 'unknown key "Comments"'),
            (["--version-info", "FileVersion=1.x"], "is not a.b.c.d"),
            (["--version-info", "ProductName"], "is not KEY=VALUE"),
            (["--version-info", "ProductName=a", "--version-info", "ProductName=b"],
             "given twice"),
        ]
        for options, reason in cases:
            with self.subTest(options=options):
                out = os.path.join(WORK, "refused.exe")
                result = sfx("build", "-q", "--stub", STUB, "-o", out, self.tree, *options,
                             check=False)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(reason, result.stderr.decode())
                self.assertFalse(os.path.exists(out))


def main():
    global SFX, STUB, WORK
    parser = argparse.ArgumentParser()
    parser.add_argument("--sfx", required=True)
    parser.add_argument("--stub-dir", required=True)
    args, rest = parser.parse_known_args()
    if pefile is None:
        print("test_branding.py: pefile missing (python3-pefile, /usr/bin/python3)")
        return 77
    SFX = os.path.abspath(args.sfx)
    STUB = os.path.join(args.stub_dir, "sfxstub32.exe")
    if not os.path.exists(STUB):
        print("test_branding.py: no product stub in " + args.stub_dir)
        return 77
    with tempfile.TemporaryDirectory() as work:
        WORK = work
        program = unittest.main(argv=[sys.argv[0]] + rest, exit=False)
        return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
