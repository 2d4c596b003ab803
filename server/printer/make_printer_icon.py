#!/usr/bin/env python3
"""Draws the server's built-in printer icon as RGBA PNGs of 48, 128 and 512
pixels: printer_icon_48.png, printer_icon.png and printer_icon_512.png.

The drawing is made on a 128-unit grid and sampled 4x4 times per pixel at
each size. Run once; the results are committed and embedded at build time.
Usage: make_printer_icon.py [output-directory]
"""
import os
import struct
import sys
import zlib

GRID = 128
SAMPLES = 4
SIZES = {48: "printer_icon_48.png", 128: "printer_icon.png", 512: "printer_icon_512.png"}


def rounded_rect(x, y, x0, y0, x1, y1, r):
    if not (x0 <= x < x1 and y0 <= y < y1):
        return False
    cx = min(max(x, x0 + r), x1 - 1 - r)
    cy = min(max(y, y0 + r), y1 - 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def pixel(x, y):
    # Paper coming out of the top, with a few text lines.
    if 34 <= x < 94 and 10 <= y < 50:
        if 42 <= x < 86 and any(top <= y < top + 2 for top in (20, 28, 36)):
            return (90, 110, 140, 255)
        return (250, 250, 250, 255)
    # Body of the printer.
    if rounded_rect(x, y, 10, 44, 118, 100, 10):
        if 24 <= x < 104 and 80 <= y < 86:
            return (40, 44, 52, 255)  # output slot
        if rounded_rect(x, y, 94, 54, 106, 62, 3):
            return (80, 200, 120, 255)  # ready light
        shade = 70 + (y - 44)
        return (shade, shade + 20, shade + 60, 255)
    # Output tray with a sheet on it.
    if 22 <= x < 106 and 100 <= y < 116:
        if 30 <= x < 98 and 100 <= y < 108:
            return (245, 245, 245, 255)
        return (60, 70, 90, 255)
    return (0, 0, 0, 0)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def sampled(x, y, size):
    """The pixel's colour: the mean of SAMPLES x SAMPLES points, with colour
    weighted by coverage so edges blend into transparency."""
    scale = GRID / size
    total = [0, 0, 0, 0]
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            r, g, b, a = pixel((x + (sx + 0.5) / SAMPLES) * scale, (y + (sy + 0.5) / SAMPLES) * scale)
            total[0] += r * a
            total[1] += g * a
            total[2] += b * a
            total[3] += a
    if total[3] == 0:
        return (0, 0, 0, 0)
    count = SAMPLES * SAMPLES
    return tuple(round(c / total[3]) for c in total[:3]) + (round(total[3] / count),)


def png(size):
    rows = bytearray()
    for y in range(size):
        rows.append(0)  # no filter
        for x in range(size):
            rows.extend(sampled(x, y, size))
    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    data += chunk(b"IEND", b"")
    return data


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for size, name in SIZES.items():
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(png(size))


if __name__ == "__main__":
    main()
