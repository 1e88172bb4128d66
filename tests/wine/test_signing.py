"""test_signing.py -- a self-extractor signed after the build still starts.

The twin is built from a small tree, signed by osslsigncode with a
throw-away certificate (made by openssl, as in tests/builder), and run in
unattended mode: built --signable (the default) it extracts every file;
built --no-signable, signing has changed headers its self-check covers,
and it stops at start-up with the header-corrupt box.
"""

import filecmp
import os
import shutil
import subprocess
import sys
import unittest

from sfximage import build_sfx, write_files
from winelib import DRIVER, STUB, WineTestCase, windows_path

# appended, not put first: tests/builder has modules named like ours (test_span)
sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "builder"))
import test_branding  # noqa: E402  (an icon of several sizes, one PNG)
import test_shipping  # noqa: E402  (the throw-away certificates)

HEADER_CORRUPT = ("Ombrex Self-Extractor header corrupt.  Possible cause:  bad disk or file "
                  "transfer error")
FILES = {"readme.txt": b"Signed setup\r\n" * 100, "bin/tool.dat": bytes(range(256)) * 40,
         "docs/deep/note.txt": b"note"}


class SignedSelfExtractor(WineTestCase):
    required_artifacts = (DRIVER, STUB, "sfx")

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not shutil.which("osslsigncode") or not shutil.which("openssl"):
            raise unittest.SkipTest("osslsigncode or openssl missing")

    def signed(self, *options):
        keys = os.path.join(self.work, "keys")
        if not os.path.exists(keys):
            os.makedirs(keys)
            test_shipping.make_throwaway_certificates(keys)
        self.source = write_files(os.path.join(self.work, "source"), FILES)
        unsigned = build_sfx(os.path.join(self.work, "unsigned-" + self.unique_name()),
                             self.source, *options)
        signed = os.path.join(self.work, "signed-" + self.unique_name())
        subprocess.run(["osslsigncode", "sign", "-certs", os.path.join(keys, "leaf.pem"),
                        "-key", os.path.join(keys, "leaf.key"), "-in", unsigned, "-out",
                        signed], check=True, stdout=subprocess.DEVNULL)
        return signed

    def test_signable_starts_and_extracts(self):
        out = os.path.join(self.work, "out")
        program = self.start(self.signed(), "-auto", windows_path(out))
        self.assertExits(program, 0, timeout=60)
        for name, data in FILES.items():
            with open(os.path.join(out, name), "rb") as f:
                self.assertEqual(f.read(), data, name)
        self.assertFalse(filecmp.dircmp(self.source, out).diff_files)

    def test_branded_signable_starts_and_extracts(self):
        """The sender's icon and version information sit in the payload
        section, which the signature and the self-check both cover."""
        icon = os.path.join(self.work, "widget.ico")
        with open(icon, "wb") as f:
            f.write(test_branding.ico(test_branding.ICON_IMAGES))
        signed = self.signed("--icon", icon, "--version-info", "ProductName=Widget Suite",
                             "--version-info", "FileVersion=2.5.17.301", "--admin")
        subprocess.run(["osslsigncode", "verify", "-CAfile",
                        os.path.join(self.work, "keys", "ca.pem"), "-in", signed], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        out = os.path.join(self.work, "branded")
        program = self.start(signed, "-auto", windows_path(out))
        self.assertExits(program, 0, timeout=60)
        self.assertFalse(filecmp.dircmp(self.source, out).diff_files)
        for name, data in FILES.items():
            with open(os.path.join(out, name), "rb") as f:
                self.assertEqual(f.read(), data, name)

    def test_unsignable_is_header_corrupt_once_signed(self):
        out = os.path.join(self.work, "never")
        program = self.start(self.signed("--no-signable"), "-auto", windows_path(out))
        report = self.answer("OK")
        self.assertBox(report, HEADER_CORRUPT, icon="error", buttons=("OK",), owner=0)
        self.assertExits(program, 2)
        self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
