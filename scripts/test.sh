#!/usr/bin/env bash
# Builds everything and runs every test: the native build, the same suite
# under AddressSanitizer and UndefinedBehaviorSanitizer and again under
# ThreadSanitizer, then the further stages below. Stops at the first
# failure, with a non-zero exit code.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

for preset in dev asan tsan; do
  echo "== ${preset}: configure, build, test"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done

# Further stages.
scripts/test-desktop.sh    # eog, gThumb and gio open show an emblem under Xvfb through the built desktop files
scripts/test-gallery.sh    # spihost gallery in headless Chromium: the samples pixel for pixel, refusals as info says, filters
scripts/fuzz.sh -t 60 -p 2 # each libFuzzer target for a minute, two at a time; fails on any crash, broken rule, sanitizer report or leak
scripts/test-windows.sh
scripts/package.sh         # the Windows zip and the Debian packages, from the builds above
scripts/check-packages.sh  # their files, sums and versions; the package unpacked and run
