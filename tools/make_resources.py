#!/usr/bin/env python3
"""make_resources.py -- builds the stub's compressed resources.

Reads the message catalogue (catalogue.txt) and the three dialog descriptions
(main_dialog.txt, password_dialog.txt, overwrite_dialog.txt) from the resources folder, lays them
out exactly as the stub decodes them, compresses each with raw deflate
(RFC 1951, no zlib or gzip wrapper) and writes sfx_resources.cpp, which
defines the symbols that stub/startup/catalogue.h declares.

Decoded catalogue: entries 0..51 as NUL-terminated ANSI texts, one after the
other, then entry 52, the main dialog template. The stub decodes it into a
block of CATALOGUE_BLOCK_SIZE bytes with two guard bytes at its end, and
copies MAIN_TEMPLATE_COPY_SIZE bytes out of entry 52; both limits are checked
here, so that a catalogue that would not fit never gets built.

No complete ZIP signature may stand in the stub's bytes; a compressed block
that happens to contain one is rejected here (and the stub scan test checks
the finished executables).

Usage: make_resources.py --resources DIR --out FILE
"""

import argparse
import os
import re
import struct
import sys
import zlib

TEXT_ENTRIES = 52  # entries 0..51 are texts; 52 is the main dialog template
CATALOGUE_BLOCK_SIZE = 5619  # the stub's decode block
CATALOGUE_GUARD_INDEX = 5617  # decoded output must end before the guard bytes
MAIN_TEMPLATE_COPY_SIZE = 1024  # start-up copies this many bytes from entry 52
DIALOGS_BLOCK_SIZE = 1024  # the small dialogs' decode block: password, then overwrite

ZIP_SIGNATURES = [b"PK\x03\x04", b"PK\x01\x02", b"PK\x05\x06", b"PK\x30\x30", b"PK\x07\x08"]

CLASS_ORDINALS = {"BUTTON": 0x80, "EDIT": 0x81, "STATIC": 0x82}
DS_SETFONT = 0x40


class ResourceError(Exception):
    pass


# ---------------------------------------------------------------- catalogue


def read_catalogue(path):
    """Returns the 52 texts of catalogue.txt, in order, as str."""
    texts = {}
    current = None
    with open(path, encoding="ascii") as source:
        for number, line in enumerate(source, 1):
            line = line.rstrip("\n")
            if line.startswith("#"):
                continue
            if line.startswith("@"):
                entry = int(line[1:])
                if entry != len(texts):
                    raise ResourceError(f"{path}:{number}: entry {entry} out of order")
                current = texts.setdefault(entry, [])
                continue
            if current is None:
                if line.strip():
                    raise ResourceError(f"{path}:{number}: text before the first entry")
                continue
            current.append(line)
    if len(texts) != TEXT_ENTRIES:
        raise ResourceError(f"{path}: {len(texts)} entries, want {TEXT_ENTRIES}")
    result = []
    for entry in range(TEXT_ENTRIES):
        lines = texts[entry]
        while lines and not lines[-1]:
            lines.pop()
        result.append("\n".join(lines))
    return result


# ---------------------------------------------------------- dialog templates


def utf16z(text):
    return text.encode("utf-16-le") + b"\0\0"


def align4(data):
    return data + b"\0" * (-len(data) % 4)


def unescape(text):
    """\\n is a line feed, \\" a double quote, \\\\ one backslash; a backslash
    before any other character stands for itself."""
    out = []
    i = 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text) and text[i + 1] in 'n"\\':
            out.append("\n" if text[i + 1] == "n" else text[i + 1])
            i += 2
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


# A word is a bare run of non-blanks or a double-quoted text with escapes.
TOKEN = re.compile(r'"((?:\\.|[^"\\])*)"|(\S+)')


def numbers(words):
    return [int(word, 0) for word, _ in words]


def text_of(word):
    text, is_quoted = word
    if not is_quoted:
        raise ResourceError(f"texts are quoted: {text}")
    return text


def build_template(path):
    """Returns the DLGTEMPLATE bytes (items 4-byte aligned, strings UTF-16)
    described by the file, padding included."""
    header = None
    font = None
    items = []
    pad = 0
    expected = None
    with open(path, encoding="ascii") as source:
        for number, line in enumerate(source, 1):
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            words = [
                (unescape(quoted), True) if bare is None or bare == "" else (bare, False)
                for quoted, bare in TOKEN.findall(line)
            ]
            kind = words[0][0]
            if kind == "dialog":
                style, exstyle, x, y, cx, cy = numbers(words[1:7])
                header = (style, exstyle, x, y, cx, cy, text_of(words[7]))
            elif kind == "font":
                font = (numbers(words[1:2])[0], text_of(words[2]))
            elif kind == "item":
                ident = numbers(words[1:2])[0]
                name, is_quoted = words[2]
                cls = None if is_quoted else CLASS_ORDINALS[name]
                style, x, y, cx, cy = numbers(words[3:8])
                items.append((ident, cls, name, style, x, y, cx, cy, text_of(words[8])))
            elif kind == "check":
                expected = numbers(words[1:2])[0]
            elif kind == "pad":
                pad = numbers(words[1:2])[0]
            else:
                raise ResourceError(f"{path}:{number}: unknown statement {kind}")
    if header is None or font is None:
        raise ResourceError(f"{path}: needs a dialog and a font statement")

    style, exstyle, x, y, cx, cy, caption = header
    if not style & DS_SETFONT:
        raise ResourceError(f"{path}: a font needs DS_SETFONT in the style")
    data = struct.pack("<IIHhhhh", style, exstyle, len(items), x, y, cx, cy)
    data += b"\0\0" + b"\0\0" + utf16z(caption)  # no menu, default class
    data += struct.pack("<H", font[0]) + utf16z(font[1])
    for ident, cls, cls_name, istyle, ix, iy, icx, icy, text in items:
        data = align4(data)
        data += struct.pack("<IIhhhhH", istyle, 0, ix, iy, icx, icy, ident)
        data += struct.pack("<HH", 0xFFFF, cls) if cls is not None else utf16z(cls_name)
        data += utf16z(text)
        data += b"\0\0"  # no creation data
    if expected is not None and len(data) != expected:
        raise ResourceError(f"{path}: template is {len(data)} bytes, want {expected}")
    return data + b"\0" * pad


# ------------------------------------------------------------------ output


def compress(data):
    """Raw deflate at the best level; the smallest output of zlib's strategies
    that holds no ZIP signature wins (the first of equal size, so the output
    stays the same from build to build)."""
    best = None
    for strategy in (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED, zlib.Z_HUFFMAN_ONLY):
        packer = zlib.compressobj(9, zlib.DEFLATED, -15, 9, strategy)
        packed = packer.compress(data) + packer.flush()
        if zlib.decompress(packed, -15) != data:
            raise ResourceError("deflate round trip failed")
        if any(sig in packed for sig in ZIP_SIGNATURES):
            continue
        if best is None or len(packed) < len(best):
            best = packed
    if best is None:
        raise ResourceError("every compressed form holds a ZIP signature")
    return best


def crc32(data):
    return zlib.crc32(data) & 0xFFFFFFFF


def c_bytes(data, indent="    "):
    lines = []
    for start in range(0, len(data), 16):
        chunk = data[start : start + 16]
        lines.append(indent + ", ".join(f"0x{b:02x}" for b in chunk) + ",")
    return "\n".join(lines)


def build(resources):
    texts = read_catalogue(os.path.join(resources, "catalogue.txt"))
    for entry, text in enumerate(texts):
        if "\0" in text or any(ord(c) > 0x7E or (ord(c) < 0x20 and c not in "\n\t") for c in text):
            # A tab is allowed: message boxes expand it, which lines up the usage.
            raise ResourceError(f"entry {entry}: texts are 7-bit printable ASCII")
    offsets = []
    catalogue = b""
    for text in texts:
        offsets.append(len(catalogue))
        catalogue += text.encode("ascii") + b"\0"
    text_length = len(catalogue)
    offsets.append(text_length)
    main_template = build_template(os.path.join(resources, "main_dialog.txt"))
    catalogue += main_template
    # The small dialogs share one stream: the password template, then the
    # overwrite question's on the next 4-byte boundary (the dialog manager
    # wants its templates aligned; the decode block is).
    password_template = build_template(os.path.join(resources, "password_dialog.txt"))
    overwrite_offset = len(align4(password_template))
    dialogs = align4(password_template) + build_template(
        os.path.join(resources, "overwrite_dialog.txt")
    )

    if len(catalogue) > CATALOGUE_GUARD_INDEX:
        raise ResourceError(
            f"decoded catalogue is {len(catalogue)} bytes, at most {CATALOGUE_GUARD_INDEX} fit"
        )
    if text_length + MAIN_TEMPLATE_COPY_SIZE > CATALOGUE_BLOCK_SIZE:
        raise ResourceError(
            f"texts of {text_length} bytes leave less than {MAIN_TEMPLATE_COPY_SIZE} bytes "
            "for the template copy"
        )
    if len(dialogs) > DIALOGS_BLOCK_SIZE:
        raise ResourceError(f"the small dialogs' templates are {len(dialogs)} bytes")

    catalogue_packed = compress(catalogue)
    password_packed = compress(dialogs)
    return {
        "offsets": offsets,
        "text_length": text_length,
        "decoded_size": len(catalogue),
        "catalogue": catalogue_packed,
        "password": password_packed,
        "password_size": len(dialogs),
        "overwrite_offset": overwrite_offset,
    }


def render(res):
    offsets = ",\n".join(
        "    " + ", ".join(str(o) for o in res["offsets"][i : i + 10])
        for i in range(0, len(res["offsets"]), 10)
    )
    return f"""\
/*
 * sfx_resources.cpp -- generated by tools/make_resources.py from
 * stub/resources/; do not edit.
 *
 * Decoded catalogue: {res["decoded_size"]} bytes ({res["text_length"]} of texts, then the main
 * dialog template); password and overwrite templates: {res["password_size"]} bytes.
 */
#include "startup/catalogue.h"

const i32 CatalogueOffsets[MSG_COUNT] = {{
{offsets},
}};
const u32 CatalogueTextLength = {res["text_length"]};
const u32 CatalogueCompressedSize = {len(res["catalogue"])};
const u32 CatalogueCompressedCrc = 0x{crc32(res["catalogue"]):08x};
const u8 CatalogueCompressed[] = {{
{c_bytes(res["catalogue"])}
}};
const u32 PasswordTemplateCompressedSize = {len(res["password"])};
const u32 PasswordTemplateSize = {res["password_size"]};
const u32 PasswordTemplateCompressedCrc = 0x{crc32(res["password"]):08x};
const u8 PasswordTemplateCompressed[] = {{
{c_bytes(res["password"])}
}};
const u32 OverwriteTemplateOffset = {res["overwrite_offset"]};
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--resources", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    try:
        res = build(args.resources)
    except (ResourceError, OSError, ValueError) as error:
        print(f"make_resources: {error}", file=sys.stderr)
        return 1
    text = render(res)
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    previous = None
    if os.path.exists(args.out):
        with open(args.out) as existing:
            previous = existing.read()
    if previous != text:
        with open(args.out, "w") as out:
            out.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
