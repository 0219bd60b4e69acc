#!/usr/bin/env bash
# Installs what spihost needs (the set `convert`: the compiler, CMake,
# zlib, CLI11, libcrypto), builds spihost and the Linux module alone, and
# converts the sample emblems in samples/ to PNG pictures with spihost: at
# their own size into out/samples/, and eight times larger with the game's
# see-through magenta made transparent into out/samples/large/.
#   scripts/convert-samples.sh            in build/convert: the spihost preset without its tests
#   JOBS=4 BUILD_DIR=build/x scripts/convert-samples.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh convert
build=${BUILD_DIR:-build/convert}
cmake --preset spihost -B "$build" -DDADAZAVA_TESTS=OFF >/dev/null
cmake --build "$build" --target spihost Dadazava -j "${JOBS:-6}"
out=out/samples
"$build/spihost" convert samples -o "$out/"
"$build/spihost" convert --scale 8 --transparent samples -o "$out/large/"
echo
echo "The samples as PNG pictures:"
echo "  $PWD/$out/         (24 x 24, as the game shows them)"
echo "  $PWD/$out/large/   (192 x 192, magenta see-through)"
for f in "$out"/*.png "$out"/large/*.png; do
  echo "    $PWD/$f"
done
