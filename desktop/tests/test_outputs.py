#!/usr/bin/python3
"""What the thumbnailer writes, and what it and dadazava-view say of a file
that only its first bytes made an emblem, with nothing but the built
programs and the standard library (so in every native preset, the
sanitizers' included): the thumbnail goes to a new file in the output's
folder that is renamed over the output once complete, so that it never
replaces its input (by the same name or another) and replaces a symbolic
link at the output rather than writing through it; a zlib file of another
name that holds no emblem is said plainly not to be one."""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

ARGS = None


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


class Outputs(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="dadazava-outputs-")
        self.addCleanup(shutil.rmtree, self.work, True)
        emblems = os.path.join(self.work, "emblems")
        os.makedirs(emblems)
        subprocess.run([ARGS.reference, "write", emblems], check=True)
        self.emblem = os.path.join(self.work, "a.ebm")
        shutil.copy(os.path.join(emblems, "rgb24-24x24.ebm"), self.emblem)
        with open(self.emblem, "rb") as f:
            self.emblem_bytes = f.read()

    def thumbnail(self, source, out, size=64):
        return subprocess.run([os.path.join(ARGS.bin_dir, "dadazava-thumbnailer"), "-s", str(size), source, out],
                              capture_output=True, text=True)

    def test_the_thumbnail_never_replaces_its_input_nor_writes_through_a_link(self):
        victim = os.path.join(self.work, "victim")
        with open(victim, "w") as f:
            f.write("not to be written")
        # (what stands at the output, how it is named, whether a thumbnail is written)
        cases = (("the input by its own name", lambda: self.emblem, False),
                 ("the input as a URI", lambda: self.emblem, False),
                 ("another name of the input (a hard link)",
                  lambda: (os.link(self.emblem, os.path.join(self.work, "hard.png")),
                           os.path.join(self.work, "hard.png"))[1], False),
                 ("a symbolic link to another file", lambda: (os.symlink("victim", os.path.join(self.work, "l.png")),
                                                              os.path.join(self.work, "l.png"))[1], True),
                 ("a symbolic link to the input", lambda: (os.symlink("a.ebm", os.path.join(self.work, "m.png")),
                                                           os.path.join(self.work, "m.png"))[1], True),
                 ("nothing", lambda: os.path.join(self.work, "new.png"), True))
        for what, make, written in cases:
            with self.subTest(what):
                out = make()
                source = "file://" + self.emblem if what.endswith("URI") else self.emblem
                r = self.thumbnail(source, out)
                with open(self.emblem, "rb") as f:
                    self.assertEqual(f.read(), self.emblem_bytes, "the input was written over")
                with open(victim) as f:
                    self.assertEqual(f.read(), "not to be written", "written through a link")
                if written:
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertFalse(os.path.islink(out))
                    self.assertEqual(png_size(out), (48, 48))
                else:
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertIn("is the input itself; the thumbnail is not written over it", r.stderr)
                # No temporary file stays beside it.
                self.assertEqual([n for n in os.listdir(self.work) if n.startswith(".")], [])

    def test_a_file_that_only_its_bytes_made_an_emblem_is_said_not_to_be_one(self):
        data = zlib.compress(b"a saved game, pickled" * 20)
        self.assertEqual(data[:2], b"\x78\x9c")
        damaged = bytearray(self.emblem_bytes)
        damaged[-1] ^= 0xFF  # the Adler-32 trailer
        # (name, bytes, the words): a file named *.ebm keeps the core's words.
        cases = (("data.bin", data, "data.bin: not an emblem: it starts as a zlib stream does, but what it holds is "
                                    "no emblem (damaged emblem: "),
                 ("no-extension", data, "no-extension: not an emblem: it starts as a zlib stream does"),
                 ("damaged.ebm", bytes(damaged), "damaged.ebm: damaged emblem: the data do not inflate"))
        for name, content, words in cases:
            with self.subTest(name):
                source = os.path.join(self.work, name)
                with open(source, "wb") as f:
                    f.write(content)
                out = os.path.join(self.work, name + ".png")
                r = self.thumbnail(source, out)
                self.assertEqual(r.returncode, 1)
                self.assertIn(words, r.stderr)
                self.assertFalse(os.path.exists(out))
                if name.endswith(".ebm"):
                    continue
                # The launcher opens no viewer for it: it says so and ends
                # before it looks for one (this desktop has none).
                empty = os.path.join(self.work, "no-desktop")
                os.makedirs(empty, exist_ok=True)
                env = {**os.environ, "XDG_DATA_DIRS": empty, "XDG_DATA_HOME": empty, "XDG_CONFIG_HOME": empty,
                       "XDG_CONFIG_DIRS": empty}
                r = subprocess.run([os.path.join(ARGS.bin_dir, "dadazava-view"), source], capture_output=True,
                                   text=True, env=env)
                self.assertEqual(r.returncode, 1)
                self.assertIn(f"dadazava-view: {source}: not an emblem: it starts as a zlib stream does", r.stderr)
                self.assertIn("; it is not opened", r.stderr)
                self.assertNotIn("no image viewer", r.stderr)


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--bin-dir", required=True)
    p.add_argument("--reference", required=True)
    ARGS, rest = p.parse_known_args()
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
