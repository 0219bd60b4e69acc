#!/usr/bin/python3
"""Looks for an emblem's pixels, at their own size, in a screenshot.
find_in_screenshot.py SCREENSHOT.png REFERENCE.json [PLACES]
find_in_screenshot.py --write-png REFERENCE.json OUT.png
REFERENCE.json is one line of `desktop_reference dump`: GetPicture's
picture of the emblem. Prints where the emblem's top-left pixel stands
and exits 0 when every pixel of it is found there, at PLACES places or
more (default 1: a viewer showing a file; a file list showing thumbnails
beside the picture shows it more than once); exits 1 otherwise.
--write-png writes that picture as a PNG, the same picture in a format
every viewer reads."""
import json
import sys

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib  # noqa: E402


def reference(path):
    with open(path) as f:
        ref = json.loads(f.readline())
    return ref["width"], ref["height"], bytes.fromhex(ref["rgb"])


def write_png(ref_path, out):
    w, h, rgb = reference(ref_path)
    pixbuf = GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(rgb), GdkPixbuf.Colorspace.RGB, False, 8,
                                             w, h, 3 * w)
    pixbuf.savev(out, "png", [], [])
    return 0


def find(shot_path, ref_path, places):
    shot = GdkPixbuf.Pixbuf.new_from_file(shot_path)
    w, h, rgb = reference(ref_path)
    rows = [rgb[y * 3 * w:(y + 1) * 3 * w] for y in range(h)]
    n, stride = shot.get_n_channels(), shot.get_rowstride()
    data = shot.get_pixels()
    sw, sh = shot.get_width(), shot.get_height()
    screen = [bytes(b for x in range(sw) for b in data[y * stride + n * x: y * stride + n * x + 3])
              if n != 3 else bytes(data[y * stride: y * stride + 3 * sw]) for y in range(sh)]
    found = []
    for y in range(sh - h + 1):
        at = screen[y].find(rows[0])
        while at != -1:
            if at % 3 == 0 and all(screen[y + r][at:at + 3 * w] == rows[r] for r in range(h)):
                found.append((at // 3, y))
            at = screen[y].find(rows[0], at + 1)
    if not found:
        print(f"the {w} x {h} emblem is nowhere in the {sw} x {sh} screenshot")
        return 1
    where = ", ".join(str(p) for p in found)
    if len(found) < places:
        print(f"the {w} x {h} emblem stands at {len(found)} place(s), {where}, not {places}, "
              f"in the {sw} x {sh} screenshot")
        return 1
    print(f"the {w} x {h} emblem stands at {where} in the {sw} x {sh} screenshot, every pixel as GetPicture gives it")
    return 0


def main():
    if sys.argv[1] == "--write-png":
        return write_png(sys.argv[2], sys.argv[3])
    return find(sys.argv[1], sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 1)


if __name__ == "__main__":
    sys.exit(main())
