#!/usr/bin/env python3
"""Writes a DNG as cameras lay them out: the first directory holds a JPEG
preview (the embedded picture thumbnails and quick views use), a
sub-directory the colour-filter sensor image (16-bit, red-green/green-blue
cells), uncompressed.

    bench/make_dng.py PREVIEW.jpg WIDTH HEIGHT SENSOR_WIDTH SENSOR_HEIGHT OUT
"""
import struct
import sys

SHORT, LONG, BYTE, ASCII, RATIONAL, SRATIONAL = 3, 4, 1, 2, 5, 10


def entry(tag, kind, values):
    if kind == ASCII:
        data = values.encode() + b"\0"
        return tag, kind, len(data), data
    fmt = {SHORT: "H", LONG: "I", BYTE: "B"}.get(kind)
    if fmt:
        return tag, kind, len(values), struct.pack("<%d%s" % (len(values), fmt), *values)
    sign = "i" if kind == SRATIONAL else "I"
    data = b"".join(struct.pack("<%s%s" % (sign, sign), round(v * 10000), 10000) for v in values)
    return tag, kind, len(values), data


class Tiff:
    def __init__(self):
        self.data = bytearray(b"II*\0\0\0\0\0")
        self.fields = {}

    def align(self):
        if len(self.data) % 2:
            self.data += b"\0"

    def ifd(self, entries):
        """Appends a directory; remembers where each value field lies."""
        self.align()
        at = len(self.data)
        extra = bytearray()
        extra_at = at + 2 + 12 * len(entries) + 4
        self.data += struct.pack("<H", len(entries))
        for tag, kind, count, value in sorted(entries):
            self.data += struct.pack("<HHI", tag, kind, count)
            self.fields[(at, tag)] = len(self.data)
            if len(value) <= 4:
                self.data += value.ljust(4, b"\0")
            else:
                self.data += struct.pack("<I", extra_at + len(extra))
                extra += value + (b"\0" if len(value) % 2 else b"")
        self.data += struct.pack("<I", 0) + extra
        return at

    def blob(self, data):
        self.align()
        at = len(self.data)
        self.data += data
        return at

    def patch(self, ifd, tag, value):
        struct.pack_into("<I", self.data, self.fields[(ifd, tag)], value)


def main():
    preview_path, pw, ph, sw, sh, out = sys.argv[1], *map(int, sys.argv[2:6]), sys.argv[6]
    preview = open(preview_path, "rb").read()
    row = bytearray()
    for x in range(sw):  # a mid-gray sensor with a little pattern
        row += struct.pack("<H", 1200 + (x % 7) * 40)
    sensor = bytes(row) * sh
    tiff = Tiff()
    camera = [entry(271, ASCII, "Lumora"), entry(272, ASCII, "Bench Cam"), entry(274, SHORT, [1]),
              entry(50706, BYTE, [1, 4, 0, 0]), entry(50708, ASCII, "Lumora Bench Cam"),
              entry(50721, SRATIONAL, [0.6461, -0.0907, -0.0882, -0.43, 1.2184, 0.2378, -0.0819, 0.1944, 0.5931]),
              entry(50728, RATIONAL, [0.5, 1, 0.6]), entry(50778, SHORT, [21])]
    first = tiff.ifd([entry(254, LONG, [1]), entry(256, LONG, [pw]), entry(257, LONG, [ph]),
                      entry(258, SHORT, [8, 8, 8]), entry(259, SHORT, [7]), entry(262, SHORT, [6]),
                      entry(273, LONG, [0]), entry(277, SHORT, [3]), entry(278, LONG, [ph]),
                      entry(279, LONG, [len(preview)]), entry(284, SHORT, [1]), entry(330, LONG, [0])] + camera)
    raw = tiff.ifd([entry(254, LONG, [0]), entry(256, LONG, [sw]), entry(257, LONG, [sh]), entry(258, SHORT, [16]),
                    entry(259, SHORT, [1]), entry(262, SHORT, [32803]), entry(273, LONG, [0]),
                    entry(277, SHORT, [1]), entry(278, LONG, [sh]), entry(279, LONG, [len(sensor)]),
                    entry(284, SHORT, [1]), entry(33421, SHORT, [2, 2]), entry(33422, BYTE, [0, 1, 1, 2]),
                    entry(50714, SHORT, [64]), entry(50717, SHORT, [4095])])
    tiff.patch(first, 330, raw)
    tiff.patch(first, 273, tiff.blob(preview))
    tiff.patch(raw, 273, tiff.blob(sensor))
    struct.pack_into("<I", tiff.data, 4, first)
    open(out, "wb").write(tiff.data)


if __name__ == "__main__":
    main()
