#!/usr/bin/env python3
"""Writes a sample, spread over makers, of the PPD files in Debian's
openprinting-ppds archive into a directory, one file name a line on
standard output.

usage: sample_vendor_ppds.py DIR COUNT MAX_BYTES

Only files within the first MAX_BYTES of the unpacked archive are taken, so
the archive is unpacked once and only that far; the sample is the same on
every run.
"""
import lzma
import os
import sys
import types

DRIVER = "/usr/lib/cups/driver/openprinting-ppds"


def main():
    out_dir, count, max_bytes = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    # The driver is a Python program holding the index and the archive; load
    # it as a module without running its command line.
    module = types.ModuleType("openprinting_ppds")
    with open(DRIVER, encoding="ascii") as f:
        exec(compile(f.read(), DRIVER, "exec"), module.__dict__)
    index = module.load()
    archive = module.base64.b64decode(index.pop("ARCHIVE").encode("ascii"))

    # Spread over the makers first, then evenly over each maker's files.
    makers = {}
    for key, (start, length, *_) in sorted(index.items()):
        if start + length <= max_bytes:
            makers.setdefault(key.split("/")[3], []).append((start, length, key))
    if not makers or count <= 0:
        return
    per_maker = max(1, count // len(makers))
    chosen = []
    for files in makers.values():
        step = max(1, len(files) // per_maker)
        chosen += files[::step][:per_maker]
    chosen.sort()

    data = lzma.LZMADecompressor().decompress(archive, chosen[-1][0] + chosen[-1][1])
    for number, (start, length, key) in enumerate(chosen):
        name = "%03d-%s" % (number, os.path.basename(key))
        path = os.path.join(out_dir, name)
        with open(path, "wb") as f:
            f.write(data[start:start + length])
        print(path)


if __name__ == "__main__":
    main()
