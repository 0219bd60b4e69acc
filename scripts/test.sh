#!/usr/bin/env bash
# Builds everything and runs every test: the presets' configure check, the
# native build, the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the tests that run code on several threads
# under ThreadSanitizer, then the further stages below. The sanitizer
# builds run the dev build's end-to-end test program against their own
# spihost, so that program is built first. Stops at the first failure, with
# a non-zero exit code. Each stage prints its wall time when it ends, and
# the last line sums them.
#
# On two or three cores the stages run one after another, their output on
# the terminal, but for the Windows stage, which mostly waits on Wine: it
# runs beside asan and tsan, its output in build/test-logs/windows.log, and
# fuzzing starts when it has ended. With four cores or more they run in lanes side by side
# (dev, desktop, gallery, windows | asan, tsan, fuzz; with eight or more
# asan, tsan and fuzz each in a lane of its own), each stage's output in
# build/test-logs/STAGE.log and its last lines shown when it fails; the
# packages come last. TEST_LANES=1 keeps them one after another.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh spihost windows desktop gallery fuzz package

logs="$(pwd)/build/test-logs"
rm -rf "$logs"
mkdir -p "$logs"
times="$logs/times"
: >"$times"
started=$(date +%s)
# The stage times so far, one line, when the command ends (failed or not).
summary() {
  local status=${1:-$?} line="" total=0 name seconds
  while read -r name seconds; do
    line+=" $name ${seconds}s,"
    total=$((total + seconds))
  done <"$times"
  echo "== test.sh: stages${line%,}; ${total}s in stages, $(($(date +%s) - started))s in all$(
    [ "$status" -eq 0 ] || echo ", failed (exit $status)")"
}
trap summary EXIT

# stage NAME COMMAND...: runs COMMAND, then prints its wall time. In a lane
# its output goes to its log.
in_lane=0
stage() {
  local name=$1 start status=0
  shift
  start=$(date +%s)
  if [ "$in_lane" -eq 1 ]; then
    echo "== $name: started"
    "$@" >"$logs/$name.log" 2>&1 || status=$?
  else
    "$@" || status=$?
  fi
  local seconds=$(($(date +%s) - start))
  echo "$name $seconds" >>"$times"
  if [ "$status" -ne 0 ]; then
    if [ "$in_lane" -eq 1 ]; then
      echo "!! $name failed (exit $status) after ${seconds}s; the end of $logs/$name.log:" >&2
      tail -n 60 "$logs/$name.log" >&2
    fi
    return "$status"
  fi
  echo "== $name: ${seconds}s"
}

# Configure, build and test one preset. The presets' tests take turns, also
# across lanes: spihost's tests run commands as a user of their own under a
# limit on that user's processes, which a second suite at once would share.
preset_suite() {
  echo "== $1: configure, build, test"
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1"
  flock "$logs/ctest.lock" ctest --preset "$1"
}
# cmake_build_target PRESET TARGET: configure PRESET and build one target.
cmake_build_target() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" --target "$2"
}
# The Windows stage takes the dev build's native fixture writer.
windows_stage() {
  MAKE_FIXTURES="$(pwd)/build/dev/wincheck/fixtures/make_fixtures" scripts/test-windows.sh
}

# The lanes: each a list of stages, run in order.
# dev and the stages on its build that look through a screen.
native_checks() {
  stage dev preset_suite dev
  stage desktop scripts/test-desktop.sh build/dev   # eog, gThumb, Geeqie, gio open (and on KDE, LXDE, Xfce without eog) and Thunar's Open With show an emblem under Xvfb through the built desktop files; Gwenview through the Qt plug-in
  stage gallery scripts/test-gallery.sh build/dev   # spihost gallery in headless Chromium: the samples pixel for pixel, refusals as info says, filters
}
lane_native() {
  native_checks
  stage windows windows_stage                       # both Windows modules cross-built and checked under Wine
}
lane_asan() { stage asan preset_suite asan; }
lane_tsan() { stage tsan preset_suite tsan; }
lane_fuzz() { stage fuzz scripts/fuzz.sh -t 60 -p 2; }  # each libFuzzer target for a minute, two at a time; fails on any crash, broken rule, sanitizer report or leak
lane_sanitizers() {
  lane_asan
  lane_tsan
  lane_fuzz
}

# Configure only, and fast: each preset with a library hidden in turn.
stage configure scripts/test-configure.sh

cores=$(nproc)
if [ -n "${TEST_LANES:-}" ]; then
  lanes=$TEST_LANES
elif [ "$cores" -ge 8 ]; then
  lanes=4
elif [ "$cores" -ge 4 ]; then
  lanes=2
else
  lanes=1
fi
case "$lanes" in
  1) ;;
  2) lane_list=(lane_native lane_sanitizers) ;;
  *) lane_list=(lane_native lane_asan lane_tsan lane_fuzz) ;;
esac

if [ "$lanes" -eq 1 ]; then
  # One after another, but the Windows stage, which mostly waits on Wine,
  # runs beside the sanitizer builds (its output in its log) and is waited
  # for before fuzzing, which wants the cores to itself.
  native_checks
  set -m
  (in_lane=1 stage windows windows_stage) &
  windows_pid=$!
  set +m
  trap 'status=$?; kill -- "-$windows_pid" 2>/dev/null || true; summary "$status"' EXIT
  lane_asan
  lane_tsan
  echo "== windows: waiting for it"
  wait "$windows_pid"
  trap summary EXIT
  lane_fuzz
else
  # The sanitizer builds run the dev build's end-to-end test program against
  # their own spihost: it is built before the lanes part.
  stage e2e-driver cmake_build_target dev spihost_e2e_tests
  echo "== test.sh: ${#lane_list[@]} lanes side by side on $cores cores (${lane_list[*]#lane_}); logs in $logs/"
  in_lane=1
  set -m  # each lane in a process group of its own, to be stopped whole
  pids=()
  for lane in "${lane_list[@]}"; do
    "$lane" &
    pids+=($!)
  done
  set +m
  failed=0
  for _ in "${pids[@]}"; do
    if ! wait -n; then
      failed=1
      break
    fi
  done
  if [ "$failed" -ne 0 ]; then
    for pid in "${pids[@]}"; do
      kill -- "-$pid" 2>/dev/null || true
    done
    wait || true
    exit 1
  fi
  in_lane=0
fi

stage package scripts/package.sh         # the Windows zip and the Debian packages, from the builds above
stage check-packages scripts/check-packages.sh  # their files, sums and versions; the package unpacked and run
