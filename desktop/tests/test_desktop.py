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
import time
import unittest
import urllib.parse
import zlib

ARGS = None


def parse_args():
    p = argparse.ArgumentParser()
    for name in ("loader", "query-loaders", "mime-package", "thumbnailer-entry", "view-entry", "open-with",
                 "bin-dir", "reference", "work"):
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
    os.makedirs(os.path.join(work, "data", "applications"))
    os.makedirs(os.path.join(work, "emblems"))
    cache = os.path.join(work, "loaders.cache")
    out = subprocess.run([args.query_loaders, os.path.abspath(args.loader)], check=True,
                         capture_output=True, text=True).stdout
    with open(cache, "w") as f:
        f.write(out)
    shutil.copy(args.mime_package, os.path.join(work, "data", "mime", "packages"))
    subprocess.run(["update-mime-database", os.path.join(work, "data", "mime")], check=True,
                   capture_output=True)
    shutil.copy(args.view_entry, os.path.join(work, "data", "applications"))
    for name in open_with_entries(args):
        shutil.copy(os.path.join(args.open_with, name), os.path.join(work, "data", "applications"))
    subprocess.run(["update-desktop-database", os.path.join(work, "data", "applications")], check=True,
                   capture_output=True)
    os.environ["GDK_PIXBUF_MODULE_FILE"] = cache
    os.environ["XDG_DATA_HOME"] = os.path.join(work, "data")
    os.environ["XDG_DATA_DIRS"] = os.path.join(work, "data") + ":/usr/share"
    os.makedirs(os.path.join(work, "config"))  # no user's defaults
    os.environ["XDG_CONFIG_HOME"] = os.path.join(work, "config")
    os.environ["PATH"] = os.path.abspath(args.bin_dir) + ":" + os.environ.get("PATH", "")
    subprocess.run([args.reference, "write", os.path.join(work, "emblems")], check=True)
    return out


def open_with_entries(args):
    """The entries that list each viewer in Open With."""
    return sorted(n for n in os.listdir(args.open_with) if n.endswith(".desktop"))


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

    def test_a_loader_whose_prepared_handler_clears_the_pixbuf_ends_with_the_picture(self):
        # As Geeqie does: its area-prepared handler clears the pixbuf, and
        # the pixels must come after it, named by area-updated. The pixbuf
        # is black when it is handed over (nothing written yet), and the
        # areas updated cover it. Other formats' loaders are the yardstick:
        # a PNG of the same picture ends the same way.
        files = all_sources(ARGS)
        want = reference(ARGS, files)
        ways = [("by its MIME type", lambda: GdkPixbuf.PixbufLoader.new_with_mime_type("image/x-ebm")),
                ("by its bytes", GdkPixbuf.PixbufLoader.new)]
        pictures = 0
        for path in files:
            r = want[path]
            if r["result"] != 0:
                continue
            pictures += 1
            with open(path, "rb") as f:
                data = f.read()
            full = GdkPixbuf.Pixbuf.new_from_file(path)
            others = [(fmt, full.save_to_bufferv(fmt, [], [])[1]) for fmt in ("png",)]
            for how, new in ways + [(f"as {fmt}", lambda: GdkPixbuf.PixbufLoader.new()) for fmt, _ in others]:
                what = f"{path} ({how})"
                if how == "by its bytes" and data[:2] == b"BM":
                    continue  # claimed by the BMP loader's signature
                source = dict(others).get(how[3:], data)
                loader = new()
                seen = {"prepared": 0, "black": None, "updated": []}

                def prepared(ldr, seen=seen):
                    pixbuf = ldr.get_pixbuf()
                    seen["prepared"] += 1
                    seen["black"] = not any(bytes(pixbuf.get_pixels()))
                    pixbuf.fill(0x00000000)

                def updated(ldr, x, y, w, h, seen=seen):
                    seen["updated"].append((x, y, w, h))
                loader.connect("area-prepared", prepared)
                loader.connect("area-updated", updated)
                loader.write(source)
                loader.close()
                pixbuf = loader.get_pixbuf()
                self.assertEqual(seen["prepared"], 1, what)
                if not how.startswith("as "):
                    self.assertTrue(seen["black"], f"{what}: pixels were written before area-prepared")
                    self.assertEqual(seen["updated"], [(0, 0, r["width"], r["height"])], what)
                self.assertEqual((pixbuf.get_width(), pixbuf.get_height()), (r["width"], r["height"]), what)
                self.assertTrue(rgb_hex(pixbuf) == r["rgb"], f"{what}: not GetPicture's pixels once cleared")
        self.assertGreater(pictures, 50)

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


def content_type(path, **env):
    out = subprocess.run(["gio", "info", "-a", "standard::content-type", path], check=True,
                         capture_output=True, text=True, env={**os.environ, **env}).stdout
    return out.split("standard::content-type: ")[1].strip()


class MimeType(unittest.TestCase):
    def emblem(self):
        with open(os.path.join(ARGS.work, "emblems", "rgb24-24x24.ebm"), "rb") as f:
            return f.read()

    def copy_as(self, name, data):
        folder = os.path.join(ARGS.work, "named")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def cases(self):
        """(file name or None for the bytes alone, bytes, the type every
        program must see)."""
        emblem = self.emblem()
        with open(os.path.join(ARGS.work, "emblems", "other-zlib-header.ebm"), "rb") as f:
            other_zlib = f.read()
        # 78 9C at the start, and a tar header at 257: the other type claims
        # the bytes at its own priority, above the emblem's.
        tar_like = bytearray(emblem + bytes(1024))
        tar_like[257:263] = b"ustar\0"
        # zlib data that hold no emblem, at the default level (78 9C): a name
        # that gives a type keeps it; any other is taken by the magic, and
        # the thumbnailer and dadazava-view say it is not an emblem.
        zlib_data = zlib.compress(b"a saved game, pickled" * 20)
        return (("emblem.ebm", emblem, "image/x-ebm"), ("with space.ebm", emblem, "image/x-ebm"),
                ("a.zlib", zlib_data, "application/zlib"), ("a.zz", zlib_data, "application/zlib"),
                ("data.bin", zlib_data, "image/x-ebm"), ("save.dat", zlib_data, "image/x-ebm"),
                ("no-extension-zlib", zlib_data, "image/x-ebm"), (None, zlib_data, "image/x-ebm"),
                ("UPPER.EBM", emblem, "image/x-ebm"), ("text.ebm", b"hello\n", "image/x-ebm"),
                (None, emblem, "image/x-ebm"), ("no-extension", emblem, "image/x-ebm"),
                ("stream.zz", emblem, "application/zlib"), ("emblem.png", emblem, "image/png"),
                (None, bytes(tar_like), "application/x-tar"), (None, other_zlib[:64], "application/octet-stream"))

    def test_gio_knows_an_emblem_by_name_and_by_its_bytes(self):
        for name, data, want in self.cases():
            got, _uncertain = Gio.content_type_guess(name, data)
            self.assertEqual(got, want, (name, data[:4]))
            if name is not None:  # a file: gio info, which reads the bytes where the name says nothing
                self.assertEqual(content_type(self.copy_as(name, data)), want, name)

    def test_gio_knows_every_sample_by_its_bytes_alone(self):
        samples = [os.path.join(top, n) for top in ARGS.sources if top.endswith("samples")
                   for n in sorted(os.listdir(top)) if n.endswith(".ebm")]
        self.assertGreater(len(samples), 5)
        for path in samples:
            with open(path, "rb") as f:
                self.assertEqual(Gio.content_type_guess(None, f.read())[0], "image/x-ebm", path)

    def test_xdg_mime_knows_an_emblem_through_gio_and_through_file_mimeinfo(self):
        # On GNOME xdg-mime asks gio; elsewhere, with no desktop named, the
        # mimetype program (Perl's File::MimeInfo), a reader of its own.
        for desktop in ("GNOME", ""):
            for name, data, want in self.cases():
                if name is None:
                    continue
                path = self.copy_as(name, data)
                out = subprocess.run(["xdg-mime", "query", "filetype", path], capture_output=True, text=True,
                                     env={**os.environ, "XDG_CURRENT_DESKTOP": desktop})
                self.assertEqual(out.returncode, 0, out.stderr)
                self.assertEqual(out.stdout.strip(), want, (desktop or "generic", name))

    def other_types_starting_78_9c(self):
        """(what, bytes, type): files of other types whose signature stands
        further on, made to start with 78 9C, as an emblem does."""
        import io
        import tarfile
        tar = io.BytesIO()
        with tarfile.open(fileobj=tar, mode="w", format=tarfile.USTAR_FORMAT, encoding="latin-1") as t:
            member = tarfile.TarInfo("x\x9csave.txt")  # a Latin-1 name: the archive starts 78 9C
            member.size = 5
            t.addfile(member, io.BytesIO(b"hello"))
        # An LHA archive: a level-0 header of 120 bytes (0x78) with a name of
        # 98 bytes, then its checksum; the time stamp is chosen to make it 0x9C.
        name = b"emblems/" + b"a" * 86 + b".txt"
        crc = 0
        for byte in b"hello":  # CRC-16 (0xA001), as LHA keeps it
            crc ^= byte
            for _ in range(8):
                crc = (crc >> 1) ^ (0xA001 if crc & 1 else 0)
        for stamp in range(256):
            body = (b"-lh0-" + (5).to_bytes(4, "little") * 2 + bytes([stamp, 0, 0, 0x56]) + b"\x20\x00"
                    + bytes([len(name)]) + name + crc.to_bytes(2, "little"))
            if 2 + len(body) == 0x7A and sum(body) & 0xFF == 0x9C:
                break
        lha = bytes([len(body), sum(body) & 0xFF]) + body + b"hello\0"
        # A DICOM file: its 128-byte preamble is the application's own.
        dicom = b"\x78\x9c" + bytes(126) + b"DICM" + b"\x02\x00\x10\x00UI\x14\x001.2.840.10008.1.2.1\0"
        emblem = self.emblem()
        return (("an emblem", emblem, "image/x-ebm"), ("a tar archive", tar.getvalue(), "application/x-tar"),
                ("an LHA archive", lha, "application/x-lha"), ("a DICOM file", dicom, "application/dicom"))

    def test_other_types_files_that_start_as_an_emblem_keep_their_type_once_installed(self):
        # One database of the system's types and this one, as installed: the
        # magic's priority (50) is below a tar or LHA archive's (60) and the
        # same as DICOM's, whose name sorts before it.
        data = os.path.join(ARGS.work, "installed")
        packages = os.path.join(data, "mime", "packages")
        os.makedirs(packages)
        for name in os.listdir("/usr/share/mime/packages"):
            shutil.copy(os.path.join("/usr/share/mime/packages", name), packages)
        shutil.copy(ARGS.mime_package, packages)
        subprocess.run(["update-mime-database", os.path.join(data, "mime")], check=True, capture_output=True)
        env = {**os.environ, "XDG_DATA_DIRS": data, "XDG_DATA_HOME": data}
        cases = self.other_types_starting_78_9c()
        for what, data_bytes, _want in cases:
            self.assertEqual(data_bytes[:2], b"\x78\x9c", what)
        paths = [self.copy_as(f"other-{n}", b) for n, (_w, b, _t) in enumerate(cases)]  # no name to tell
        by_bytes = json.loads(subprocess.run(
            [sys.executable, "-c", "import gi, json, sys\ngi.require_version('Gio', '2.0')\n"
             "from gi.repository import Gio\nprint(json.dumps([Gio.content_type_guess(None, open(p, 'rb').read())[0]"
             " for p in sys.argv[1:]]))"] + paths, env=env, check=True, capture_output=True, text=True).stdout)
        for (what, _b, want), path, guessed in zip(cases, paths, by_bytes):
            self.assertEqual(guessed, want, f"{what}, by its bytes alone")
            self.assertEqual(content_type(path, **env), want, f"{what}: gio info")
            out = subprocess.run(["xdg-mime", "query", "filetype", path], capture_output=True, text=True,
                                 env={**env, "XDG_CURRENT_DESKTOP": ""})
            self.assertEqual(out.stdout.strip(), want, f"{what}: File::MimeInfo")

    def test_the_database_has_the_comment_in_english_and_japanese(self):
        with open(os.path.join(ARGS.work, "data", "mime", "image", "x-ebm.xml"), encoding="utf-8") as f:
            xml = f.read()
        self.assertIn("<comment>Guild emblem</comment>", xml)
        self.assertIn('<comment xml:lang="ja">ギルドエンブレム</comment>', xml)
        info = Gio.content_type_get_description("image/x-ebm")
        self.assertIn(info, ("Guild emblem", "ギルドエンブレム"))


class Desktops(unittest.TestCase):
    """Scratch desktops with stand-in viewers."""

    def desktop(self, case, viewers, png_default, current=None, qt_plugin=False, open_with=False):
        """A desktop of its own: fake viewer entries named as Debian's, each
        recording what it is asked to open; the default for PNG pictures;
        the running desktop's name (XDG_CURRENT_DESKTOP); a Qt plugin folder
        (QT_PLUGIN_PATH) holding the emblem plug-in or not. No session bus."""
        root = os.path.join(ARGS.work, "desktops", case)
        shutil.rmtree(root, ignore_errors=True)
        apps = os.path.join(root, "data", "applications")
        os.makedirs(apps)
        os.makedirs(os.path.join(root, "config"))
        record = os.path.join(root, "opened.txt")
        recorder = os.path.join(root, "viewer.sh")
        with open(recorder, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$@" >"{record}.part" && /bin/mv "{record}.part" "{record}"\n')
        os.chmod(recorder, 0o755)
        for desktop_id in viewers:
            with open(os.path.join(apps, desktop_id), "w") as f:
                f.write(f"[Desktop Entry]\nType=Application\nName={desktop_id}\nExec={recorder} {desktop_id} %U\n"
                        "MimeType=image/png;\n")
        programs = os.path.join(root, "bin")  # what the entries' TryExec look for
        os.makedirs(programs)
        if open_with:  # the package's entries, and the viewers' programs alone on PATH
            for path in [os.path.join(ARGS.open_with, n) for n in open_with_entries(ARGS)] + [ARGS.view_entry]:
                shutil.copy(path, apps)
            for desktop_id in viewers:
                program = os.path.join(programs, VIEWER_PROGRAMS[desktop_id])
                with open(program, "w") as f:
                    f.write("#!/bin/sh\nexit 1\n")  # never run: the entry above runs the recorder
                os.chmod(program, 0o755)
        subprocess.run(["update-desktop-database", apps], check=True, capture_output=True)
        if png_default:
            with open(os.path.join(root, "config", "mimeapps.list"), "w") as f:
                f.write(f"[Default Applications]\nimage/png={png_default}\n")
        plugins = os.path.join(root, "qt", "plugins")
        os.makedirs(os.path.join(plugins, "imageformats"))
        if qt_plugin:  # a stand-in: dadazava-view only looks for it
            open(os.path.join(plugins, "imageformats", "dadazava_ebm.so"), "wb").close()
        env = {**os.environ, "XDG_DATA_DIRS": os.path.join(root, "data"), "XDG_DATA_HOME": os.path.join(root, "home"),
               "XDG_CONFIG_HOME": os.path.join(root, "config"), "XDG_CONFIG_DIRS": os.path.join(root, "config"),
               "QT_PLUGIN_PATH": plugins, "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(root, "no-bus"),
               "PATH": programs + ":" + os.path.abspath(ARGS.bin_dir) if open_with else os.environ["PATH"]}
        env.pop("XDG_CURRENT_DESKTOP", None)
        if current:
            env["XDG_CURRENT_DESKTOP"] = current
        return env, record


class Opening(Desktops):
    """A double-click: the desktop entry names dadazava-view for image/x-ebm
    alone, and dadazava-view opens the files in the desktop's viewer."""

    def test_the_entry_is_valid_and_the_default_for_emblems_alone(self):
        r = subprocess.run(["desktop-file-validate", ARGS.view_entry], capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stdout), (0, ""), r.stdout)
        entry = Gio.DesktopAppInfo.new_from_filename(ARGS.view_entry)
        self.assertEqual(entry.get_string("Exec"), "dadazava-view %U")
        self.assertEqual(entry.get_supported_types(), ["image/x-ebm"])
        self.assertTrue(entry.get_nodisplay())
        self.assertEqual(Gio.AppInfo.get_default_for_type("image/x-ebm", False).get_id(), "dadazava-view.desktop")
        out = subprocess.run(["xdg-mime", "query", "default", "image/x-ebm"], check=True, capture_output=True,
                             text=True).stdout
        self.assertEqual(out.strip(), "dadazava-view.desktop")
        # The "Open With" lists: the entry is recommended for emblems, and for nothing else.
        self.assertIn("dadazava-view.desktop",
                      [a.get_id() for a in Gio.AppInfo.get_recommended_for_type("image/x-ebm")])
        for other in ("image/png", "image/bmp", "application/zlib"):
            self.assertNotIn("dadazava-view.desktop", [a.get_id() for a in Gio.AppInfo.get_all_for_type(other)])

    def test_dadazava_view_opens_the_files_in_the_desktops_viewer(self):
        eog, gthumb, ristretto = "org.gnome.eog.desktop", "org.gnome.gThumb.desktop", "org.xfce.ristretto.desktop"
        emblem = os.path.join(ARGS.work, "emblems", "rgb24-24x24.ebm")
        spaced = os.path.join(ARGS.work, "with space.ebm")
        shutil.copy(emblem, spaced)
        # (viewers installed, the default for PNG, the viewer that must open the files)
        cases = (((eog, gthumb), gthumb, gthumb), ((eog, gthumb), eog, eog), ((eog, gthumb), None, eog),
                 ((eog, gthumb, ristretto), ristretto, eog), ((gthumb, ristretto), ristretto, gthumb),
                 ((gthumb,), None, gthumb))
        cases = tuple((viewers, png_default, None, False, want) for viewers, png_default, want in cases)
        gwenview, lximage, eom, gpicview, geeqie = ("org.kde.gwenview.desktop", "lximage-qt.desktop", "eom.desktop",
                                                    "gpicview.desktop", "geeqie.desktop")
        every = (eog, gthumb, gwenview, lximage, eom, gpicview, geeqie, ristretto)
        # (viewers installed, the default for PNG, XDG_CURRENT_DESKTOP, the
        # Qt plug-in installed, the viewer that must open the files)
        cases += (
            # The running desktop's own viewer first, whatever opens PNG pictures.
            (every, gthumb, "KDE", True, gwenview),
            (every, eog, "LXQt", True, lximage),
            (every, eog, "MATE", True, eom),
            (every, eog, "LXDE", True, gpicview),
            (every, gthumb, "GNOME", True, eog),
            (every, gthumb, "ubuntu:GNOME", True, eog),  # each name of the list in turn
            (every, None, "X-Cinnamon:KDE", True, gwenview),
            # A Qt viewer shows emblems only with the Qt plug-in.
            (every, gthumb, "KDE", False, gthumb),
            ((gwenview, ristretto), None, "KDE", False, None),
            # No viewer of its own (Xfce's refuses emblems), or not installed:
            # the one for PNG pictures when it shows emblems, else the first.
            (every, geeqie, "XFCE", True, geeqie),
            (every, ristretto, "XFCE", True, eog),
            ((gthumb, gwenview, ristretto), gwenview, "MATE", True, gwenview),
            ((gthumb, gwenview, ristretto), gwenview, "MATE", False, gthumb),
            ((gpicview, lximage, ristretto), ristretto, "GNOME", True, lximage),
            ((gpicview, geeqie), geeqie, None, False, geeqie),
        )
        for n, (viewers, png_default, current, qt_plugin, want) in enumerate(cases):
            env, record = self.desktop(f"case{n}", viewers, png_default, current, qt_plugin)
            if want is None:
                r = subprocess.run([os.path.join(ARGS.bin_dir, "dadazava-view"), emblem], env=env,
                                   capture_output=True, text=True)
                self.assertEqual(r.returncode, 1, (viewers, current, qt_plugin))
                self.assertIn("no image viewer that shows guild emblems is installed", r.stderr)
                continue
            uri = "file://" + urllib.parse.quote(spaced)
            r = subprocess.run([os.path.join(ARGS.bin_dir, "dadazava-view"), uri, emblem], env=env,
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, (viewers, png_default, current, r.stderr))
            for _ in range(100):  # the viewer is started, not waited for
                if os.path.exists(record):
                    break
                time.sleep(0.05)
            with open(record) as f:
                opened = f.read().splitlines()
            self.assertEqual(opened[0], want, (viewers, png_default, current, qt_plugin))
            # Local files reach the viewer as paths, a URI given or not.
            self.assertEqual(opened[1:], [spaced, emblem], (viewers, png_default))

    def test_dadazava_view_opens_only_the_files_that_hold_emblems(self):
        # A zlib file that the magic alone made an emblem is not handed to
        # the viewer; the others are, and the launcher ends with 1.
        env, record = self.desktop("not-an-emblem", ("org.gnome.eog.desktop",), None)
        data = os.path.join(ARGS.work, "save.dat")
        with open(data, "wb") as f:
            f.write(zlib.compress(b"a saved game, pickled" * 20))
        emblem = os.path.join(ARGS.work, "emblems", "rgb24-24x24.ebm")
        r = subprocess.run([os.path.join(ARGS.bin_dir, "dadazava-view"), data, emblem], env=env,
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn(f"{data}: not an emblem: it starts as a zlib stream does, but what it holds is no emblem", r.stderr)
        for _ in range(100):  # the viewer is started, not waited for
            if os.path.exists(record):
                break
            time.sleep(0.05)
        with open(record) as f:
            self.assertEqual(f.read().splitlines(), ["org.gnome.eog.desktop", emblem])

    def test_dadazava_view_says_so_when_no_viewer_shows_emblems(self):
        env, record = self.desktop("none", ("org.xfce.ristretto.desktop",), "org.xfce.ristretto.desktop")
        emblem = os.path.join(ARGS.work, "emblems", "rgb24-24x24.ebm")
        view = os.path.join(ARGS.bin_dir, "dadazava-view")
        # No session bus: standard error alone.
        r = subprocess.run([view, emblem], env=env, capture_output=True, text=True)
        self.assertEqual(r.returncode, 1)
        self.assertIn("no image viewer that shows guild emblems is installed", r.stderr)
        # A session bus with a notification service: the user, who
        # double-clicked, sees a notification; standard error says it too.
        notes = os.path.join(ARGS.work, "desktops", "none", "notifications.json")
        del env["DBUS_SESSION_BUS_ADDRESS"]
        r = subprocess.run(["dbus-run-session", "--", sys.executable,
                            os.path.join(os.path.dirname(os.path.abspath(__file__)), "stand_in_notifications.py"),
                            notes, view, emblem], env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 1, r.stderr)
        with open(notes) as f:
            seen = json.load(f)
        self.assertEqual([n["summary"] for n in seen["notifications"]],
                         ["No image viewer that shows guild emblems is installed"])
        self.assertIn("Gwenview", seen["notifications"][0]["body"])
        self.assertIn("no image viewer that shows guild emblems is installed", seen["stderr"])
        time.sleep(0.3)
        self.assertFalse(os.path.exists(record))


# The viewers' desktop entries as Debian names them, and their programs.
VIEWER_PROGRAMS = {"org.gnome.eog.desktop": "eog", "org.gnome.gThumb.desktop": "gthumb", "eom.desktop": "eom",
                   "gpicview.desktop": "gpicview", "geeqie.desktop": "geeqie", "viewnior.desktop": "viewnior",
                   "mirage.desktop": "mirage", "org.kde.gwenview.desktop": "gwenview",
                   "lximage-qt.desktop": "lximage-qt", "qimgv.desktop": "qimgv",
                   "phototonic.desktop": "phototonic", "org.xfce.ristretto.desktop": "ristretto"}


class OpenWith(Desktops):
    """Open With: an entry of this package for each viewer that shows
    emblems, listed while its viewer is installed; a double-click still
    goes to dadazava-view.desktop."""

    def test_each_entry_is_valid_and_names_a_viewer_that_shows_emblems(self):
        names = open_with_entries(ARGS)
        self.assertEqual(len(names), len(VIEWER_PROGRAMS) - 1)  # every viewer but Ristretto
        for name in names:
            path = os.path.join(ARGS.open_with, name)
            r = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
            self.assertEqual((r.returncode, r.stdout), (0, ""), (name, r.stdout))
            entry = GLib.KeyFile()
            entry.load_from_file(path, GLib.KeyFileFlags.NONE)
            group = "Desktop Entry"
            exec_words = entry.get_string(group, "Exec").split()
            self.assertEqual((exec_words[:2], exec_words[3:]), (["dadazava-view", "--with"], ["%U"]), name)
            viewer = exec_words[2]
            self.assertIn(viewer, VIEWER_PROGRAMS, name)
            self.assertNotEqual(viewer, "org.xfce.ristretto.desktop")
            self.assertEqual(entry.get_string(group, "TryExec"), VIEWER_PROGRAMS[viewer], name)
            self.assertEqual(name, f"dadazava-view.{VIEWER_PROGRAMS[viewer]}.desktop")
            self.assertEqual(entry.get_string(group, "MimeType"), "image/x-ebm;", name)
            self.assertTrue(entry.get_boolean(group, "NoDisplay"), name)
            self.assertNotIn("InitialPreference", entry.get_keys(group)[0], name)

    def gio(self, env, code):
        r = subprocess.run([sys.executable, "-c", "import gi, json\ngi.require_version('Gio', '2.0')\n"
                            "from gi.repository import Gio\n" + code], env=env, check=True, capture_output=True,
                           text=True)
        return json.loads(r.stdout)

    def test_open_with_lists_the_installed_viewers_and_the_default_stays_the_desktops(self):
        eog, gthumb, gwenview, ristretto = ("org.gnome.eog.desktop", "org.gnome.gThumb.desktop",
                                            "org.kde.gwenview.desktop", "org.xfce.ristretto.desktop")
        emblem = os.path.join(ARGS.work, "emblems", "rgb24-24x24.ebm")
        # (viewers installed, XDG_CURRENT_DESKTOP, the Qt plug-in installed,
        # the viewer each listed entry must open: its own, or the one
        # dadazava-view chooses when it cannot show emblems)
        cases = (((eog, gthumb, ristretto), None, False, {eog: eog, gthumb: gthumb}),
                 ((gthumb, gwenview), "KDE", True, {gthumb: gthumb, gwenview: gwenview}),
                 ((gthumb, gwenview), "KDE", False, {gthumb: gthumb, gwenview: gthumb}))
        for n, (viewers, current, qt_plugin, opens) in enumerate(cases):
            what = (viewers, current, qt_plugin)
            env, record = self.desktop(f"open-with{n}", viewers, None, current, qt_plugin, open_with=True)
            listed = self.gio(env, "t = 'image/x-ebm'\nprint(json.dumps({"
                              "'default': Gio.AppInfo.get_default_for_type(t, False).get_id(),"
                              "'recommended': [a.get_id() for a in Gio.AppInfo.get_recommended_for_type(t)],"
                              "'png': [a.get_id() for a in Gio.AppInfo.get_all_for_type('image/png')]}))")
            self.assertEqual(listed["default"], "dadazava-view.desktop", what)
            entries = {f"dadazava-view.{VIEWER_PROGRAMS[v]}.desktop": v for v in opens}
            self.assertEqual(sorted(listed["recommended"]), sorted(["dadazava-view.desktop", *entries]), what)
            self.assertFalse([i for i in listed["png"] if i.startswith("dadazava-view")], what)
            out = subprocess.run(["xdg-mime", "query", "default", "image/x-ebm"],
                                 env={**env, "PATH": os.environ["PATH"]}, check=True,
                                 capture_output=True, text=True).stdout
            self.assertEqual(out.strip(), "dadazava-view.desktop", what)
            for entry_id, viewer in entries.items():
                if os.path.exists(record):
                    os.remove(record)
                self.gio(env, f"a = Gio.DesktopAppInfo.new({entry_id!r})\n"
                              f"print(json.dumps(a.launch([Gio.File.new_for_path({emblem!r})], None)))")
                for _ in range(100):  # dadazava-view starts the viewer and ends
                    if os.path.exists(record):
                        break
                    time.sleep(0.05)
                with open(record) as f:
                    self.assertEqual(f.read().splitlines(), [opens[viewer], emblem], (what, entry_id))

    def test_with_names_only_a_viewer_of_the_list(self):
        # Any other entry named is not started, though installed: the viewer
        # is chosen as without --with.
        eog = "org.gnome.eog.desktop"
        emblem = os.path.join(ARGS.work, "emblems", "rgb24-24x24.ebm")
        for asked in ("other.desktop", "org.xfce.ristretto.desktop", "/etc/../other.desktop", ""):
            env, record = self.desktop("with-" + str(len(asked)), (eog, "other.desktop", "org.xfce.ristretto.desktop"),
                                       None)
            r = subprocess.run([os.path.join(ARGS.bin_dir, "dadazava-view"), "--with", asked, emblem], env=env,
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, (asked, r.stderr))
            for _ in range(100):
                if os.path.exists(record):
                    break
                time.sleep(0.05)
            with open(record) as f:
                self.assertEqual(f.read().splitlines(), [eog, emblem], asked)

    @unittest.skipUnless(shutil.which("ktraderclient5") and shutil.which("kbuildsycoca5"), "no KDE Frameworks 5")
    def test_kde_offers_the_entries_and_prefers_dadazava_view(self):
        # KDE's own list (Dolphin's Open With menu and its double-click):
        # the highest InitialPreference first.
        viewers = tuple(v for v in VIEWER_PROGRAMS if v != "org.xfce.ristretto.desktop")
        env, _record = self.desktop("open-with-kde", viewers, None, "KDE", True, open_with=True)
        root = os.path.dirname(env["XDG_CONFIG_HOME"])
        env.update(XDG_CACHE_HOME=os.path.join(root, "cache"), HOME=os.path.join(root, "home"),
                   XDG_CONFIG_DIRS=env["XDG_CONFIG_DIRS"] + ":/etc/xdg",  # KDE's menu file
                   XDG_DATA_DIRS=env["XDG_DATA_DIRS"] + ":" + os.path.join(ARGS.work, "data"))
        subprocess.run([shutil.which("kbuildsycoca5"), "--noincremental"], env=env, check=True, capture_output=True)
        out = subprocess.run([shutil.which("ktraderclient5"), "--mimetype", "image/x-ebm"], env=env, check=True,
                             capture_output=True, text=True).stdout
        offered = [line.split("'")[1] for line in out.splitlines() if line.startswith("DesktopEntryName :")]
        self.assertEqual(offered[0], "dadazava-view", out)
        self.assertEqual(sorted(offered), sorted(["dadazava-view"] + [n[:-len(".desktop")] for n in open_with_entries(ARGS)]),
                         out)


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

    def test_a_thumbnail_is_the_largest_whole_multiple_that_fits(self):
        folder = os.path.join(ARGS.work, "thumb dir")  # a space, so that the URI is escaped
        os.makedirs(folder, exist_ok=True)
        # (emblem, size asked, thumbnail, factor): each source pixel becomes a
        # factor x factor square; None where the emblem is larger than the size.
        cases = (("rgb24-24x24", 128, (120, 120), 5), ("rgb24-24x24", 256, (240, 240), 10),
                 ("indexed8-24x24-topdown", 256, (240, 240), 10), ("rgb24-24x24", 48, (48, 48), 2),
                 ("rgb24-24x24", 47, (24, 24), 1), ("rgb24-24x24", 24, (24, 24), 1),
                 ("rgb24-odd-7x5", 128, (126, 90), 18), ("rgb24-wide-301x3", 1024, (903, 9), 3),
                 ("rgb24-wide-301x3", 128, (128, 1), None), ("rgb24-24x24", 16, (16, 16), None))
        for name, size, expected, factor in cases:
            source = os.path.join(folder, name + ".ebm")
            shutil.copy(os.path.join(ARGS.work, "emblems", name + ".ebm"), source)
            out = os.path.join(folder, name + f"-{size}.png")
            r = self.run_entry(size, source, out)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(GdkPixbuf.Pixbuf.get_file_info(out)[0].get_name(), "png")
            thumb = GdkPixbuf.Pixbuf.new_from_file(out)
            emblem = GdkPixbuf.Pixbuf.new_from_file(source)
            self.assertEqual((thumb.get_width(), thumb.get_height()), expected, (name, size))
            if factor is None:
                continue
            w, h = emblem.get_width(), emblem.get_height()
            src, dst = emblem.get_pixels(), thumb.get_pixels()
            ss, ds, dn = emblem.get_rowstride(), thumb.get_rowstride(), thumb.get_n_channels()
            for y in range(expected[1]):
                row = bytes(dst[y * ds: y * ds + dn * expected[0]])
                want = b"".join(bytes(src[(y // factor) * ss + 3 * x: (y // factor) * ss + 3 * x + 3]) * factor
                                for x in range(w))
                self.assertTrue(row == want if dn == 3 else False, (name, size, "row", y))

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
