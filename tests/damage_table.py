"""damage_table.py -- the damaged downloads a self-extractor must refuse
before it writes anything (Python 3, stdlib only).

Each case takes a built self-extractor's bytes and returns a damaged copy:
one byte flipped in the first, the middle and the last entry's data, one in
the central directory, and the file cut short inside its archive. The
archive must hold at least three entries with data; the builder writes no
data descriptors, so each entry's data ends where its local header says.
"""

import struct

MARKER = b"QZV\x01sfx\x02"
ARCHIVE_START_FIELD = 12  # in the configuration record, after the marker and stubCrc
LOCAL_SIGNATURE = b"PK\x03\x04"
LOCAL_FIXED_SIZE = 30


def archive_start(data):
    header = data.find(MARKER)
    return struct.unpack_from("<I", data, header + ARCHIVE_START_FIELD)[0]


def entry_data(data):
    """[(offset, size)] of each local entry's data, and where the central
    directory starts."""
    entries = []
    at = archive_start(data)
    while data[at:at + 4] == LOCAL_SIGNATURE:
        size, name_length, extra_length = struct.unpack_from("<I4xHH", data, at + 18)
        start = at + LOCAL_FIXED_SIZE + name_length + extra_length
        entries.append((start, size))
        at = start + size
    return entries, at


def flipped(data, offset):
    damaged = bytearray(data)
    damaged[offset] ^= 0x40
    return bytes(damaged)


def flip_in_entry(which):
    def damage(data):
        entries, _ = entry_data(data)
        with_data = [e for e in entries if e[1] > 0]
        start, size = with_data[{"first": 0, "middle": len(with_data) // 2, "last": -1}[which]]
        return flipped(data, start + size // 2)
    return damage


def flip_in_directory(data):
    _, directory = entry_data(data)
    return flipped(data, directory + LOCAL_FIXED_SIZE + 16)  # inside the first central name


def cut_short(data):
    _, directory = entry_data(data)
    return bytes(data[:directory + 10])


DAMAGES = [
    ("a byte of the first entry's data", flip_in_entry("first")),
    ("a byte of the middle entry's data", flip_in_entry("middle")),
    ("a byte of the last entry's data", flip_in_entry("last")),
    ("a byte of the central directory", flip_in_directory),
    ("the file cut short", cut_short),
]
