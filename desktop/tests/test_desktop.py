#!/usr/bin/python3
"""The loader, the MIME type and the thumbnailer against the real desktop
libraries and programs, with nothing installed on the machine:
GDK_PIXBUF_MODULE_FILE names a loader cache that gdk-pixbuf-query-loaders
writes for the built loader, and XDG_DATA_HOME/XDG_DATA_DIRS a folder with
the MIME database that update-mime-database builds from the package file.

Every emblem made in code, every test-data emblem, sample and kept fuzz
input is opened through gdk-pixbuf's own API (new_from_file, and a
PixbufLoader fed pieces of 1, 7 and 4096 bytes) and must give the pixels
GetPicture gives, or fail with a GError in the core's words; asked for
another size (PixbufLoader.set_size, new_from_file_at_size) the loader
gives that size itself, each pixel the one under its centre."""
import argparse
import json
import os
import shutil
import subprocess
import sys
import unittest
import urllib.parse

ARGS = None


def parse_args():
    p = argparse.ArgumentParser()
    for name in ("loader", "query-loaders", "mime-package", "thumbnailer-entry", "bin-dir", "reference", "work"):
        p.add_argument("--" + name, required=True)
    p.add_argument("--sources", nargs="+", required=True)
    args, rest = p.parse_known_args()
    return args, rest


def prepare(args):
    """The loader cache and the MIME database, in the work folder; the
    environment that points gdk-pixbuf and GIO at them."""
    work = args.work
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "data", "mime", "packages"))
    os.makedirs(os.path.join(work, "emblems"))
    cache = os.path.join(work, "loaders.cache")
    out = subprocess.run([args.query_loaders, os.path.abspath(args.loader)], check=True,
                         capture_output=True, text=True).stdout
    with open(cache, "w") as f:
        f.write(out)
    shutil.copy(args.mime_package, os.path.join(work, "data", "mime", "packages"))
    subprocess.run(["update-mime-database", os.path.join(work, "data", "mime")], check=True,
                   capture_output=True)
    os.environ["GDK_PIXBUF_MODULE_FILE"] = cache
    os.environ["XDG_DATA_HOME"] = os.path.join(work, "data")
    os.environ["XDG_DATA_DIRS"] = os.path.join(work, "data") + ":/usr/share"
    os.environ["PATH"] = os.path.abspath(args.bin_dir) + ":" + os.environ.get("PATH", "")
    subprocess.run([args.reference, "write", os.path.join(work, "emblems")], check=True)
    return out


def all_sources(args):
    files = []
    for top in [os.path.join(args.work, "emblems")] + args.sources:
        for folder, _dirs, names in os.walk(top):
            for name in names:
                path = os.path.join(folder, name)
                if name.endswith(".ebm") or "crashers" in path:
                    files.append(path)
    return sorted(files)


def reference(args, files):
    out = subprocess.run([args.reference, "dump"] + files, check=True, capture_output=True, text=True).stdout
    return {r["file"]: r for r in map(json.loads, out.splitlines())}


def rgb_hex(pixbuf):
    """The pixels as hex RGB, top row first (the reference's form)."""
    w, h, n, stride = pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_n_channels(), pixbuf.get_rowstride()
    data = pixbuf.get_pixels()
    return b"".join(bytes(data[y * stride: y * stride + w * n]) for y in range(h)).hex() if n == 3 else None


class Loader(unittest.TestCase):
    def test_query_loaders_lists_the_loader_with_its_name_mime_type_and_extension(self):
        lines = [l for l in CACHE.splitlines() if l and not l.startswith("#")]
        self.assertEqual(lines[0], f'"{os.path.abspath(ARGS.loader)}"')
        self.assertTrue(lines[1].startswith('"ebm" '), lines[1])
        self.assertIn('"Guild emblem"', lines[1])
        # Flags: threadsafe (4), not writable (1) nor scalable (2).
        self.assertEqual(lines[1].split()[1], "4")
        self.assertEqual(lines[2], '"image/x-ebm" ""')
        self.assertEqual(lines[3], '"ebm" ""')
        fmt = [f for f in GdkPixbuf.Pixbuf.get_formats() if f.get_name() == "ebm"]
        self.assertEqual(len(fmt), 1)
        self.assertEqual(fmt[0].get_mime_types(), ["image/x-ebm"])
        self.assertEqual(fmt[0].get_extensions(), ["ebm"])
        self.assertFalse(fmt[0].is_writable())

    def test_every_source_through_gdk_pixbuf_gives_getpictures_result(self):
        files = all_sources(ARGS)
        self.assertGreater(len(files), 180)
        want = reference(ARGS, files)
        pictures = refused = 0
        for path in files:
            r = want[path]
            with open(path, "rb") as f:
                data = f.read()
            if r["result"] == 0:
                pictures += 1
            else:
                refused += 1
                words = r["words"]
            # new_from_file, then a loader fed in pieces.
            ways = [("new_from_file", lambda: GdkPixbuf.Pixbuf.new_from_file(path))]
            for piece in (1, 7, 4096):
                def by_pieces(piece=piece):
                    loader = GdkPixbuf.PixbufLoader.new_with_mime_type("image/x-ebm")
                    try:
                        for at in range(0, len(data), piece):
                            loader.write(data[at:at + piece])
                    finally:
                        loader.close()  # raises the loader's error
                    return loader.get_pixbuf()
                ways.append((f"pieces of {piece}", by_pieces))
            for how, load in ways:
                what = f"{path} ({how})"
                if r["result"] == 0:
                    pixbuf = load()
                    self.assertIsNotNone(pixbuf, what)
                    self.assertEqual((pixbuf.get_width(), pixbuf.get_height()), (r["width"], r["height"]), what)
                    self.assertFalse(pixbuf.get_has_alpha(), what)
                    self.assertTrue(rgb_hex(pixbuf) == r["rgb"], f"{what}: other pixels than GetPicture's")
                else:
                    with self.assertRaises(GLib.Error, msg=what) as caught:
                        load()
                    e = caught.exception
                    self.assertEqual(e.domain, "gdk-pixbuf-error-quark", what)
                    if how == "new_from_file" and not data:  # gdk-pixbuf's own refusal, before any loader
                        self.assertIn("contains no data", e.message, what)
                    elif how == "new_from_file" and data[:2] == b"BM":
                        # Bytes that start like a BMP file are claimed by
                        # their signature, not by the name: not this loader's.
                        self.assertIn("recognize", e.message, what)
                    elif how == "new_from_file":  # gdk-pixbuf puts the file's name first
                        self.assertTrue(e.message.endswith(": " + words), f"{what}: {e.message!r} / {words!r}")
                    else:
                        self.assertEqual(e.message, words, what)
        self.assertGreater(pictures, 50)
        self.assertGreater(refused, 20)

    def test_a_size_request_is_answered_by_the_loader_with_nearest_sampling(self):
        files = all_sources(ARGS)
        want = reference(ARGS, files)
        checked = 0
        for path in files:
            r = want[path]
            if r["result"] != 0:
                continue
            w, h = r["width"], r["height"]
            with open(path, "rb") as f:
                data = f.read()
            loader = GdkPixbuf.PixbufLoader.new_with_mime_type("image/x-ebm")
            loader.set_size(17, 11)
            loader.write(data)
            loader.close()
            # new_from_file_at_size keeps the aspect: the longer side is 32.
            ways = [("set_size(17, 11)", loader.get_pixbuf()),
                    ("new_from_file_at_size(32, 32)", GdkPixbuf.Pixbuf.new_from_file_at_size(path, 32, 32))]
            for how, pixbuf in ways:
                what = f"{path} ({how})"
                tw, th = pixbuf.get_width(), pixbuf.get_height()
                if how.startswith("set_size"):
                    self.assertEqual((tw, th), (17, 11), what)
                else:
                    self.assertEqual(max(tw, th), 32, what)
                rgb = r["rgb"]
                at = [((2 * y + 1) * h // (2 * th)) * w + (2 * x + 1) * w // (2 * tw)
                      for y in range(th) for x in range(tw)]
                expected = "".join(rgb[6 * i: 6 * i + 6] for i in at)
                self.assertTrue(rgb_hex(pixbuf) == expected, f"{what}: not the nearest pixels of the picture")
            checked += 1
        self.assertGreater(checked, 50)


class MimeType(unittest.TestCase):
    def test_gio_reports_image_x_ebm_for_an_ebm_file(self):
        for name in ("heart.ebm", "with space.ebm", "UPPER.EBM"):
            path = os.path.join(ARGS.work, name)
            shutil.copy(os.path.join(ARGS.work, "emblems", "rgb24-24x24.ebm"), path)
            out = subprocess.run(["gio", "info", "-a", "standard::content-type", path], check=True,
                                 capture_output=True, text=True).stdout
            self.assertIn("standard::content-type: image/x-ebm", out, name)
        # Neither the bytes 78 9C alone make an emblem of a file.
        path = os.path.join(ARGS.work, "stream.zz")
        shutil.copy(os.path.join(ARGS.work, "emblems", "rgb24-24x24.ebm"), path)
        out = subprocess.run(["gio", "info", "-a", "standard::content-type", path], check=True,
                             capture_output=True, text=True).stdout
        self.assertNotIn("image/x-ebm", out)

    def test_the_database_has_the_comment_in_english_and_japanese(self):
        with open(os.path.join(ARGS.work, "data", "mime", "image", "x-ebm.xml"), encoding="utf-8") as f:
            xml = f.read()
        self.assertIn("<comment>Guild emblem</comment>", xml)
        self.assertIn('<comment xml:lang="ja">ギルドエンブレム</comment>', xml)
        info = Gio.content_type_get_description("image/x-ebm")
        self.assertIn(info, ("Guild emblem", "ギルドエンブレム"))


class Thumbnailer(unittest.TestCase):
    def entry(self):
        fields = {}
        with open(ARGS.thumbnailer_entry, encoding="utf-8") as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[0], "[Thumbnailer Entry]")
        for line in lines[1:]:
            key, _, value = line.partition("=")
            fields[key] = value
        return fields

    def run_entry(self, size, source, out):
        fields = self.entry()
        self.assertIsNotNone(shutil.which(fields["TryExec"]), "TryExec names no program on PATH")
        uri = "file://" + urllib.parse.quote(os.path.abspath(source))
        argv = [{"%s": str(size), "%u": uri, "%o": out}.get(a, a) for a in fields["Exec"].split()]
        return subprocess.run(argv, capture_output=True, text=True)

    def test_the_entry_names_the_mime_type(self):
        self.assertEqual(self.entry()["MimeType"], "image/x-ebm;")

    def test_a_thumbnail_repeats_each_pixel_without_blending(self):
        folder = os.path.join(ARGS.work, "thumb dir")  # a space, so that the URI is escaped
        os.makedirs(folder, exist_ok=True)
        for name, size, expected in (("rgb24-24x24", 128, (128, 128)), ("indexed8-24x24-topdown", 256, (256, 256)),
                                     ("rgb24-odd-7x5", 128, (128, 91)), ("rgb24-wide-301x3", 128, (128, 1))):
            source = os.path.join(folder, name + ".ebm")
            shutil.copy(os.path.join(ARGS.work, "emblems", name + ".ebm"), source)
            out = os.path.join(folder, name + f"-{size}.png")
            r = self.run_entry(size, source, out)
            self.assertEqual(r.returncode, 0, r.stderr)
            thumb = GdkPixbuf.Pixbuf.new_from_file(out)
            self.assertEqual(GdkPixbuf.Pixbuf.get_file_info(out)[0].get_name(), "png")
            emblem = GdkPixbuf.Pixbuf.new_from_file(source)
            self.assertEqual((thumb.get_width(), thumb.get_height()), expected, name)
            w, h = emblem.get_width(), emblem.get_height()
            tw, th = thumb.get_width(), thumb.get_height()
            src, dst = emblem.get_pixels(), thumb.get_pixels()
            ss, ds, dn = emblem.get_rowstride(), thumb.get_rowstride(), thumb.get_n_channels()
            colours = {bytes(src[y * ss + 3 * x: y * ss + 3 * x + 3]) for y in range(h) for x in range(w)}
            for y in range(th):
                for x in range(tw):
                    got = bytes(dst[y * ds + dn * x: y * ds + dn * x + 3])
                    if tw >= w:  # enlarged: the pixel under the centre, nothing mixed in
                        sx, sy = (2 * x + 1) * w // (2 * tw), (2 * y + 1) * h // (2 * th)
                        self.assertEqual(got, bytes(src[sy * ss + 3 * sx: sy * ss + 3 * sx + 3]), (name, x, y))
                    self.assertIn(got, colours if tw >= w else {got}, (name, x, y))

    def test_a_refused_source_writes_no_thumbnail(self):
        out = os.path.join(ARGS.work, "refused.png")
        r = self.run_entry(128, os.path.join(ARGS.work, "emblems", "bad-adler.ebm"), out)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("damaged emblem: the data do not inflate", r.stderr)
        self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    ARGS, rest = parse_args()
    CACHE = prepare(ARGS)
    import gi  # after the environment names the loader cache and the MIME database

    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402

    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
