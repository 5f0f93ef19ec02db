#!/usr/bin/env python3
"""Draws the tray icon, assets/icon.png: a 64 x 64 RGBA rounded square,
near-black above a falling curve and amber below it.

Run once after changing the artwork; the PNG is committed and embedded into
the program at build time. Standard library only.
"""

import math
import struct
import sys
import zlib
from pathlib import Path

SIZE = 64
# The square covers pixels 6..57 in both directions: [6, 58) in pixel units.
LOW, HIGH = 6.0, 58.0
CORNER = 12.0
DARK = (0x0B, 0x0E, 0x14)
AMBER = (0xE8, 0x96, 0x1F)
SAMPLES = 8  # per axis and pixel, for smooth corners and curve


def inside_square(x, y):
    cx = min(max(x, LOW + CORNER), HIGH - CORNER)
    cy = min(max(y, LOW + CORNER), HIGH - CORNER)
    if not (LOW <= x < HIGH and LOW <= y < HIGH):
        return False
    return (x - cx) ** 2 + (y - cy) ** 2 <= CORNER ** 2


def below_curve(x, y):
    # The horizon of an evening: high on the left, falling to the right.
    t = (x - LOW) / (HIGH - LOW)
    return y >= 30.0 + 20.0 * t ** 1.7


def pixel(px, py):
    covered = amber = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = px + (sx + 0.5) / SAMPLES
            y = py + (sy + 0.5) / SAMPLES
            if inside_square(x, y):
                covered += 1
                amber += below_curve(x, y)
    if covered == 0:
        return (0, 0, 0, 0)
    share = amber / covered
    colour = tuple(round(d + (a - d) * share) for d, a in zip(DARK, AMBER))
    alpha = round(255 * covered / SAMPLES ** 2)
    return colour + (alpha,)


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    rows = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            row.extend(pixel(px, py))
        rows.append(row)
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).with_name("icon.png")
    out.write_bytes(png(SIZE, SIZE, rows))


if __name__ == "__main__":
    main()
