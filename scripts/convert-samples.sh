#!/usr/bin/env bash
# Installs what the build needs, builds everything, and converts the sample
# emblems in samples/ to PNG pictures with spihost: at their own size into
# out/samples/, and eight times larger with the game's see-through magenta
# made transparent into out/samples/large/.
#   scripts/convert-samples.sh            build/dev, as the preset says
#   JOBS=4 BUILD_DIR=build/x scripts/convert-samples.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh native
build=${BUILD_DIR:-build/dev}
if [ "$build" = build/dev ]; then
  cmake --preset dev >/dev/null
  cmake --build --preset dev ${JOBS:+-j "$JOBS"}
else
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j "${JOBS:-6}"
fi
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
