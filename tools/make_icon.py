#!/usr/bin/env python3
"""make_icon.py -- draws the stub's icon and writes it as a .ico file.

One icon group with two images, 32x32 and 16x16, each in the 16 colours of
the standard VGA palette (4 bits a pixel, with a 1-bit transparency mask), the
form that every Windows since 95 shows. The picture: a closed carton with a
green arrow that points out of it -- a package that unpacks itself. Both
sizes are drawn from the same shapes, scaled, so there is no bitmap to keep
in the repository.

Usage: make_icon.py OUT.ico
"""

import struct
import sys

# The 16-colour palette (VGA order): index -> (red, green, blue).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, DARK_YELLOW, GREEN, LIGHT_GREEN, YELLOW, WHITE = 0, 3, 2, 10, 11, 15
TRANSPARENT = None


def pixel(x, y):
    """Colour of the point (x, y) of the picture in a 32x32 square (0..31,
    y downwards), or TRANSPARENT."""
    # The arrow: a shaft from the carton's lid upwards, a head at the top.
    if 13 <= x <= 18 and 7 <= y <= 15:
        return BLACK if x in (13, 18) else LIGHT_GREEN if x < 16 else GREEN
    # The head widens by one pixel a side per row, around the centre 15.5.
    half_width = y + 1
    if 1 <= y <= 7 and abs(x - 15.5) <= half_width:
        edge = abs(x - 15.5) > half_width - 1 or y == 7
        return BLACK if edge else LIGHT_GREEN if x < 16 else GREEN
    # The carton: a lid band and a front, outlined in black.
    if 3 <= x <= 28 and 14 <= y <= 29:
        if x in (3, 28) or y in (14, 29) or y == 18:
            return BLACK
        if y < 18:
            return YELLOW
        if x in (15, 16):
            return WHITE  # the tape down the front
        return DARK_YELLOW if x > 22 else YELLOW
    return TRANSPARENT


def draw(size):
    """Rows of colour indexes (top row first) for a size x size image."""
    scale = 32 / size
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            row.append(pixel(int((x + 0.5) * scale), int((y + 0.5) * scale)))
        rows.append(row)
    return rows


def pack_rows(rows, bits):
    """Bottom-up DIB rows, each padded to a multiple of 32 bits."""
    out = b""
    for row in reversed(rows):
        value = 0
        for item in row:
            value = (value << bits) | item
        nbits = len(row) * bits
        padded = (nbits + 31) // 32 * 32
        value <<= padded - nbits
        out += value.to_bytes(padded // 8, "big")
    return out


def image(size):
    rows = draw(size)
    colours = [[0 if c is TRANSPARENT else c for c in row] for row in rows]
    mask = [[1 if c is TRANSPARENT else 0 for c in row] for row in rows]
    xor = pack_rows(colours, 4)
    andmask = pack_rows(mask, 1)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, len(xor) + len(andmask),
                         0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    return header + palette + xor + andmask


def icon():
    images = [(32, image(32)), (16, image(16))]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    with open(sys.argv[1], "wb") as out:
        out.write(icon())
    return 0


if __name__ == "__main__":
    sys.exit(main())
