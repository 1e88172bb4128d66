"""test_span.py -- spanned sets end to end through the sfx tool.

`sfx build --span` writes disk folders with their labels; `sfx extract`,
`sfx test` and `sfx info` read them back with --disks (the stub's own code
running as if from drive A:, the tool inserting each disk it asks for);
ZIP tools read the disks as a split archive. What cannot work is refused
before anything is written, and a file that only claims to be spanned, or a
set that lacks a disk, always ends.

Usage: test_span.py --sfx PATH --stub-dir DIR [unittest options]
"""
import argparse
import filecmp
import os
import random
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from tree_table import write_tree  # noqa: E402

SFX = None
STUB = None
WORK = None
RUN_TIMEOUT = 120  # a run that loops would never end: it must end well before this

SFXF_SPANNED, SFXF_SPAN_EXE = 0x1000, 0x8000
MARKER = b"QZV\x01sfx\x02"


def sfx(*args):
    return subprocess.run([SFX] + [str(a) for a in args], capture_output=True,
                          timeout=RUN_TIMEOUT)


def make_tree(root):
    """Text that deflates, noise that is stored, an empty file and folder."""
    rng = random.Random(8)
    files = {
        "readme.txt": b"a spanned set\r\n" * 3000,
        "data/noise.bin": bytes(rng.getrandbits(8) for _ in range(150000)),
        "data/empty.txt": b"",
        "deep/er/leaf.txt": b"leaf",
    }
    return write_tree(root, files, folders=["hollow"])


def disk_folders(folder):
    names = sorted((n for n in os.listdir(folder) if n.startswith("disk")),
                   key=lambda n: int(n[4:]))
    return [os.path.join(folder, n) for n in names]


def same_tree(a, b):
    compare = filecmp.dircmp(a, b)
    if compare.left_only or compare.right_only or compare.diff_files or compare.funny_files:
        return False
    return all(same_tree(os.path.join(a, d), os.path.join(b, d)) for d in compare.common_dirs)


def setUpModule():
    global WORK
    WORK = tempfile.mkdtemp(prefix="sfx-span-")
    make_tree(os.path.join(WORK, "tree"))


def tearDownModule():
    shutil.rmtree(WORK, ignore_errors=True)


class SpannedSets(unittest.TestCase):
    SIZE = 60 * 1024

    def build(self, name, *options):
        folder = os.path.join(WORK, name)
        os.makedirs(folder)
        result = sfx("build", "--span", self.SIZE, "--stub", STUB, "-o",
                     os.path.join(folder, "SETUP.EXE"), os.path.join(WORK, "tree"), *options)
        self.assertEqual(result.returncode, 0, result.stderr)
        return folder, disk_folders(folder)

    def test_sets_extract_test_inspect_and_join(self):
        for span_exe in (False, True):
            with self.subTest(span_exe=span_exe):
                options = ["--span-exe"] if span_exe else []
                folder, disks = self.build("set-%d" % span_exe, *options)
                self.assertGreaterEqual(len(disks), 3)
                for number, disk in enumerate(disks, 1):
                    with open(os.path.join(disk, ".windows-label")) as f:
                        self.assertEqual(f.read(), "PKBACK# %03d" % number)
                    names = sorted(os.listdir(disk))
                    if number == 1 and not span_exe:
                        self.assertEqual(names, [".windows-label", "SETUP.EXE", "SETUP.ZIP"])
                    else:
                        self.assertEqual(names, [".windows-label",
                                                 "SETUP.EXE" if span_exe else "SETUP.ZIP"])
                    used = sum(os.path.getsize(os.path.join(disk, n)) for n in names[1:])
                    self.assertLessEqual(used, self.SIZE)
                listed = ",".join(reversed(disks))  # the labels say which is which
                out = os.path.join(folder, "out")
                result = sfx("extract", "--disks", listed, "-d", out)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(same_tree(out, os.path.join(WORK, "tree")))
                result = sfx("test", "--disks", listed)
                self.assertEqual(result.returncode, 0, result.stderr)
                result = sfx("info", os.path.join(disks[0], "SETUP.EXE"), "--disks", listed)
                self.assertEqual(result.returncode, 0, result.stdout)
                self.assertIn(b"set            passed", result.stdout)
                self.assert_joins(disks, span_exe)

    def assert_joins(self, disks, span_exe):
        """The disks are a split ZIP archive: Info-ZIP joins them."""
        if not shutil.which("zip") or not shutil.which("unzip"):
            return
        split = os.path.join(os.path.dirname(disks[0]), "split")
        os.makedirs(split)
        name = "SETUP.EXE" if span_exe else "SETUP.ZIP"
        for number, disk in enumerate(disks, 1):
            piece = "set.zip" if number == len(disks) else "set.z%02d" % number
            shutil.copy(os.path.join(disk, name), os.path.join(split, piece))
        joined = subprocess.run(["zip", "-s", "0", "set.zip", "--out", "joined.zip"],
                                cwd=split, capture_output=True)
        self.assertEqual(joined.returncode, 0, joined.stdout)
        tested = subprocess.run(["unzip", "-t", "joined.zip"], cwd=split, capture_output=True)
        self.assertEqual(tested.returncode, 0, tested.stdout)

    def test_refused_before_writing(self):
        earlier, _ = self.build("earlier")
        cases = [
            ("too small for the program", ["--span", "20K"], "cannot hold the self-extractor"),
            ("not a size", ["--span", "1.44X"], "floppy format"),
            ("needs --span", ["--span-exe"], "requires --span"),
        ]
        for label, options, message in cases:
            with self.subTest(label):
                folder = os.path.join(WORK, "refused-" + label.replace(" ", "-"))
                os.makedirs(folder)
                result = sfx("build", "--stub", STUB, "-o", os.path.join(folder, "SETUP.EXE"),
                             os.path.join(WORK, "tree"), *options)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, (result.stderr + result.stdout).decode())
                self.assertEqual(os.listdir(folder), [])
        with self.subTest("disks of an earlier set"):
            before = sorted(os.listdir(earlier))
            result = sfx("build", "--span", self.SIZE, "--stub", STUB, "-o",
                         os.path.join(earlier, "SETUP.EXE"), os.path.join(WORK, "tree"))
            self.assertEqual(result.returncode, 1)
            self.assertIn(b"disk folders of the earlier set", result.stderr)
            self.assertEqual(sorted(os.listdir(earlier)), before)

    def test_failed_build_leaves_nothing(self):
        """The set is cut from its archive written to a file in a hidden folder
        beside the disks: a build that fails while it is written leaves neither
        that folder nor a disk folder, and says so in its status."""
        def small_disk():
            resource.setrlimit(resource.RLIMIT_FSIZE, (40000, 40000))

        cases = [
            # (label, SFX_TEST_AFTER_PLAN on the tree's copy, limits, status, message)
            ("a file gone before it is read", "rm {tree}/data/noise.bin", None, 2,
             "noise.bin"),
            ("the disk full", "", small_disk, 5, "cannot write"),
        ]
        for label, hook, limits, status, message in cases:
            with self.subTest(label):
                name = "failed-" + label.replace(" ", "-")
                tree = os.path.join(WORK, name + "-tree")
                shutil.copytree(os.path.join(WORK, "tree"), tree)
                folder = os.path.join(WORK, name)
                os.makedirs(folder)
                result = subprocess.run(
                    [SFX, "build", "--span", str(self.SIZE), "--stub", STUB, "-o",
                     os.path.join(folder, "SETUP.EXE"), tree], capture_output=True,
                    env=dict(os.environ, SFX_TEST_AFTER_PLAN=hook.format(tree=tree)),
                    preexec_fn=limits, timeout=RUN_TIMEOUT)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr.decode())
                self.assertEqual(os.listdir(folder), [])

        with self.subTest("a set written"):
            folder, disks = self.build("whole")
            self.assertEqual(sorted(os.listdir(folder)),
                             sorted(os.path.basename(d) for d in disks))

    def test_every_spanned_file_ends(self):
        folder, disks = self.build("ends")
        program = os.path.join(disks[0], "SETUP.EXE")
        with self.subTest("no --disks"):
            result = sfx("extract", program, "-d", os.path.join(folder, "out"))
            self.assertEqual(result.returncode, 1)
            self.assertIn(b"give the folders of its disks with --disks", result.stderr)
        with self.subTest("the last disk missing"):
            result = sfx("test", "--disks", ",".join(disks[:-1]))
            self.assertEqual(result.returncode, 2)
            self.assertIn(b"asks for disk %d" % len(disks), result.stderr)
        with self.subTest("the last disk cut before its central directory"):
            cut = os.path.join(folder, "cut")
            shutil.copytree(disks[-1], cut)
            with open(os.path.join(cut, "SETUP.ZIP"), "r+b") as f:
                f.truncate(f.seek(0, os.SEEK_END) // 2)
            result = sfx("extract", "--disks", ",".join(disks[:-1] + [cut]), "-d",
                         os.path.join(folder, "out-cut"))
            self.assertEqual(result.returncode, 2)
            self.assertIn(b"asks for disk %d" % (len(disks) + 1), result.stderr)
        plain = os.path.join(WORK, "plain.exe")
        # claim_flags' CRC covers the headers too
        self.assertEqual(sfx("build", "--stub", STUB, "--no-signable", "-o", plain,
                             os.path.join(WORK, "tree")).returncode, 0)
        for label, flags, status in (("spanned", SFXF_SPANNED, 1),
                                     ("spanned with .EXE disks",
                                      SFXF_SPANNED | SFXF_SPAN_EXE, 0)):
            with self.subTest("a plain file that claims to be " + label):
                disk = os.path.join(WORK, "claims-%x" % flags)
                os.makedirs(disk)
                claim_flags(plain, os.path.join(disk, "SETUP.EXE"), flags)
                result = sfx("test", "--disks", disk)
                self.assertEqual(result.returncode, status, result.stderr)
                result = sfx("test", os.path.join(disk, "SETUP.EXE"))
                self.assertEqual(result.returncode, 1, result.stderr)


class HostileSets(unittest.TestCase):
    """A set changed the way an attacker would: every command ends, in time,
    with the change named, and reads nothing past what it was given."""

    LABEL_TIMEOUT = 30  # reading a label from a FIFO or /dev/zero would never end

    @classmethod
    def setUpClass(cls):
        cls.folder = os.path.join(WORK, "hostile")
        os.makedirs(cls.folder)
        result = sfx("build", "--span", SpannedSets.SIZE, "--stub", STUB, "-q", "-o",
                     os.path.join(cls.folder, "SETUP.EXE"), os.path.join(WORK, "tree"))
        assert result.returncode == 0, result.stderr
        cls.quiet_output = result.stdout
        cls.disks = disk_folders(cls.folder)

    def copy_set(self, name):
        """The set copied into `name`; returns its disk folders and the last
        disk's archive file with its end record's fields."""
        copies = []
        for disk in self.disks:
            copy = os.path.join(self.folder, name, os.path.basename(disk))
            shutil.copytree(disk, copy)
            copies.append(copy)
        last = os.path.join(copies[-1], "SETUP.ZIP")
        with open(last, "rb") as f:
            data = bytearray(f.read())
        end = data.rfind(b"PK\x05\x06")
        this_disk, directory_disk, _, count, size, offset = struct.unpack_from(
            "<4H2I", data, end + 4)
        self.assertEqual(directory_disk, this_disk)  # the fixture needs it on the last disk
        return copies, last, data, end, offset

    def test_quiet_build_prints_nothing(self):
        self.assertEqual(self.quiet_output, b"")

    def test_changed_directories_are_named(self):
        def smuggle(data, end, directory):
            # a local entry the directory does not list, just in front of it
            content = b"S"
            entry = struct.pack("<4s5H3I2H", b"PK\x03\x04", 10, 0, 0, 0, 0x21,
                                zlib.crc32(content), 1, 1, 12, 0) + b"smuggled.txt" + content
            data[directory:directory] = entry
            struct.pack_into("<I", data, end + len(entry) + 16, directory + len(entry))

        def long_name(data, end, directory):
            # the last central entry's name said to run on for 64 KiB
            struct.pack_into("<H", data, data.rfind(b"PK\x01\x02", 0, end) + 28, 0xFFFF)

        cases = [
            ("smuggled", smuggle, 8, rb'also extracts "smuggled\.txt" \(local header at '
             rb"0x[0-9a-f]+ on disk \d+\), which ZIP tools do not list"),
            ("long name", long_name, 8, rb"central directory entry runs past the end"),
        ]
        for label, change, test_status, message in cases:
            with self.subTest(label):
                copies, last, data, end, directory = self.copy_set(label.replace(" ", "-"))
                change(data, end, directory)
                with open(last, "wb") as f:
                    f.write(data)
                listed = ",".join(copies)
                info = sfx("info", os.path.join(copies[0], "SETUP.EXE"), "--disks", listed)
                self.assertEqual(info.returncode, 2, info.stdout + info.stderr)
                self.assertIn(b"walk           FAILED", info.stdout)
                self.assertIn(b"set            FAILED", info.stdout)
                self.assertRegex(info.stdout, message)
                test = sfx("test", "--disks", listed)
                self.assertEqual(test.returncode, test_status, test.stderr)
                self.assertRegex(test.stderr, message)

    def test_labels_that_are_no_files(self):
        def fifo(label):
            os.mkfifo(label)

        def zero_link(label):
            os.symlink("/dev/zero", label)

        for label_kind, make in (("fifo", fifo), ("link to /dev/zero", zero_link)):
            with self.subTest(label_kind):
                copies = self.copy_set("label-" + label_kind.replace(" ", "-").replace("/", ""))[0]
                label = os.path.join(copies[-1], ".windows-label")
                os.remove(label)
                make(label)
                listed = ",".join(copies)
                runs = [
                    (["info", os.path.join(copies[0], "SETUP.EXE"), "--disks", listed], 2),
                    (["test", "--disks", listed], 1),
                    (["extract", "--disks", listed, "-d", os.path.join(copies[0], "..", "x")],
                     1),
                ]
                for args, status in runs:
                    result = subprocess.run([SFX] + args, capture_output=True,
                                            timeout=self.LABEL_TIMEOUT)
                    self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                    self.assertIn(b".windows-label: ", result.stdout + result.stderr)


def claim_flags(source, target, flags):
    """Copies a self-extractor with more header flags, its CRC made to fit."""
    with open(source, "rb") as f:
        data = bytearray(f.read())
    header = data.find(MARKER)
    old = struct.unpack_from("<I", data, header + 28)[0]
    struct.pack_into("<I", data, header + 28, old | flags)
    archive_start = struct.unpack_from("<I", data, header + 12)[0]
    covered = bytearray(data[:archive_start])
    struct.pack_into("<I", covered, header + 8, 0)
    struct.pack_into("<I", data, header + 8, zlib.crc32(bytes(covered)))
    with open(target, "wb") as f:
        f.write(data)


def main():
    global SFX, STUB
    parser = argparse.ArgumentParser()
    parser.add_argument("--sfx", required=True)
    parser.add_argument("--stub-dir", required=True)
    args, rest = parser.parse_known_args()
    SFX = os.path.abspath(args.sfx)
    STUB = os.path.join(args.stub_dir, "sfxstub32.exe")
    if not os.path.exists(STUB):
        print("not built: " + STUB)
        return 77
    program = unittest.main(argv=[sys.argv[0]] + rest, verbosity=1, exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
