#!/usr/bin/env bash
# The WIC decoder's benchmark under Wine (not a test): a 24 x 24 emblem
# opened through the imaging factory against Wine's own BMP decoder on the
# same picture as a BMP file, and a 128 x 128 thumbnail of a 9999 x 9999
# emblem by the source transform and by WIC's scaler, with peak memory.
#   wic/tests/bench.sh [BUILD_DIR]     (default build/win64, after scripts/test-windows.sh)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/win64}
bits=64
[ -f "$build/wic/DadazavaWic64.dll" ] || bits=32
export WINEPREFIX=$PWD/$build/wic-bench-prefix WINEARCH=win$bits WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
work=$build/wic-bench
rm -rf "$WINEPREFIX" "$work"
mkdir -p "$work"
wineboot -i >/dev/null 2>&1
wine regsvr32 /s "$(winepath -w "$build/wic/DadazavaWic$bits.dll")"
cp samples/heart-24bit.ebm "$work/emblem.ebm"
python3 -c 'import sys, zlib; open(sys.argv[2], "wb").write(zlib.decompress(open(sys.argv[1], "rb").read()))' \
  "$work/emblem.ebm" "$work/emblem.bmp"
cp "$build/wic-expected/huge-9999.ebm" "$work/huge.ebm"
bench=$build/wic/tests/wicbench.exe
echo "== $(basename "$build"), Wine $(wine --version), $(nproc) cores"
echo "-- the emblem through the decoder";    wine "$bench" open "$work/emblem.ebm" 2000
echo "-- the same picture, Wine's BMP decoder"; wine "$bench" open "$work/emblem.bmp" 2000
echo "-- 9999 x 9999, source transform";      wine "$bench" thumb "$work/huge.ebm" 128
echo "-- 9999 x 9999, WIC's scaler";          wine "$bench" scaler "$work/huge.ebm" 128
wineserver -k
