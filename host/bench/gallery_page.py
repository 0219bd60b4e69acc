#!/usr/bin/python3
"""How a big gallery behaves in headless Chromium (a benchmark, not a test):
gallery_page.py PAGE.html WORK
Prints the time from navigation to the load event, the time each of 40
scroll steps of one screen takes to lay out and paint (two animation
frames after the scroll), and the time the script takes to sort by size
and to filter the cards."""
import json
import os
import statistics
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from gallery_browser import Browser  # noqa: E402

STEPS = """(async () => {
  const frame = () => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
  const steps = [];
  for (let i = 0; i < 40; i++) {
    const t = performance.now();
    window.scrollBy(0, window.innerHeight);
    await frame();
    steps.push(performance.now() - t);
  }
  return JSON.stringify({steps, at: window.scrollY, height: document.documentElement.scrollHeight});
})()"""

CONTROL = """(async (name, value) => {
  const frame = () => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
  const form = document.getElementById('controls');
  const t = performance.now();
  if (name === 'sort') form.elements.sort.value = value;
  else form.querySelector('input[name=show][value=' + value + ']').checked = true;
  form.dispatchEvent(new Event('change'));
  await frame();
  return performance.now() - t;
})"""


def main():
    page, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    browser = Browser(work, 1280, 900)
    try:
        start = time.monotonic()
        browser.open("file://" + urllib.parse.quote(os.path.abspath(page)))
        loaded = time.monotonic() - start
        cards = browser.evaluate("document.querySelectorAll('#cards li.c').length")
        result = json.loads(browser.evaluate(STEPS))
        steps = result["steps"]
        sort = browser.evaluate(CONTROL + "('sort', 'size')")
        back = browser.evaluate(CONTROL + "('sort', 'name')")
        only = browser.evaluate(CONTROL + "('show', 'd')")
        every = browser.evaluate(CONTROL + "('show', 'all')")
    finally:
        browser.close()
    mib = os.path.getsize(page) / 2**20
    print(f"Chromium on the page of {cards} cards ({mib:.1f} MiB of HTML): load event after {loaded:.2f} s; "
          f"40 scroll steps of one screen, each to its second frame: median {statistics.median(steps):.1f} ms, "
          f"slowest {max(steps):.1f} ms; sorting by size {sort:.0f} ms and back by name {back:.0f} ms; "
          f"the duplicates filter {only:.0f} ms, every card again {every:.0f} ms.")


if __name__ == "__main__":
    main()
