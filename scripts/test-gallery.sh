#!/usr/bin/env bash
# The gallery check: spihost makes the gallery of the samples and the test
# data, and headless Chromium (Debian's chromium, a fresh profile, no
# network) opens it. Its screenshots must hold each sample emblem pixel for
# pixel as GetPicture gives it, at 1x and enlarged with the game's magenta
# see-through; the refused files and their words must be those of
# `spihost info --json`; the filters, worked from the keyboard, must show
# what they say; the page must be valid HTML. See host/tests/gallery_browser.py.
#
#   scripts/test-gallery.sh [BUILD_DIR]            default build/spihost (the spihost preset; it
#                                                  and build/dev are built if need be)
#   scripts/test-gallery.sh --readme-shot [BUILD_DIR]
#                                                  also rewrite docs/gallery.png
#
# Keeps its work in BUILD_DIR/gallery-check/ (chromium.log, failed.png).
set -euo pipefail
cd "$(dirname "$0")/.."

shot=()
if [ "${1:-}" = --readme-shot ]; then
  shot=(--readme-shot "$(pwd)/docs/gallery.png")
  shift
fi
scripts/install-deps.sh gallery
. scripts/common.sh
build_preset "${1:-build/spihost}" spihost dev -- spihost Dadazava
[ -x "$build/spihost" ] || { echo "no spihost in $build/" >&2; exit 2; }

echo "== gallery: spihost gallery of samples/ and tests/data/ in headless Chromium"
# Relative inputs, as a user gives them: the page names them so.
/usr/bin/python3 host/tests/gallery_browser.py "$build/spihost" "$build/gallery-check" \
  samples tests/data "${shot[@]}"
