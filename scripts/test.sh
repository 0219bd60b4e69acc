#!/usr/bin/env bash
# Builds everything and runs every test: the native build, the same suite
# under AddressSanitizer and UndefinedBehaviorSanitizer and again under
# ThreadSanitizer, then the further stages below. Stops at the first
# failure, with a non-zero exit code. Each stage prints its wall time when
# it ends, and the last line sums them.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh spihost windows desktop gallery fuzz package

stage_names=()
stage_seconds=()
started=$(date +%s)
# The stage times so far, one line, when the command ends (failed or not).
summary() {
  local status=$? line="" i total=0
  for i in "${!stage_names[@]}"; do
    line+=" ${stage_names[$i]} ${stage_seconds[$i]}s,"
    total=$((total + stage_seconds[i]))
  done
  echo "== test.sh: stages${line%,}; ${total}s in stages, $(($(date +%s) - started))s in all$(
    [ "$status" -eq 0 ] || echo ", failed (exit $status)")"
}
trap summary EXIT
# stage NAME COMMAND...: runs COMMAND, then prints its wall time.
stage() {
  local name=$1 start
  shift
  start=$(date +%s)
  "$@"
  stage_names+=("$name")
  stage_seconds+=($(($(date +%s) - start)))
  echo "== $name: ${stage_seconds[-1]}s"
}

preset_suite() {  # configure, build and test one preset
  echo "== $1: configure, build, test"
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1"
  ctest --preset "$1"
}
for preset in dev asan tsan; do
  stage "$preset" preset_suite "$preset"
done

# Further stages.
stage desktop scripts/test-desktop.sh    # eog, gThumb and gio open show an emblem under Xvfb through the built desktop files
stage gallery scripts/test-gallery.sh    # spihost gallery in headless Chromium: the samples pixel for pixel, refusals as info says, filters
stage fuzz scripts/fuzz.sh -t 60 -p 2    # each libFuzzer target for a minute, two at a time; fails on any crash, broken rule, sanitizer report or leak
stage windows scripts/test-windows.sh
stage package scripts/package.sh         # the Windows zip and the Debian packages, from the builds above
stage check-packages scripts/check-packages.sh  # their files, sums and versions; the package unpacked and run
