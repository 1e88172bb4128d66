#!/usr/bin/env python3
"""check_stub_image.py -- checks the finished stub programs.

For each stub given on the command line:
  - none of the five ZIP signatures stands anywhere in its bytes (the first
    one in a self-extracting file must be the archive's own first header);
  - the configuration record's marker stands exactly once;
  - it is a Windows GUI program for its machine;
  - its export directory exports nothing, has ordinal base 1 and the module
    name "PE32E.SFX";
  - it imports from KERNEL32, USER32, GDI32 and ADVAPI32 only;
  - its resources hold one icon group with two icons and the application
    manifest (type 24, id 1): well-formed XML that asks for no elevation
    (asInvoker), names Windows Vista to 10/11 as supported and declares DPI
    awareness;
  - its headers keep zeroed room for one more section header (`sfx build`
    adds the payload's there) and the import address table lies in a
    writable section (the loader fills it in);
  - the i386 product fits in STUB_SIZE_LIMIT bytes, and the same stub built
    without the LZMA decoder (sfxstub32_nolzma.exe, never shipped) in
    NOLZMA_SIZE_LIMIT.

The PE image is read here directly, so the test needs no binutils. Exits 77
(skipped) when no stub has been built.
"""

import os
import struct
import sys
import xml.etree.ElementTree as ElementTree

# The i386 product with everything linked (dialogs, extraction, manifest)
# was 25,600 bytes when the dialogs came; 20 KiB, the first goal, is out of
# reach without code written for bytes rather than readers (the imports
# alone take about 2 KiB, the manifest 0.9 KiB). Spanned sets took it to
# 26,112; writing a replacement beside the file it replaces (temporary name,
# move into place) and a password dialog that cannot be had counting as a
# cancel took it to 27,136. Exit codes for every failure, the -silent switch
# and the word-by-word command line, and the program run after extraction
# (CreateProcess with the shell's elevation as fallback, the temporary
# folder made and removed without following links, ten more imports) took it
# to 29,184; names in UTF-8 (the strict decoder, the wide calls and the exact
# conversions to the ANSI code page) took both together to 31,744. Removing
# the temporary folder through the wide calls, with each entry's final name
# checked so that no link is followed, took it to 32,256. Then, each
# measured alone on that base: Windows-style switches with their usage box,
# the overwrite question with Yes/No to All, the password asked again and
# %NAME% in folders 1,536 bytes; WinZip AES-256 entries (AES, SHA-1, HMAC,
# PBKDF2 and the walker's AES branch) 2,560; the LZMA decoder with its window
# 2,048; the record of what a run made (exclusive creates, the 95-family
# swap, the --temp folder's identity) 512; the DLL search restricted first
# and the archive's CRC-32 checked before the walk 512; the sender's
# resources nothing. Together 39,936 bytes, within the 40,960 that the
# features with LZMA may take; without the LZMA decoder they would stand at
# about 37,900, over the 36,864 meant for them. Room made for what was to
# come: only the DLL names of the import data in the image (each imported
# function's member carried a 4-byte link-time reference), one shared
# routine for the decoders' output, no section per function, and -Oz where
# speed does not count: 38,912 bytes. An elevated run's --temp folder made
# with an access list for Administrators and SYSTEM only (the ADVAPI32
# calls looked up by name): 39,424. The -log switch (the switch, the
# device check, the UTF-8 lines): 40,448. Free space checked before the
# first file: 40,960, the whole budget. The stub compiled as one unit at
# link time (-flto): 40,448, and 38,400 without the LZMA decoder. The
# deflate tables built rather than stored, and one routine for the reports
# that name a file: 39,936, and 37,888 without the decoder. --temp under a
# TEMP the code page cannot name, through the wide calls (the folder, the
# names converted to UTF-8, CreateProcessW and ShellExecuteExW): 40,448,
# and 38,400 without the decoder. The limit follows the size, so that
# growth shows and is accounted for here.
STUB_SIZE_LIMIT = 40448
# The features without the LZMA decoder are meant to fit 36,864 bytes, the
# decoder 4,096 on top. Measured by a build of its own since -flto (38,400).
# This limit too follows the size down, so that cuts are kept.
NOLZMA_SIZE_LIMIT = 38400
NOLZMA_NAME = "sfxstub32_nolzma.exe"
ZIP_SIGNATURES = [b"PK\x03\x04", b"PK\x01\x02", b"PK\x05\x06", b"PK\x30\x30", b"PK\x07\x08"]
MARKER = b"QZV\x01sfx\x02"
ALLOWED_DLLS = {"KERNEL32.DLL", "USER32.DLL", "GDI32.DLL", "ADVAPI32.DLL"}
MACHINES = {0x14C: "i386", 0x8664: "x86_64"}
RT_ICON, RT_GROUP_ICON, RT_MANIFEST = 3, 14, 24
MANIFEST_ID = 1  # the manifest the loader reads for a program
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
WINDOWS_SETTINGS = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
SUPPORTED_OS = {  # the compatibility GUIDs, Vista to 10/11
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  # Vista
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # 10 and 11
}
SECTION_HEADER_SIZE = 40
SCN_MEM_WRITE = 0x80000000


class Image:
    def __init__(self, data):
        self.data = data
        self.pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[self.pe : self.pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        (self.machine, sections, _, _, _, optional_size, _) = struct.unpack_from(
            "<HHIIIHH", data, self.pe + 4
        )
        optional = self.pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        self.subsystem = struct.unpack_from("<H", data, optional + 68)[0]
        directories = optional + (96 if magic == 0x10B else 112)
        self.directories = [
            struct.unpack_from("<II", data, directories + 8 * i) for i in range(16)
        ]
        self.size_of_headers = struct.unpack_from("<I", data, optional + 60)[0]
        self.table = optional + optional_size
        self.sections = []
        self.writable = []
        for i in range(sections):
            at = self.table + SECTION_HEADER_SIZE * i
            name, vsize, rva, rawsize, rawptr = struct.unpack_from("<8sIIII", data, at)
            self.sections.append((name.rstrip(b"\0").decode(), rva, max(vsize, rawsize), rawptr))
            if struct.unpack_from("<I", data, at + 36)[0] & SCN_MEM_WRITE:
                self.writable.append((rva, max(vsize, rawsize)))

    def has_header_room(self):
        """A zeroed section header's room after the table, within the
        headers and before every section's data."""
        end = self.table + SECTION_HEADER_SIZE * (len(self.sections) + 1)
        first_raw = min(raw for _, _, _, raw in self.sections if raw)
        return (end <= min(self.size_of_headers, first_raw)
                and not any(self.data[end - SECTION_HEADER_SIZE : end]))

    def is_writable(self, rva, size):
        return any(start <= rva and rva + size <= start + length
                   for start, length in self.writable)

    def offset(self, rva):
        for _, start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError(f"rva {rva:#x} outside every section")

    def text(self, rva):
        at = self.offset(rva)
        return self.data[at : self.data.index(b"\0", at)].decode("ascii")

    def exports(self):
        rva, size = self.directories[0]
        if not rva:
            return None
        fields = struct.unpack_from("<IIHHIIIIIII", self.data, self.offset(rva))
        return {"name": self.text(fields[4]), "base": fields[5], "functions": fields[6],
                "names": fields[7]}

    def imports(self):
        rva, _ = self.directories[1]
        names = []
        at = self.offset(rva)
        while True:
            descriptor = struct.unpack_from("<IIIII", self.data, at)
            if not any(descriptor):
                return names
            names.append(self.text(descriptor[3]))
            at += 20

    def resource_entries(self, table):
        """(id, offset of the target) of each entry of a resource table."""
        base = self.offset(self.directories[2][0])
        named, ids = struct.unpack_from("<HH", self.data, base + table + 12)
        for i in range(named + ids):
            ident, target = struct.unpack_from("<II", self.data, base + table + 16 + 8 * i)
            yield ident, target & 0x7FFFFFFF

    def resource_types(self):
        return {ident: len(list(self.resource_entries(table)))
                for ident, table in self.resource_entries(0)}

    def resource(self, kind, ident):
        """The bytes of resource KIND/IDENT (first language), or None."""
        base = self.offset(self.directories[2][0])
        for kind_id, names in self.resource_entries(0):
            for name_id, languages in self.resource_entries(names):
                if (kind_id, name_id) != (kind, ident):
                    continue
                for _, entry in self.resource_entries(languages):
                    rva, size = struct.unpack_from("<II", self.data, base + entry)
                    return self.data[self.offset(rva) : self.offset(rva) + size]
        return None


def manifest_problems(manifest):
    if manifest is None:
        return ["no application manifest"]
    try:
        root = ElementTree.fromstring(manifest)
    except ElementTree.ParseError as error:
        return [f"manifest is not well-formed XML: {error}"]
    problems = []
    levels = [e.get("level") for e in root.iter(ASM_V3 + "requestedExecutionLevel")]
    if levels != ["asInvoker"]:
        problems.append(f"manifest execution levels {levels}, want ['asInvoker']")
    systems = {e.get("Id") for e in root.iter(COMPATIBILITY + "supportedOS")}
    if systems != SUPPORTED_OS:
        problems.append(f"manifest supportedOS {sorted(systems)}")
    aware = [e.text for e in root.iter(WINDOWS_SETTINGS + "dpiAware")]
    if aware != ["true"]:
        problems.append(f"manifest dpiAware {aware}, want ['true']")
    return problems


def check(path):
    problems = []
    with open(path, "rb") as f:
        data = f.read()
    for signature in ZIP_SIGNATURES:
        at = data.find(signature)
        if at >= 0:
            problems.append(f"ZIP signature {signature!r} at {at:#x}")
    if data.count(MARKER) != 1:
        problems.append(f"configuration marker found {data.count(MARKER)} times")
    image = Image(data)
    machine = MACHINES.get(image.machine, hex(image.machine))
    if image.subsystem != 2:
        problems.append(f"subsystem {image.subsystem}, not Windows GUI")
    exports = image.exports()
    want = {"name": "PE32E.SFX", "base": 1, "functions": 0, "names": 0}
    if exports != want:
        problems.append(f"export directory {exports}, want {want}")
    dlls = image.imports()
    extra = {d.upper() for d in dlls} - ALLOWED_DLLS
    if extra:
        problems.append(f"imports from {sorted(extra)}")
    types = image.resource_types()
    if types.get(RT_GROUP_ICON) != 1 or types.get(RT_ICON) != 2:
        problems.append(f"resources {types}, want one icon group with two icons")
    problems += manifest_problems(image.resource(RT_MANIFEST, MANIFEST_ID))
    if not image.has_header_room():
        problems.append("no zeroed room for one more section header")
    iat = image.directories[12]
    if not iat[0] or not image.is_writable(*iat):
        problems.append(f"import address table {iat} not in a writable section")
    limit = NOLZMA_SIZE_LIMIT if os.path.basename(path) == NOLZMA_NAME else STUB_SIZE_LIMIT
    if machine == "i386" and len(data) > limit:
        problems.append(f"{len(data)} bytes, limit {limit}")
    print(f"{os.path.basename(path)}: {machine}, {len(data)} bytes, imports {', '.join(dlls)}")
    return problems


def main():
    stubs = [p for p in sys.argv[1:] if os.path.exists(p)]
    if not stubs:
        print("no stub built yet; skipped")
        return 77
    failed = False
    for path in stubs:
        for problem in check(path):
            print(f"{path}: {problem}")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
