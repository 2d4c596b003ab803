#!/usr/bin/env python3
"""Draws the server's built-in printer icon: a 128x128 RGBA PNG.

Run once; the result, printer_icon.png, is committed and embedded at build
time. Usage: make_printer_icon.py [output.png]
"""
import struct
import sys
import zlib

SIZE = 128


def rounded_rect(x, y, x0, y0, x1, y1, r):
    if not (x0 <= x < x1 and y0 <= y < y1):
        return False
    cx = min(max(x, x0 + r), x1 - 1 - r)
    cy = min(max(y, y0 + r), y1 - 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def pixel(x, y):
    # Paper coming out of the top, with a few text lines.
    if 34 <= x < 94 and 10 <= y < 50:
        if 42 <= x < 86 and y in (20, 21, 28, 29, 36, 37):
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


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "printer_icon.png"
    rows = bytearray()
    for y in range(SIZE):
        rows.append(0)  # no filter
        for x in range(SIZE):
            rows.extend(pixel(x, y))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
