#!/usr/bin/python3
"""Turns an X window dump (xwd -root) of a 24- or 32-bit TrueColor screen
into a PNG, through GdkPixbuf: xwd_to_png.py IN.xwd OUT.png"""
import struct
import sys

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib  # noqa: E402


def read_xwd(path):
    data = open(path, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    (header_size, version, _fmt, _depth, width, height, _xoff, byte_order, _unit, _bit_order, _pad,
     bits_per_pixel, bytes_per_line, _visual, red_mask, green_mask, blue_mask, _bits_rgb, _entries,
     ncolors) = fields[:20]
    if version != 7 or bits_per_pixel not in (24, 32):
        raise ValueError(f"{path}: not a 24/32-bit XWD dump (version {version}, {bits_per_pixel} bits)")
    start = header_size + 12 * ncolors
    step = bits_per_pixel // 8
    masks = (red_mask, green_mask, blue_mask)
    shifts = [(m & -m).bit_length() - 1 for m in masks]
    rgb = bytearray(width * height * 3)
    for y in range(height):
        row = data[start + y * bytes_per_line: start + y * bytes_per_line + width * step]
        for x in range(width):
            raw = row[x * step:(x + 1) * step]
            value = int.from_bytes(raw, "little" if byte_order == 0 else "big")
            o = (y * width + x) * 3
            for c in range(3):
                rgb[o + c] = (value & masks[c]) >> shifts[c]
    return width, height, bytes(rgb)


def main():
    width, height, rgb = read_xwd(sys.argv[1])
    pixbuf = GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(rgb), GdkPixbuf.Colorspace.RGB, False, 8,
                                             width, height, width * 3)
    pixbuf.savev(sys.argv[2], "png", [], [])


if __name__ == "__main__":
    main()
