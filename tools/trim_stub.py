#!/usr/bin/env python3
"""trim_stub.py -- drops the zero bytes at the end of the stub's last section.

The stub's zero-filled data (.bss) rides at the end of its last section so
that it needs no section header of its own (resources/stub.ld explains the
layout). GNU ld writes such a section out whole, zeros and all; but the
loader fills everything between a section's raw size and its virtual size
with zeros anyway, so the zeros need not stand in the file. This tool cuts
the last section's raw data after its last non-zero byte (rounded up to the
file alignment), leaves its virtual size alone, and sets SizeOfInitializedData
and the checksum to match.

ld also records the export and resource directories as their whole
sections; they are set here to what they really span (the directory with
its module name; the resource tree), so that no reader takes the code or the
data behind them for part of them.

It refuses a file with data behind its last section (a symbol table or any
other trailing data would be cut off or lost), takes a file that ends early
as ending in the zeros ld left unwritten, and does nothing when there is
nothing left to do, so it can run twice.

Usage: trim_stub.py STUB.exe
"""

import struct
import sys

SECTION_HEADER_SIZE = 40
CHECKSUM_OFFSET = 64  # in the optional header, same in PE32 and PE32+
INITIALIZED_DATA_OFFSET = 8
FILE_ALIGNMENT_OFFSET = 36


def align_up(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def pe_checksum(data, checksum_at):
    """The image checksum: 16-bit one's-complement-style sum of the file
    with the checksum field taken as zero, folded, plus the file length."""
    padded = bytearray(data)
    padded[checksum_at : checksum_at + 4] = b"\0\0\0\0"
    if len(padded) % 2:
        padded.append(0)
    total = 0
    for (word,) in struct.iter_unpack("<H", padded):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def section_offset(image, table, sections, rva):
    for i in range(sections):
        at = table + SECTION_HEADER_SIZE * i
        size, start, raw_size, raw_pointer = struct.unpack_from("<IIII", image, at + 8)
        if start <= rva < start + max(size, raw_size):
            return raw_pointer + rva - start
    raise ValueError(f"rva {rva:#x} outside every section")


def export_extent(image, at, rva):
    """The export directory (40 bytes) and the module name behind it."""
    name_rva, = struct.unpack_from("<I", image, at + 12)
    if name_rva < rva:
        return 40
    name_at = at + name_rva - rva
    return max(40, image.index(b"\0", name_at) + 1 - at)


def resource_extent(image, at, rva):
    """Everything the resource tree reaches: its tables, entries, name
    strings, data entries and the data they point at."""
    end = 0
    pending = [0]
    while pending:
        table = pending.pop()
        named, ids = struct.unpack_from("<HH", image, at + table + 12)
        count = named + ids
        end = max(end, table + 16 + 8 * count)
        for i in range(count):
            name, target = struct.unpack_from("<II", image, at + table + 16 + 8 * i)
            if name & 0x80000000:
                string = name & 0x7FFFFFFF
                length, = struct.unpack_from("<H", image, at + string)
                end = max(end, string + 2 + 2 * length)
            if target & 0x80000000:
                pending.append(target & 0x7FFFFFFF)
            else:
                data_rva, size = struct.unpack_from("<II", image, at + target)
                end = max(end, target + 16, data_rva - rva + size)
    return end


def tighten_directories(image, optional, table, sections):
    magic, = struct.unpack_from("<H", image, optional)
    directories = optional + (96 if magic == 0x10B else 112)
    for index, extent in ((0, export_extent), (2, resource_extent)):
        rva, size = struct.unpack_from("<II", image, directories + 8 * index)
        if rva:
            at = section_offset(image, table, sections, rva)
            struct.pack_into("<I", image, directories + 8 * index + 4,
                             min(size, extent(image, at, rva)))


def trim(data):
    """Returns the trimmed image, or raises ValueError."""
    image = bytearray(data)
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe : pe + 4] != b"PE\0\0":
        raise ValueError("no PE signature")
    sections, = struct.unpack_from("<H", image, pe + 6)
    optional_size, = struct.unpack_from("<H", image, pe + 20)
    optional = pe + 24
    table = optional + optional_size
    file_alignment, = struct.unpack_from("<I", image, optional + FILE_ALIGNMENT_OFFSET)

    last = None
    for i in range(sections):
        at = table + SECTION_HEADER_SIZE * i
        raw_size, raw_pointer = struct.unpack_from("<II", image, at + 16)
        if raw_size and (last is None or raw_pointer > last[2]):
            last = (at, raw_size, raw_pointer)
    if last is None:
        raise ValueError("no section has data in the file")
    at, raw_size, raw_pointer = last
    if raw_pointer + raw_size > len(image):
        # ld sometimes leaves the zeros at the very end unwritten: they are
        # zeros in memory all the same, and the cut below handles them.
        image.extend(bytes(raw_pointer + raw_size - len(image)))
    if raw_pointer + raw_size != len(image):
        raise ValueError(f"the last section ends at {raw_pointer + raw_size:#x}, "
                         f"the file at {len(image):#x}")

    used = len(image.rstrip(b"\0")) - raw_pointer
    new_raw_size = align_up(max(used, 0), file_alignment)
    tighten_directories(image, optional, table, sections)
    if new_raw_size < raw_size:
        cut = raw_size - new_raw_size
        del image[raw_pointer + new_raw_size :]
        struct.pack_into("<I", image, at + 16, new_raw_size)
        initialized, = struct.unpack_from("<I", image, optional + INITIALIZED_DATA_OFFSET)
        struct.pack_into("<I", image, optional + INITIALIZED_DATA_OFFSET,
                         max(initialized - cut, 0))
    checksum_at = optional + CHECKSUM_OFFSET
    struct.pack_into("<I", image, checksum_at, pe_checksum(image, checksum_at))
    return bytes(image)


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    path = sys.argv[1]
    with open(path, "rb") as f:
        data = f.read()
    try:
        trimmed = trim(data)
    except (ValueError, struct.error) as problem:
        print(f"trim_stub.py: {path}: {problem}", file=sys.stderr)
        return 1
    if trimmed != data:
        with open(path, "wb") as f:
            f.write(trimmed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
