"""test_tool.py -- sfx.exe, the Windows build of the sfx tool, under Wine,
and names in code page 1252 from both builds of the tool.

sfx.exe builds a self-extractor from a folder given the Windows way (drive
letter, backslashes) whose names hold German and French letters; the x86_64
twin stub extracts it unattended (-auto FOLDER), and the tree must equal the
source, names, contents and dates. sfx.exe then lists, inspects, tests and
extracts it with the stub's own code running on Wine's Win32 calls. The same
tree built by the Linux tool must extract to the same names: the prefix runs
with ANSI code page 1252, the tool's default.

sfx.exe carries the product stub, which cannot run here (i386), so the
builds that are run use --stub with the twin; one build without --stub
shows that the product stub inside sfx.exe is used and passes its checks.
"""

import os
import re
import subprocess
import tempfile
import unittest
import zipfile

from sfximage import write_files
from winelib import WineTestCase, artifact, environment, windows_path

SOURCE_MTIME = 1700000000  # an even second: DOS times count in twos
TREE = {
    "liesmich.txt": b"Willkommen\r\n" * 30,
    "Gr\u00f6\u00dfe/\u00dcbersicht.txt": "Sch\u00f6ne Gr\u00fc\u00dfe\n".encode(),
    "Gr\u00f6\u00dfe/Stra\u00dfe/M\u00e4rz.csv": b"a;b\r\n1;2\r\n" * 200,
    "\u00c9t\u00e9/caf\u00e9 cr\u00e8me.txt": b"",
    "\u00c9t\u00e9/na\u00efve r\u00e9sum\u00e9.doc": bytes(range(256)) * 16,
    "\u00e6uvre \u0153uvre \u20ac.txt": "Co\u00fbt : 12 \u20ac\n".encode(),
}
EMPTY_FOLDER = "vide \u00e0 d\u00e9faut"
TOOL_TIMEOUT = 60


def make_tree(root):
    write_files(root, TREE)
    os.makedirs(os.path.join(root, EMPTY_FOLDER), exist_ok=True)
    for folder, dirs, names in os.walk(root):
        for name in dirs + names:
            os.utime(os.path.join(folder, name), (SOURCE_MTIME, SOURCE_MTIME))
    return root


def tree_of(root):
    """{relative name: (bytes or None for a folder, mtime)} below ROOT."""
    found = {}
    for folder, dirs, names in os.walk(root):
        for name in dirs + names:
            path = os.path.join(folder, name)
            key = os.path.relpath(path, root)
            if name in dirs:
                found[key + "/"] = None
            else:
                with open(path, "rb") as f:
                    found[key] = (f.read(), int(os.path.getmtime(path)))
    return found


def expected_tree():
    expected = {name: (data, SOURCE_MTIME) for name, data in TREE.items()}
    for name in list(TREE) + [EMPTY_FOLDER + "/x"]:
        parts = name.split("/")[:-1]
        for depth in range(1, len(parts) + 1):
            expected["/".join(parts[:depth]) + "/"] = None
    return expected


def sfx_exe(*args, variables=None):
    """Runs sfx.exe under Wine (with VARIABLES added to its environment);
    returns (status, stdout, stderr), UTF-8.
    The output goes to files, not pipes: the first program of a prefix's
    session starts Wine's own background services, which inherit its
    handles and would hold a pipe open long after sfx.exe has ended."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        done = subprocess.run(["wine", artifact("sfx.exe")] + [str(a) for a in args],
                              env=dict(environment(), **(variables or {})),
                              stdin=subprocess.DEVNULL, stdout=out,
                              stderr=err, timeout=TOOL_TIMEOUT)
        texts = []
        for stream in (out, err):
            stream.seek(0)
            texts.append(stream.read().decode("utf-8", "replace").replace("\r\n", "\n"))
    return (done.returncode, texts[0], texts[1])


def lzma_encoder(version_text):
    """The encoder a tool's --version names: "liblzma 5.4.1"."""
    return re.search(r"^LZMA encoder: (.*)$", version_text, re.M).group(1)


class WindowsTool(WineTestCase):
    required_artifacts = ("sfx.exe", "sfx", "sfxstub64.exe", "sfxstub32.exe")

    def setUp(self):
        super().setUp()
        self.source = make_tree(os.path.join(self.work, "Quelle"))
        self.twin = windows_path(artifact("sfxstub64.exe"))

    def unpack_with_twin(self, exe):
        """The twin extracts EXE unattended; returns the folder."""
        out = os.path.join(self.work, "entpackt-" + os.path.basename(exe))
        program = self.start(exe, "-auto", windows_path(out))
        self.assertExits(program, 0, timeout=TOOL_TIMEOUT)
        return out

    def assertTreeIsSource(self, folder):
        self.assertEqual(tree_of(folder), expected_tree())

    def test_prefix_code_page_is_1252(self):
        """What the name tests below stand on: Wine's ANSI code page (it comes
        from the Unix locale, not the registry), as sfx.exe reports it when
        asked for another."""
        code, out, err = sfx_exe("test", windows_path(os.path.join(self.source, "liesmich.txt")),
                                 "--codepage", "437")
        self.assertEqual(code, 1, out + err)
        self.assertIn("in the system's code page, 1252", err)

    def test_build_extract_list_info_test(self):
        exe = os.path.join(self.work, self.unique_name())
        code, out, err = sfx_exe("build", "-o", windows_path(exe), "--stub", self.twin,
                                 windows_path(self.source))
        self.assertEqual(code, 0, err)
        self.assertIn("sfx build: wrote", out)
        self.assertTreeIsSource(self.unpack_with_twin(exe))

        code, out, err = sfx_exe("list", windows_path(exe))
        self.assertEqual(code, 0, err)
        for name in TREE:
            self.assertIn(name, out)
        self.assertIn("%d entries" % len(expected_tree()), out)
        code, out, err = sfx_exe("info", windows_path(exe))
        self.assertEqual(code, 0, out + err)
        code, out, err = sfx_exe("test", windows_path(exe))
        self.assertEqual(code, 0, err)
        self.assertIn("%d file(s) OK" % len(TREE), out)

        unpacked = os.path.join(self.work, "sfx-extract")
        code, out, err = sfx_exe("extract", windows_path(exe), "-d", windows_path(unpacked))
        self.assertEqual(code, 0, err)
        self.assertIn("%d file(s) unzipped successfully" % len(TREE), out)
        self.assertTreeIsSource(unpacked)

    def test_lzma_entries(self):
        """sfx.exe's own liblzma (compiled from Debian's source) makes LZMA
        entries that the twin extracts."""
        exe = os.path.join(self.work, self.unique_name())
        code, out, err = sfx_exe("build", "-q", "--method", "lzma", "-o", windows_path(exe),
                                 "--stub", self.twin, windows_path(self.source))
        self.assertEqual(code, 0, out + err)
        with zipfile.ZipFile(exe) as archive:
            self.assertIn(zipfile.ZIP_LZMA, [info.compress_type for info in archive.infolist()])
        self.assertTreeIsSource(self.unpack_with_twin(exe))

    def test_linux_build_names_in_1252(self):
        """The Linux tool's names, stored in code page 1252, come out right."""
        exe = os.path.join(self.work, self.unique_name())
        subprocess.run([artifact("sfx"), "build", "-q", "-o", exe, "--stub",
                        artifact("sfxstub64.exe"), self.source], check=True)
        self.assertTreeIsSource(self.unpack_with_twin(exe))

    def test_several_inputs_and_exclude(self):
        exe = os.path.join(self.work, self.unique_name())
        code, out, err = sfx_exe("build", "-o", windows_path(exe), "--stub", self.twin,
                                 "--exclude", "*.doc", "--exclude", "Stra*",
                                 windows_path(os.path.join(self.source, "liesmich.txt")),
                                 windows_path(os.path.join(self.source, "\u00c9t\u00e9")),
                                 windows_path(os.path.join(self.source, "Gr\u00f6\u00dfe")))
        self.assertEqual(code, 0, err)
        out = self.unpack_with_twin(exe)
        self.assertEqual(sorted(tree_of(out)), sorted([
            "liesmich.txt", "\u00c9t\u00e9/", "\u00c9t\u00e9/caf\u00e9 cr\u00e8me.txt",
            "Gr\u00f6\u00dfe/", "Gr\u00f6\u00dfe/\u00dcbersicht.txt"]))

    def test_product_stub_inside(self):
        exe = os.path.join(self.work, "product.exe")
        code, out, err = sfx_exe("build", "-o", windows_path(exe), windows_path(self.source))
        self.assertEqual(code, 0, err)
        with open(exe, "rb") as f:
            data = f.read()
        with open(artifact("sfxstub32.exe"), "rb") as f:
            stub = f.read()
        self.assertEqual(data[:0x80], stub[:0x80])  # DOS header and stub: untouched
        code, out, err = sfx_exe("info", windows_path(exe))
        self.assertEqual(code, 0, out + err)

    def test_refusals_leave_nothing(self):
        exe = os.path.join(self.work, "refused.exe")
        other = write_files(os.path.join(self.work, "andere"), {"liesmich.txt": b"other"})
        cases = [
            (["build", "-o", windows_path(exe), "--stub", self.twin,
              windows_path(os.path.join(self.work, "nowhere"))], 2, "cannot find input"),
            (["build", "-o", windows_path(exe), "--stub", self.twin,
              windows_path(os.path.join(self.source, "liesmich.txt")),
              windows_path(os.path.join(other, "liesmich.txt"))], 6,
             'two entries would be stored as "liesmich.txt"'),
        ]
        for argv, status, message in cases:
            with self.subTest(message):
                code, out, err = sfx_exe(*argv)
                self.assertEqual(code, status, out + err)
                self.assertIn(message, err)
                self.assertFalse(os.path.exists(exe))
                self.assertEqual([n for n in os.listdir(self.work) if ".sfx-" in n], [])

class SameBytesFromBothTools(WineTestCase):
    """The Linux tool and sfx.exe, given the same tree and options, write the
    same bytes: entry order, dates, attributes, both deflate encoders (whole
    files through libdeflate, one file over 8 MiB through zlib in slices),
    liblzma and the streamed layout must not depend on the system or the
    core count. Dates come from SOURCE_DATE_EPOCH, or from local time with
    the same TZ on both sides."""
    required_artifacts = ("sfx.exe", "sfx", "sfxstub64.exe")
    LARGE_SIZE = 9 << 20  # past the size that goes through zlib in slices

    def setUp(self):
        super().setUp()
        self.source = make_tree(os.path.join(self.work, "Quelle"))
        large = os.path.join(self.source, "groß.log")
        with open(large, "wb") as f:
            line = 0
            while f.tell() < self.LARGE_SIZE:
                f.write(b"%08d event %d at node %d\n" % (line, line * 7919 % 1013, line % 17))
                line += 1
        os.utime(large, (SOURCE_MTIME, SOURCE_MTIME))

    def test_same_bytes(self):
        cases = [  # (what, options, environment of both)
            ("default level", [], {"SOURCE_DATE_EPOCH": str(SOURCE_MTIME + 3600)}),
            ("level 9, one job against two", ["--level", "9"],
             {"SOURCE_DATE_EPOCH": str(SOURCE_MTIME - 86400)}),
            ("level 4", ["--level", "4"], {"SOURCE_DATE_EPOCH": str(SOURCE_MTIME)}),
            ("local time", [], {"TZ": "UTC0"}),
        ]
        for what, options, variables in cases:
            with self.subTest(what):
                jobs = ["--jobs", "1"] if "one job" in what else []
                self.assertSameBytes(options, jobs, variables)

    def test_same_lzma_bytes(self):
        """Another liblzma version may write other streams: both must carry
        the same one. LZMA is slow, so the large file stays out."""
        linux = subprocess.run([artifact("sfx"), "--version"], capture_output=True, text=True,
                               check=True).stdout
        code, windows, err = sfx_exe("--version")
        self.assertEqual(code, 0, windows + err)
        encoders = (lzma_encoder(linux), lzma_encoder(windows))
        if "none" not in encoders and encoders[0] != encoders[1]:
            self.skipTest("out/sfx has %s, sfx.exe %s" % encoders)
        self.assertSameBytes(["--method", "lzma", "--exclude", "*.log"], [],
                             {"SOURCE_DATE_EPOCH": str(SOURCE_MTIME)})

    def assertSameBytes(self, options, linux_jobs, variables):
        linux = os.path.join(self.work, "linux.exe")
        windows = os.path.join(self.work, "windows.exe")
        subprocess.run([artifact("sfx"), "build", "-q", "-o", linux, "--stub",
                        artifact("sfxstub64.exe"), self.source] + options + linux_jobs,
                       check=True, env=dict(os.environ, **variables))
        code, out, err = sfx_exe("build", "-q", "-o", windows_path(windows), "--stub",
                                 windows_path(artifact("sfxstub64.exe")),
                                 windows_path(self.source), *options, "--jobs", "2",
                                 variables=variables)
        self.assertEqual(code, 0, out + err)
        with open(linux, "rb") as f:
            linux_bytes = f.read()
        with open(windows, "rb") as f:
            windows_bytes = f.read()
        self.assertGreater(len(linux_bytes), 0)
        first = next((i for i, (a, b) in enumerate(zip(linux_bytes, windows_bytes))
                      if a != b), None)
        self.assertEqual((len(linux_bytes), first), (len(windows_bytes), None),
                         "the two tools' files differ (size, first differing byte)")


if __name__ == "__main__":
    unittest.main()
