#!/usr/bin/env bash
# The Windows stage: cross-builds both Windows modules with mingw-w64 and
# runs the host-check under Wine, in a fresh Wine prefix inside each build
# folder.
#   1. build/win-native: make_fixtures, natively; it writes the fixtures and
#      what the native build decodes from them (MAKE_FIXTURES=PATH names one
#      built already, as scripts/test.sh names the dev build's); build/wic-native:
#      make_wic_expected, what the core makes of them for the WIC decoder
#   2. build/win32: Dadazava.spi and wincheck.exe; ctest checks the DLL's
#      exports and imports and runs wincheck.exe under Wine and Xvfb
#   3. build/win64: Dadazava.sph and a 64-bit wincheck.exe, checked the same
#      way in a 64-bit prefix, which then runs the 32-bit host-check too
# Each of the two also builds the WIC decoder (wic/) and checks it in a
# prefix of its own (wic/tests/wine-stage.sh); the 64-bit one builds the
# installer and installs and removes it there too.
# Exits non-zero at the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh windows

make_fixtures=${MAKE_FIXTURES:-}
if [ -z "$make_fixtures" ]; then
  echo "== win-native: make_fixtures"
  cmake -S wincheck/native -B build/win-native -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build/win-native --target make_fixtures -j6
  make_fixtures=$PWD/build/win-native/fixtures/make_fixtures
fi
[ -x "$make_fixtures" ] || { echo "no make_fixtures at $make_fixtures" >&2; exit 2; }
echo "== wic-native: make_wic_expected"
cmake -S wic/tests/native -B build/wic-native -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/wic-native --target make_wic_expected -j6

for preset in win32 win64; do
  echo "== ${preset}: cross-build, check under Wine"
  cmake --preset "$preset" -DDADAZAVA_MAKE_FIXTURES="$make_fixtures" \
    -DDADAZAVA_MAKE_WIC_EXPECTED="$PWD/build/wic-native/make_wic_expected" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
