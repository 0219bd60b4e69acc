#!/usr/bin/env bash
# Regenerates the sample emblems in samples/ from the drawing program
# host/tools/make_emblems.cpp. The output is the same on every run.
#   scripts/make-samples.sh            build in build/dev, write samples/
#   BUILD_DIR=build/x scripts/make-samples.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build/dev}
if [ "$build" = build/dev ]; then
  cmake --preset dev >/dev/null
else
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target make_emblems -j 6 >/dev/null
"$build/host/make_emblems" samples samples
ls -l samples/*.ebm
