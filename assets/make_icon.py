#!/usr/bin/env python3
"""Draws the tray icon, assets/icon.png: a 64 x 64 RGBA rounded square,
near-black above a falling curve and amber below it; and the program's icon,
assets/ambrelle.ico, the same design at the sizes Windows shows a program at
(16 to 256 pixels, each entry a PNG); and the same design for Linux menus,
assets/hicolor/SIZExSIZE/apps/app.ambrelle.png at the sizes of the freedesktop
icon theme's hicolor folders.

Run once after changing the artwork; every file is committed, the PNG is
embedded into the program at build time, the icon into the Windows program's
resources and its installer, and the hicolor PNGs into the Debian package
(scripts/package-deb.sh). Standard library only.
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


def pixel(px, py, scale=1.0):
    """The pixel (px, py) of an image whose pixels are `scale` design units wide."""
    covered = amber = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = (px + (sx + 0.5) / SAMPLES) * scale
            y = (py + (sy + 0.5) / SAMPLES) * scale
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


def draw(size):
    scale = SIZE / size
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            row.extend(pixel(px, py, scale))
        rows.append(row)
    return png(size, size, rows)


ICON_SIZES = (16, 20, 24, 32, 40, 48, 64, 256)
# Named after the program's desktop id, app.ambrelle, as its desktop entry's
# Icon key says.
HICOLOR_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def ico(images):
    """An .ico file of PNG entries: (size, png bytes) pairs."""
    header = struct.pack("<HHH", 0, 1, len(images))
    entries = b""
    data = b""
    offset = 6 + 16 * len(images)
    for size, image in images:
        side = 0 if size >= 256 else size  # 0 means 256
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return header + entries + data


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).parent
    (out / "icon.png").write_bytes(draw(SIZE))
    (out / "ambrelle.ico").write_bytes(ico([(size, draw(size)) for size in ICON_SIZES]))
    for size in HICOLOR_SIZES:
        folder = out / "hicolor" / f"{size}x{size}" / "apps"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "app.ambrelle.png").write_bytes(draw(size))


if __name__ == "__main__":
    main()
