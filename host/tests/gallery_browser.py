#!/usr/bin/python3
"""The gallery in a real browser: headless Chromium, driven over its
DevTools protocol on a pipe (--remote-debugging-pipe: JSON messages ended by
a zero byte on file descriptors 3 and 4), with nothing but the standard
library and GdkPixbuf to read the screenshots.

gallery_browser.py SPIHOST WORK SAMPLES DATA [--readme-shot PNG]

Makes the gallery of SAMPLES and DATA, checks the page is valid HTML, and in
the browser that:
- every sample emblem shows pixel for pixel as GetPicture gives it (spihost
  convert --format bmp writes those pixels), at 1x and enlarged, where the
  game's magenta is see-through on the checkerboard;
- the refused files and their words are those of `spihost info --json`;
- the cards group exactly the files whose decoded pictures are the same;
- the filters, worked from the keyboard, show what they say, and sorting
  orders the cards; without JavaScript every card and picture still shows.
With --readme-shot, also a screenshot of the samples' gallery for the README.
Exits 1 on the first check that fails."""
import base64
import hashlib
import json
import os
import re
import select
import shutil
import subprocess
import sys
import time
import urllib.parse

import html5lib

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

# The checkerboard under see-through pixels: one square for each picture
# pixel, light where column + row is even.
CHECKER = ((0xFF, 0xFF, 0xFF), (0xC8, 0xC8, 0xC8))


def fail(message):
    print("gallery: FAILED: " + message, file=sys.stderr)
    sys.exit(1)


def game_clear(rgb):
    r, g, b = rgb
    return (r & 0xF8) == 0xF8 and (g & 0xF8) == 0 and (b & 0xF8) == 0xF8


def read_bmp(path):
    """A 24-bit BMP as spihost convert writes it: rows of (r, g, b) tuples, top first."""
    data = open(path, "rb").read()
    offset = int.from_bytes(data[10:14], "little")
    w = int.from_bytes(data[18:22], "little", signed=True)
    h = int.from_bytes(data[22:26], "little", signed=True)
    bits = int.from_bytes(data[28:30], "little")
    if bits != 24 or w <= 0 or h == 0:
        fail(f"{path}: not the 24-bit BMP spihost writes")
    stride = (3 * w + 3) & ~3
    rows = []
    for stored in range(abs(h)):
        at = offset + stored * stride
        rows.append([(data[at + 3 * x + 2], data[at + 3 * x + 1], data[at + 3 * x]) for x in range(w)])
    if h > 0:
        rows.reverse()
    return rows


class Screen:
    def __init__(self, png):
        loader = GdkPixbuf.PixbufLoader.new_with_type("png")
        loader.write(png)
        loader.close()
        pix = loader.get_pixbuf()
        self.w, self.h = pix.get_width(), pix.get_height()
        self.n, self.stride = pix.get_n_channels(), pix.get_rowstride()
        self.data = pix.get_pixels()

    def at(self, x, y):
        i = y * self.stride + self.n * x
        return (self.data[i], self.data[i + 1], self.data[i + 2])


class Browser:
    """One Chromium, one page, over the DevTools pipe."""

    def __init__(self, work, width, height):
        self.profile = os.path.join(work, "profile")
        shutil.rmtree(self.profile, ignore_errors=True)
        os.makedirs(self.profile)
        to_chrome_r, self.to_chrome = os.pipe()
        self.from_chrome, from_chrome_w = os.pipe()
        args = ["chromium", "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--user-data-dir=" + self.profile,
                "--remote-debugging-pipe", "--force-color-profile=srgb", "--hide-scrollbars",
                "--disable-extensions", "--mute-audio", "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        # The browser reads commands on descriptor 3 and writes on 4.
        def child():
            os.dup2(to_chrome_r, 3)
            os.dup2(from_chrome_w, 4)
        self.log = open(os.path.join(work, "chromium.log"), "wb")
        self.proc = subprocess.Popen(args, pass_fds=(3, 4), preexec_fn=child, stdout=self.log,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        os.close(to_chrome_r)
        os.close(from_chrome_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []
        self.session = None
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        self.call("Page.enable")
        self.call("Runtime.enable")
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})

    def close(self):
        try:
            self.call("Browser.close", session=False)
        except Exception:  # noqa: BLE001 - it may be gone already
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self.to_chrome)
        os.close(self.from_chrome)
        self.log.close()
        shutil.rmtree(self.profile, ignore_errors=True)

    def _read_message(self, deadline):
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                fail("the browser did not answer within its time")
            ready, _, _ = select.select([self.from_chrome], [], [], left)
            if ready:
                chunk = os.read(self.from_chrome, 1 << 20)
                if not chunk:
                    fail("the browser closed its pipe; see chromium.log")
                self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=True, timeout=600):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.to_chrome, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            reply = self._read_message(deadline)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    fail(f"{method}: {reply['error']}")
                return reply.get("result", {})
            self.events.append(reply)

    def wait_event(self, method, timeout=600):
        deadline = time.monotonic() + timeout
        while True:
            for i, event in enumerate(self.events):
                if event.get("method") == method:
                    del self.events[i]
                    return event
            self.events.append(self._read_message(deadline))

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True, "awaitPromise": True})
        if "exceptionDetails" in result:
            fail(f"script failed: {result['exceptionDetails']}")
        return result["result"].get("value")

    def open(self, url, scripts=True):
        self.call("Emulation.setScriptExecutionDisabled", {"value": not scripts})
        self.events.clear()
        self.call("Page.navigate", {"url": url})
        self.wait_event("Page.loadEventFired")

    def settle(self):
        # Two frames: the layout and the paint after any change.
        self.call("Runtime.evaluate", {"expression": "new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))",
                                       "awaitPromise": True})

    def key(self, key, code, keycode):
        for kind in ("rawKeyDown", "keyUp"):
            self.call("Input.dispatchKeyEvent", {"type": kind, "key": key, "code": code,
                                                 "windowsVirtualKeyCode": keycode})
        self.settle()

    def screenshot(self):
        return base64.b64decode(self.call("Page.captureScreenshot", {"format": "png"})["data"])


def find_exact(screen, rows, near_x, near_y, scale, slack=3):
    """Where `rows`, each pixel drawn scale x scale, stand within `slack`
    pixels of (near_x, near_y); see-through pixels must show the checkerboard,
    one square over each whole block. None when nowhere."""
    h, w = len(rows), len(rows[0])
    for dy in range(-slack, slack + 1):
        for dx in range(-slack, slack + 1):
            x0, y0 = near_x + dx, near_y + dy
            if x0 < 0 or y0 < 0 or x0 + w * scale > screen.w or y0 + h * scale > screen.h:
                continue
            if matches(screen, rows, x0, y0, scale):
                return (x0, y0)
    return None


def matches(screen, rows, x0, y0, scale):
    for y, row in enumerate(rows):
        for x, rgb in enumerate(row):
            clear = scale > 1 and game_clear(rgb)
            first = screen.at(x0 + x * scale, y0 + y * scale)
            if clear and first != CHECKER[(x + y) % 2]:
                return False
            if not clear and first != rgb:
                return False
            for by in range(scale):
                for bx in range(scale):
                    if screen.at(x0 + x * scale + bx, y0 + y * scale + by) != first:
                        return False
    return True


CARDS_JS = """JSON.stringify(Array.from(document.querySelectorAll('#cards li.c')).map(c => ({
  refused: c.classList.contains('r'), large: c.classList.contains('l'), dup: c.classList.contains('d'),
  hidden: c.hidden || getComputedStyle(c).display === 'none',
  files: Array.from(c.querySelectorAll('bdi')).map(b => b.dataset.f),
  words: c.querySelector('.w') ? c.querySelector('.w').textContent : null,
  size: c.querySelector('.v') ? [c.querySelector('.e').offsetWidth, c.querySelector('.e').offsetHeight] : null,
  n: +c.dataset.n, a: +c.dataset.a, s: +c.dataset.s, b: +c.dataset.b, kc: +c.dataset.c})))"""


def name_of(encoded):
    return urllib.parse.unquote_to_bytes(encoded)


def main():
    args = sys.argv[1:]
    readme = None
    if "--readme-shot" in args:
        at = args.index("--readme-shot")
        readme = args[at + 1]
        del args[at:at + 2]
    spihost, work, samples, data = args
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    page = os.path.join(work, "gallery.html")
    # Copies of a sample under names that try to break out of the page.
    hostile = os.path.join(work, "hostile")
    os.makedirs(hostile)
    hostile_names = [b'quote"and\'apostrophe.ebm', b'<img src=x onerror="window.pwned=1">.ebm',
                     b"title\x1b]0;pwned\x07.ebm", b"bad\xff\xfe.ebm", "rlo\u202egpj.ebm".encode(),
                     b"amp&amp;lt;.ebm", "nonchar\ufffe.ebm".encode(), b"line\nbreak.ebm"]
    for name in hostile_names:
        shutil.copyfile(os.path.join(samples, "heart-24bit.ebm"), os.path.join(hostile.encode(), name))
    inputs = [samples, data, os.path.relpath(hostile)]
    made = subprocess.run([spihost, "gallery", "-q", "-r", *inputs, "-o", page], capture_output=True)
    # A sanitizer's report ends the run with 1, as a refused file does: its words tell them apart.
    if made.returncode not in (0, 1) or not os.path.isfile(page) or b"Sanitizer" in made.stderr:
        fail(f"spihost gallery exited {made.returncode}: {made.stderr.decode(errors='replace')}")
    text = open(page, "rb").read()

    # Valid HTML: html5lib stops at the first parse error, and tidy reports errors.
    try:
        html5lib.HTMLParser(strict=True).parse(text)
    except Exception as e:  # noqa: BLE001 - html5lib raises ParseError
        fail(f"the page is not valid HTML: {e}")
    tidy = subprocess.run(["tidy", "-q", "-e", "--show-warnings", "no", page], capture_output=True, text=True)
    if tidy.returncode >= 2:
        fail("tidy finds errors in the page:\n" + tidy.stderr)
    print("gallery: the page parses as valid HTML (html5lib strict, tidy)")

    # What the module says: the refusals, the decoded sizes, the decoded pixels.
    info = json.loads(subprocess.run([spihost, "info", "--json", "-r", *inputs], capture_output=True).stdout)
    refused, decoded, source_bits = {}, {}, {}
    for r in info:
        name = r["input"].encode("utf-8", "surrogateescape")
        error = r.get("error") or r["getPicture"].get("error")
        if error:
            refused[name] = error
        else:
            decoded[name] = (r["getPicture"]["width"], r["getPicture"]["height"])
        # A refused file's header, where it can be read, has a kind too.
        source_bits[name] = (r.get("source") or {}).get("bitCount", 0)
    refs = os.path.join(work, "decoded")
    subprocess.run([spihost, "convert", "-q", "-r", "--format", "bmp", *inputs, "-o", refs], capture_output=True)
    pictures = {name: None for name in decoded}
    # convert keeps each folder's inner path below the output folder.
    for top in inputs:
        top_b = top.rstrip("/").encode()
        for name in decoded:
            if name.startswith(top_b + b"/"):
                bmp = os.path.join(refs, name[len(top_b) + 1:].decode("utf-8", "surrogateescape"))
                pictures[name] = read_bmp(os.path.splitext(bmp)[0] + ".bmp")
    missing = [n for n, p in pictures.items() if p is None]
    if missing:
        fail(f"no decoded reference for {missing[:3]}")

    browser = Browser(work, 1280, 900)
    try:
        url = "file://" + urllib.parse.quote(os.path.abspath(page))
        browser.open(url)
        cards = json.loads(browser.evaluate(CARDS_JS))

        # The hostile names: every one listed with its exact bytes, none run.
        listed = {name_of(f) for c in cards for f in c["files"]}
        for name in hostile_names:
            if os.path.join(os.path.relpath(hostile).encode(), name) not in listed:
                fail(f"the page does not list {name!r} with its bytes")
        if browser.evaluate("typeof window.pwned") != "undefined":
            fail("a file name ran a script in the page")
        print(f"gallery: {len(hostile_names)} hostile names listed with their exact bytes, none of them run")

        # Refusals, word for word.
        shown_refused = {}
        for c in cards:
            if c["refused"]:
                if len(c["files"]) != 1:
                    fail(f"a refused card names {len(c['files'])} files")
                shown_refused[name_of(c["files"][0])] = c["words"]
        if shown_refused != refused:
            for n in sorted(set(shown_refused) | set(refused)):
                if shown_refused.get(n) != refused.get(n):
                    print(f"  {n!r}\n    page: {shown_refused.get(n)}\n    info: {refused.get(n)}", file=sys.stderr)
            fail("the page's refused files and words differ from spihost info --json's")
        print(f"gallery: the page's {len(refused)} refused files and their words are spihost info --json's")

        # Cards group exactly the files whose decoded pictures are the same.
        def key(rows):
            return hashlib.sha256(repr(rows).encode()).hexdigest()
        groups = {}
        for name, rows in pictures.items():
            groups.setdefault(key(rows), set()).add(name)
        expected = sorted(sorted(g) for g in groups.values())
        shown_groups = sorted(sorted(name_of(f) for f in c["files"]) for c in cards if not c["refused"])
        if shown_groups != expected:
            fail("the picture cards do not group exactly the files that decode to the same pixels")
        for c in cards:
            if c["refused"]:
                continue
            w, h = decoded[name_of(c["files"][0])]
            if c["size"] != [w, h]:
                fail(f"{c['files'][0]}: the card shows {c['size']}, the module decodes {w} x {h}")
        dup_groups = sum(1 for g in expected if len(g) > 1)
        print(f"gallery: {len(expected)} picture cards group the {len(pictures)} decoded files exactly "
              f"({dup_groups} pictures in more than one file)")

        # Each sample, pixel for pixel, as decoded and enlarged.
        sample_names = sorted(n for n in pictures if n.startswith(samples.rstrip("/").encode() + b"/"))
        if not sample_names:
            fail("no sample emblems decoded")
        for name in sample_names:
            encoded = urllib.parse.quote(name, safe="-._~/")
            where = browser.evaluate(f"""(async () => {{
              const card = Array.from(document.querySelectorAll('#cards li.c'))
                .find(c => Array.from(c.querySelectorAll('bdi')).some(b => b.dataset.f === {json.dumps(encoded)}));
              card.scrollIntoView({{block: 'center'}});
              await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
              const sheets = Array.from(document.images);
              for (let i = 0; i < 50; i++) {{
                const e = card.querySelector('.e'), z = card.querySelector('.z');
                const img = getComputedStyle(z).backgroundImage;
                if (img.includes('url(')) break;
                await new Promise(r => setTimeout(r, 20));
              }}
              const rect = el => {{ const r = el.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; }};
              return JSON.stringify({{e: rect(card.querySelector('.e')), z: rect(card.querySelector('.z'))}});
            }})()""")
            where = json.loads(where)
            rows = pictures[name]
            w, h = len(rows[0]), len(rows)
            for attempt in range(40):
                browser.settle()
                screen = Screen(browser.screenshot())
                at1 = find_exact(screen, rows, round(where["e"][0]), round(where["e"][1]), 1)
                scale = round(where["z"][2] / w)
                atk = find_exact(screen, rows, round(where["z"][0]), round(where["z"][1]), scale)
                if at1 and atk:
                    break
                time.sleep(0.05)
            else:
                with open(os.path.join(work, "failed.png"), "wb") as f:
                    f.write(browser.screenshot())
                fail(f"{name.decode()}: not found pixel for pixel (1x at {at1}, {scale}x at {atk}); see failed.png")
            print(f"gallery: {name.decode()} shows pixel for pixel at 1x {at1} and {scale}x {atk}, magenta see-through")

        # The filters, from the keyboard: Tab to the checked radio, arrows to the next.
        browser.open(url)
        browser.evaluate("window.scrollTo(0, 0); document.activeElement && document.activeElement.blur(); true")
        browser.key("Tab", "Tab", 9)
        focused = browser.evaluate("document.activeElement.name + '=' + document.activeElement.value")
        if focused != "show=all":
            fail(f"the first Tab stop is {focused}, not the filters")

        def visible():
            return [c for c in json.loads(browser.evaluate(CARDS_JS)) if not c["hidden"]]

        def status():
            return browser.evaluate("document.getElementById('status').textContent")

        total = len(cards)
        checks = [
            ("r", "refused files", lambda c: c["refused"]),
            ("l", "large pictures", lambda c: not c["refused"] and max(decoded[name_of(c["files"][0])]) > 24),
            ("d", "duplicates", lambda c: len(c["files"]) > 1),
        ]
        for value, what, wanted in checks:
            browser.key("ArrowRight", "ArrowRight", 39)
            now = browser.evaluate("document.activeElement.value")
            if now != value:
                fail(f"the arrow key moved the filter to {now}, not {value}")
            shown = visible()
            want = [c for c in cards if wanted(c)]
            if sorted(c["n"] for c in shown) != sorted(c["n"] for c in want) or not want:
                fail(f"the filter for {what} shows {len(shown)} cards where {len(want)} are {what}")
            if status() != f"Showing {len(want)} of {total} cards.":
                fail(f"the status says {status()!r} for {what}")
            print(f"gallery: the filter for {what} shows exactly its {len(want)} of {total} cards: {status()!r}")
        # Back to every card (the arrows wrap round), then sorting from the select.
        browser.key("ArrowRight", "ArrowRight", 39)
        if len(visible()) != total:
            fail("every card does not come back")
        browser.key("Tab", "Tab", 9)
        if browser.evaluate("document.activeElement.name") != "sort":
            fail("the second Tab stop is not the sorting")
        # The orders checked against the module's sizes and the headers' bit counts.
        def area(c):
            return 0 if c["refused"] else decoded[name_of(c["files"][0])][0] * decoded[name_of(c["files"][0])][1]

        def bits(c):
            return source_bits.get(name_of(c["files"][0]), 0)
        for value, field in (("size", area), ("kind", bits)):
            browser.key("ArrowDown", "ArrowDown", 40)
            if browser.evaluate("document.activeElement.value") != value:
                fail(f"the arrow key did not sort by {value}")
            order = json.loads(browser.evaluate(CARDS_JS))
            keys = [field(c) for c in order]
            if keys != sorted(keys) or len(order) != total:
                fail(f"the cards are not in order of {value}")
            print(f"gallery: sorting by {value} orders the {total} cards")

        # Without JavaScript: no controls, every card and picture.
        browser.open(url, scripts=False)
        # The page ran without its script; the protocol's evaluations run again.
        browser.call("Emulation.setScriptExecutionDisabled", {"value": False})
        hidden = browser.evaluate("document.getElementById('controls').hidden")
        shown = [c for c in json.loads(browser.evaluate(CARDS_JS)) if not c["hidden"]]
        if not hidden or len(shown) != total:
            fail("without JavaScript the page does not show every card with the controls hidden")
        first = sample_names[0]
        browser.settle()
        screen = Screen(browser.screenshot())
        rect = json.loads(browser.evaluate("JSON.stringify((r => [r.left, r.top])(document.querySelector('#cards li.c .e').getBoundingClientRect()))"))
        if not find_exact(screen, pictures[first], round(rect[0]), round(rect[1]), 1):
            fail("without JavaScript the first picture does not show")
        print(f"gallery: without JavaScript every card shows, {first.decode()} pixel for pixel")

        if readme:
            only = os.path.join(work, "samples.html")
            subprocess.run([spihost, "gallery", "-q", samples, "-o", only], check=True)
            browser.call("Emulation.setDeviceMetricsOverride",
                         {"width": 1000, "height": 620, "deviceScaleFactor": 1, "mobile": False})
            browser.open("file://" + urllib.parse.quote(os.path.abspath(only)))
            browser.evaluate("document.fonts.ready.then(() => true)")
            for _ in range(10):
                browser.settle()
            with open(readme, "wb") as f:
                f.write(browser.screenshot())
            print(f"gallery: the samples' gallery is in {readme}")
    finally:
        browser.close()
    print("gallery: every check passed")


if __name__ == "__main__":
    main()
