"""test_shipping.py -- what shipping a self-extractor asks of `sfx build`:
signing after the build, reproducible bytes, and the compression levels.

Signing: a throw-away CA and a code-signing certificate are made with
openssl; osslsigncode signs a built file with them. A file built
--signable (the default) must verify against that CA, pass every check of
`sfx info` (which reports it signed), pass `sfx test` and `unzip -t`, and
extract right with `sfx extract`. Built --no-signable and signed the same
way, `sfx info` must fail its self-check and warn why.

Reproducibility: the same tree, copied twice with its files made in
opposite orders at different times (so the file-system order and the
ctimes differ), builds to the same bytes, with and without
SOURCE_DATE_EPOCH, at several levels and on one thread or eight; a
password build is the exception.

Levels: every level extracts to the same files through the stub's walker
(`sfx test`, `sfx extract`) and `unzip`; 9 is no larger than 6, 6 no
larger than 1, and 1 smaller than 0 (stored).

Usage: test_shipping.py --sfx PATH --stub-dir DIR [unittest options]
"""
import argparse
import filecmp
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

SFX = None
STUB_DIR = None
WORK = None
SKIP = 77


def run(args, check=True, env=None, cwd=None):
    result = subprocess.run([str(a) for a in args], capture_output=True, env=env, cwd=cwd)
    if check and result.returncode != 0:
        raise AssertionError("%s failed (%d): %s%s" % (
            args, result.returncode, result.stdout.decode(errors="replace"),
            result.stderr.decode(errors="replace")))
    return result


def path(*names):
    return os.path.join(WORK, *names)


def stub(name="sfxstub32.exe"):
    return os.path.join(STUB_DIR, name)


def tree_files():
    """Text, a larger text over several deflate blocks, random bytes, an
    empty file, nested and empty folders."""
    rng = random.Random(11)
    words = [b"setup ", b"Ombrex ", b"archive ", b"\r\n", b"file ", b"1998 "]
    return {
        "readme.txt": b"Read me first.\r\n" * 50,
        "docs/manual.txt": b"".join(rng.choice(words) for _ in range(60000)),
        "docs/empty.txt": b"",
        "bin/data.bin": bytes(rng.getrandbits(8) for _ in range(20000)),
        "bin/zeros.dat": bytes(70000),
        "a/b/c/deep.txt": b"deep",
    }


def make_tree(root, reverse=False, mtime=1_600_000_000):
    """Writes the tree, in reverse order when asked; every file and folder
    gets the same modification time."""
    files = tree_files()
    names = sorted(files, reverse=reverse)
    for name in names:
        target = os.path.join(root, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(files[name])
    os.makedirs(os.path.join(root, "hollow"), exist_ok=True)
    for folder, dirs, names in os.walk(root, topdown=False):
        for name in names + dirs:
            os.utime(os.path.join(folder, name), (mtime, mtime))
    return root


def build(source, out, *options, env=None, stub_path=None):
    run([SFX, "build", "-o", out, "--stub", stub_path or stub(), source] + list(options), env=env)
    with open(out, "rb") as f:
        return f.read()


def assert_same_tree(case, left, right):
    comparison = filecmp.dircmp(left, right)
    case.assertEqual(comparison.left_only + comparison.right_only + comparison.diff_files, [])
    for sub in comparison.common_dirs:
        assert_same_tree(case, os.path.join(left, sub), os.path.join(right, sub))


class Signing(unittest.TestCase):
    """The certificate is appended behind the payload section and signing
    rewrites the PE checksum and the security directory entry."""

    @classmethod
    def setUpClass(cls):
        if not shutil.which("osslsigncode") or not shutil.which("openssl"):
            raise unittest.SkipTest("osslsigncode or openssl missing")
        cls.keys = path("keys")
        os.makedirs(cls.keys)
        make_throwaway_certificates(cls.keys)
        cls.tree = make_tree(path("sign-tree"))

    def sign(self, unsigned, signed):
        run(["osslsigncode", "sign", "-certs", os.path.join(self.keys, "leaf.pem"),
             "-key", os.path.join(self.keys, "leaf.key"), "-n", "Ombrex test",
             "-in", unsigned, "-out", signed])

    def test_signable_file_stays_valid_once_signed(self):
        for stub_name in ("sfxstub32.exe", "sfxstub64.exe"):
            with self.subTest(stub_name):
                unsigned, signed = path("u-" + stub_name), path("s-" + stub_name)
                build(self.tree, unsigned, stub_path=stub(stub_name))
                info = run([SFX, "info", unsigned]).stdout.decode()
                self.assertRegex(info, r"signature +none \(unsigned\)")
                self.sign(unsigned, signed)
                run(["osslsigncode", "verify", "-CAfile", os.path.join(self.keys, "ca.pem"),
                     "-in", signed])
                info = run([SFX, "info", signed]).stdout.decode()
                self.assertRegex(info, r"signature +certificate table present "
                                       r"\(not verified\) \(\d+ bytes")
                self.assertRegex(info, r"stub CRC +passed")
                self.assertRegex(info, r"end record +passed")
                self.assertNotIn("warning", info)
                run([SFX, "test", signed])
                run(["unzip", "-tq", signed])
                out = path("x-" + stub_name)
                run([SFX, "extract", signed, "-d", out])
                assert_same_tree(self, self.tree, out)

    def test_unsignable_file_fails_its_self_check_once_signed(self):
        unsigned, signed = path("u-covered.exe"), path("s-covered.exe")
        build(self.tree, unsigned, "--no-signable")
        self.sign(unsigned, signed)
        info = run([SFX, "info", signed], check=False)
        self.assertEqual(info.returncode, 2)
        text = info.stdout.decode()
        self.assertRegex(text, r"stub CRC +FAILED")
        self.assertIn("warning: the self-check covers the PE headers", text)

    def test_signed_stub_is_refused(self):
        signed_stub = path("signed-stub.exe")
        self.sign(stub(), signed_stub)
        result = run([SFX, "build", "-o", path("never.exe"), "--stub", signed_stub, self.tree],
                     check=False)
        self.assertEqual(result.returncode, 7)
        self.assertIn("the stub is signed", result.stderr.decode())


def make_throwaway_certificates(folder):
    """ca.pem/ca.key, a self-signed CA; leaf.pem/leaf.key, a code-signing
    certificate it issued (both valid for a day, RSA 2048)."""
    def openssl(*args):
        run(["openssl"] + list(args), cwd=folder)

    with open(os.path.join(folder, "leaf.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                "extendedKeyUsage=codeSigning\n")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out",
            "ca.pem", "-days", "1", "-subj", "/CN=Ombrex Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "leaf.key", "-out", "leaf.csr",
            "-subj", "/CN=Ombrex Test Publisher")
    openssl("x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "leaf.pem", "-days", "1", "-extfile", "leaf.ext")


class Reproducible(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.first = make_tree(path("repro-1"))
        cls.second = make_tree(path("repro-2"), reverse=True)

    def test_same_tree_gives_same_bytes(self):
        epoch = dict(os.environ, SOURCE_DATE_EPOCH="1500000000")
        zone = dict(os.environ, SOURCE_DATE_EPOCH="1500000000", TZ="JST-9")
        # label, options of the first build, of the second, their environments
        cases = [
            ("default", [], [], None, None),
            ("SOURCE_DATE_EPOCH", [], [], epoch, zone),
            ("level 1", ["--level", "1"], ["--level", "1"], None, None),
            ("level 0", ["--level", "0"], ["--level", "0"], None, None),
            ("one thread or eight", ["--jobs", "1"], ["--jobs", "8"], None, None),
            ("texts and flags", ["--title", "T", "--info", "I", "--auto", "--overwrite"],
             ["--title", "T", "--info", "I", "--auto", "--overwrite"], None, None),
        ]
        for label, first_options, second_options, env, second_env in cases:
            with self.subTest(label):
                one = build(self.first, path("r1.exe"), *first_options, env=env)
                two = build(self.second, path("r2.exe"), *second_options, env=second_env or env)
                self.assertEqual(one, two)

    def test_source_date_epoch_caps_the_dates(self):
        env = dict(os.environ, SOURCE_DATE_EPOCH="1650000000")  # 2022-04-15 05:20:00 UTC
        build(self.first, path("epoch.exe"), env=env)
        listing = run(["unzip", "-Z", "-T", path("epoch.exe")]).stdout.decode()
        stamps = {line.split()[6] for line in listing.splitlines() if line[:1] in "-d"}
        self.assertEqual(stamps, {"20200913.122640"})  # the files' own date, older
        newer = make_tree(path("repro-new"), mtime=1_700_000_000)
        build(newer, path("epoch-new.exe"), env=env)
        listing = run(["unzip", "-Z", "-T", path("epoch-new.exe")]).stdout.decode()
        stamps = {line.split()[6] for line in listing.splitlines() if line[:1] in "-d"}
        self.assertEqual(stamps, {"20220415.052000"})

    def test_password_builds_differ(self):
        # the encryption headers come from the system's random source
        one = build(self.first, path("p1.exe"), "--password", "pw")
        two = build(self.first, path("p2.exe"), "--password", "pw")
        self.assertNotEqual(one, two)


class Levels(unittest.TestCase):
    def test_every_level_extracts_and_stronger_is_smaller(self):
        tree = make_tree(path("levels-tree"))
        sizes = []
        for level in range(10):
            with self.subTest(level=level):
                exe = path("level%d.exe" % level)
                sizes.append(len(build(tree, exe, "--level", str(level))))
                run([SFX, "test", exe])
                run(["unzip", "-tq", exe])
                out = path("level%d-out" % level)
                run([SFX, "extract", exe, "-d", out])
                assert_same_tree(self, tree, out)
        self.assertLessEqual(sizes[9], sizes[6])
        self.assertLessEqual(sizes[6], sizes[1])
        self.assertLess(sizes[1], sizes[0])

    def test_bad_levels_are_refused(self):
        tree = make_tree(path("levels-bad"))
        for level in ("10", "-1", "x"):
            with self.subTest(level):
                result = run([SFX, "build", "-o", path("bad.exe"), "--stub", stub(), tree,
                              "--level", level], check=False)
                self.assertEqual(result.returncode, 1)


def setUpModule():
    global WORK
    WORK = tempfile.mkdtemp(prefix="sfx-shipping-")


def tearDownModule():
    shutil.rmtree(WORK, ignore_errors=True)


def main():
    global SFX, STUB_DIR
    parser = argparse.ArgumentParser()
    parser.add_argument("--sfx", required=True)
    parser.add_argument("--stub-dir", required=True)
    args, rest = parser.parse_known_args()
    SFX = os.path.abspath(args.sfx)
    STUB_DIR = args.stub_dir
    if not all(os.path.exists(stub(n)) for n in ("sfxstub32.exe", "sfxstub64.exe")):
        print("the stubs are not built (make win32 win64)")
        sys.exit(SKIP)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=1)


if __name__ == "__main__":
    main()
