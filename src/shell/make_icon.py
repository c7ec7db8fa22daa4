#!/usr/bin/env python3
"""Draws the launcher's icon and writes it as a .ico file: four 32-bit
images (BGRA with an alpha channel) of 16, 24, 32 and 48 pixels square.

The picture is an orb: a blue disc lit from the upper left, with a pale
ring, smoothed at its edge by 4x4 supersampling.

Usage: make_icon.py output.ico
"""
import math
import struct
import sys

SIZES = (16, 24, 32, 48)
SAMPLES = 4


def pixel(x, y):
    """Colour (r, g, b, a) of the point (x, y) of the unit square."""
    dx, dy = x - 0.5, y - 0.5
    r = math.hypot(dx, dy)
    if r > 0.46:
        return (0.0, 0.0, 0.0, 0.0)
    # Light falls from the upper left: brighter towards (0.32, 0.30).
    light = max(0.0, 1.0 - math.hypot(x - 0.32, y - 0.30) / 0.62)
    red, green, blue = 0.08 + 0.55 * light**2, 0.25 + 0.55 * light, 0.55 + 0.45 * light
    if 0.30 < r < 0.36:  # the ring
        red, green, blue = 0.85, 0.92, 1.0
    return (red, green, blue, 1.0)


def image(size):
    """One icon image: BITMAPINFOHEADER, bottom-up BGRA rows, AND mask."""
    rows = []
    mask = bytearray()
    mask_row = ((size + 31) // 32) * 4
    for row in range(size - 1, -1, -1):  # bottom-up
        line = bytearray()
        bits = bytearray(mask_row)
        for col in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    r, g, b, a = pixel((col + (sx + 0.5) / SAMPLES) / size,
                                       (row + (sy + 0.5) / SAMPLES) / size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = SAMPLES * SAMPLES
            alpha = acc[3] / n
            if alpha > 0:
                colour = [c / acc[3] for c in acc[:3]]
            else:
                colour = [0.0, 0.0, 0.0]
            line += bytes(round(min(1.0, v) * 255) for v in (colour[2], colour[1], colour[0], alpha))
            if alpha == 0:
                bits[col // 8] |= 0x80 >> (col % 8)
        rows.append(bytes(line))
        mask += bits
    xor = b"".join(rows)
    # The AND mask (one bit per pixel, rows padded to 4 bytes, set where
    # transparent) is what renderers without alpha use.
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         len(xor) + len(mask), 0, 0, 0, 0)
    return header + xor + mask


def main():
    images = [image(s) for s in SIZES]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for data in images:
        out += data
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
