#!/usr/bin/env python3
"""Draws VN's icon and writes it as favicon.ico (one 32 x 32, 32-bit image) beside this
script and as ../linux/icons/NxN/apps/vn.png at each size of the Linux icon theme, for the
desktop entry (the folder is laid out as the hicolor theme it is installed into). Run it after
changing the drawing; all outputs are kept in the repository.

The drawing: a blue rounded square holding a white label tag with a punched hole and a
blue "V" printed on it.
"""

import math
import os
import struct
import zlib

SIZE = 32  # the drawing's own grid; the ICO image has this size
PNG_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)  # the hicolor theme's usual application sizes
SAMPLES = 4  # per axis and pixel, for smooth edges

BLUE = (31, 95, 168)
WHITE = (255, 255, 255)


def rounded_square(x, y, inset, radius):
    """True when (x, y) lies inside a square inset from the icon's edge with round corners."""
    lo, hi = inset + radius, SIZE - inset - radius
    dx = max(lo - x, 0.0, x - hi)
    dy = max(lo - y, 0.0, y - hi)
    return dx * dx + dy * dy <= radius * radius


def tag(x, y):
    """A label tag pointing left: a rectangle with a pointed left end."""
    if not (8.0 <= y <= 24.0 and 5.0 <= x <= 27.0):
        return False
    if x < 12.0:  # the point: narrows towards x = 5 at the middle line y = 16
        return abs(y - 16.0) <= (x - 5.0) * 8.0 / 7.0
    return True


def near_segment(x, y, ax, ay, bx, by, half_width):
    vx, vy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy)))
    return math.hypot(x - (ax + t * vx), y - (ay + t * vy)) <= half_width


def colour_at(x, y):
    """The colour (r, g, b, a) of one sample point, or None outside the icon."""
    if not rounded_square(x, y, 1.0, 6.0):
        return None
    if tag(x, y):
        if math.hypot(x - 10.5, y - 16.0) <= 1.6:  # the hole of the tag
            return BLUE
        if near_segment(x, y, 15.0, 11.5, 19.5, 21.0, 1.5) or near_segment(
            x, y, 24.0, 11.5, 19.5, 21.0, 1.5
        ):
            return BLUE
        return WHITE
    return BLUE


def render(size):
    """Rows of size x size RGBA pixels, top row first, each averaged over SAMPLES x SAMPLES
    points of the drawing scaled to that size."""
    scale = SIZE / size
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at((px + (sx + 0.5) / SAMPLES) * scale, (py + (sy + 0.5) / SAMPLES) * scale)
                    if c is not None:
                        r, g, b, a = r + c[0], g + c[1], b + c[2], a + 1
            n = SAMPLES * SAMPLES
            row.append((r // a, g // a, b // a, 255 * a // n) if a else (0, 0, 0, 0))
        rows.append(row)
    return rows


def ico_bytes(rows):
    """A Windows icon file with one 32 x 32 image in 32-bit BGRA with its AND mask."""
    xor = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_stride = ((SIZE + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, pixel in enumerate(row):
            if pixel[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    image = header + xor + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


def png_bytes(rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\x00" + b"".join(bytes(p) for p in row) for row in rows)
    ihdr = struct.pack(">IIBBBBB", len(rows[0]), len(rows), 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "favicon.ico"), "wb") as f:
        f.write(ico_bytes(render(SIZE)))
    for size in PNG_SIZES:
        folder = os.path.join(here, "..", "linux", "icons", f"{size}x{size}", "apps")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "vn.png"), "wb") as f:
            f.write(png_bytes(render(size)))


if __name__ == "__main__":
    main()
