"""sfximage.py -- builds self-extractors for the Wine tests and damages them
on purpose (Python 3, stdlib only).

`build_sfx` runs `out/sfx build` with the twin stub; `SfxImage` reads the
configuration record of a built file and changes single fields or bytes, the
way a bad transfer or a tampering program would. After changing a byte that
the stub's self-check covers, `reforge_crc` writes the CRC that the builder
would have written, so that a test reaches the check it is about and not the
self-check.
"""

import os
import struct
import subprocess
import sys
import zlib

from winelib import STUB, artifact

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from tree_table import write_tree  # noqa: E402

MARKER = b"QZV\x01sfx\x02"

# Field offsets inside the 60-byte configuration record.
FIELDS = {
    "stubCrc": (8, "<I"),
    "archiveStart": (12, "<I"),
    "stringsStart": (16, "<I"),
    "endRecordOffset": (20, "<I"),
    "totalSize": (24, "<I"),
    "flags": (28, "<I"),
    "completeMark": (42, "<H"),
    "entryPoint": (54, "<I"),
}
SFXF_CRC_FROM_SECTIONS = 0x800
E_LFANEW_OFFSET = 0x3C
NT_HEADERS_SIZE = 248  # signature, file header and the PE32 optional header
ENTRY_POINT_OFFSET = 40  # AddressOfEntryPoint inside the NT headers
DOS_STUB_BYTE = 0x50  # inside the DOS stub's message: never executed


def build_sfx(output, source, *options, stub=None):
    """Builds OUTPUT from the folder or zip SOURCE with the stub of the tier
    (the twin, or the product in the i386 tier); raises when the builder fails."""
    argv = [artifact("sfx"), "build", "-o", output, "--stub", stub or artifact(STUB)]
    argv += list(options) + [source]
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        raise RuntimeError("sfx build failed: " + done.stdout.decode("latin-1"))
    return output


def write_files(folder, files):
    """Writes {relative name: bytes} below FOLDER; returns FOLDER."""
    return write_tree(folder, files)


class SfxImage:
    """A built self-extractor in memory; `save` writes it back."""

    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            self.data = bytearray(f.read())
        self.header = self.data.find(MARKER)
        if self.header < 0:
            raise ValueError("no configuration record in " + path)

    def field(self, name):
        offset, layout = FIELDS[name]
        return struct.unpack_from(layout, self.data, self.header + offset)[0]

    def set_field(self, name, value):
        offset, layout = FIELDS[name]
        struct.pack_into(layout, self.data, self.header + offset, value)

    def flip(self, offset, mask=0x01):
        self.data[offset] ^= mask

    def pe_entry_point(self):
        lfanew = struct.unpack_from("<I", self.data, E_LFANEW_OFFSET)[0]
        return struct.unpack_from("<I", self.data, lfanew + ENTRY_POINT_OFFSET)[0]

    def reforge_crc(self):
        """Sets stubCrc by the builder's rule: CRC-32 of the bytes before the
        archive, with the stubCrc field taken as zero, from the section table
        on when the flags say so."""
        covered = bytearray(self.data[:self.field("archiveStart")])
        struct.pack_into("<I", covered, self.header + FIELDS["stubCrc"][0], 0)
        start = 0
        if self.field("flags") & SFXF_CRC_FROM_SECTIONS:
            start = struct.unpack_from("<I", covered, E_LFANEW_OFFSET)[0] + NT_HEADERS_SIZE
        self.set_field("stubCrc", zlib.crc32(bytes(covered[start:])))

    def set_run_command(self, command):
        """Puts COMMAND (as long as the stored one: nothing else moves) in
        place of the run command, the second settings string, and writes the
        self-check value that goes with it, as an editing program would."""
        start = self.field("stringsStart")
        first_end = self.data.index(b"\0", start)
        second_end = self.data.index(b"\0", first_end + 1)
        stored = second_end - first_end - 1
        if len(command) != stored:
            raise ValueError("the run command holds %d bytes" % stored)
        self.data[first_end + 1:second_end] = command.encode("latin-1")
        self.reforge_crc()

    def save(self, path=None):
        with open(path or self.path, "wb") as f:
            f.write(self.data)
