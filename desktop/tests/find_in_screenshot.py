#!/usr/bin/python3
"""Looks for an emblem's pixels, at their own size, in a screenshot.
find_in_screenshot.py SCREENSHOT.png REFERENCE.json
REFERENCE.json is one line of `desktop_reference dump`: GetPicture's
picture of the emblem. Prints where the emblem's top-left pixel stands
and exits 0 when every pixel of it is found there; exits 1 otherwise."""
import json
import sys

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402


def main():
    shot = GdkPixbuf.Pixbuf.new_from_file(sys.argv[1])
    with open(sys.argv[2]) as f:
        ref = json.loads(f.readline())
    w, h = ref["width"], ref["height"]
    rgb = bytes.fromhex(ref["rgb"])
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
    print(f"the {w} x {h} emblem stands at {found[0]} in the {sw} x {sh} screenshot, every pixel as GetPicture gives it")
    return 0


if __name__ == "__main__":
    sys.exit(main())
