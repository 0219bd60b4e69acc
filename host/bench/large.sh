#!/usr/bin/env bash
# Benchmark of big pictures decoded at the same time: spihost converts a
# folder of 64 run-length emblems of 2000 x 2000 pixels (a few kilobytes
# each, 12 MB of picture each once decoded), with one worker thread and with
# eight. hyperfine runs each several times; the figure is the wall time of
# the whole run, and the speed-up of eight workers over one.
#   host/bench/large.sh                        build in build/host, PNG output
#   BUILD_DIR=build/bench host/bench/large.sh  an existing build folder
#   FORMAT=bmp COUNT=32 SIZE=3000 RUNS=3 host/bench/large.sh
#   SPIHOST=/path/to/spihost host/bench/large.sh   another spihost, same emblems
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build/host}
count=${COUNT:-64}
size=${SIZE:-2000}
runs=${RUNS:-5}
format=${FORMAT:-png}
command -v hyperfine >/dev/null || { echo "hyperfine is missing: scripts/install-deps.sh native" >&2; exit 1; }

[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target spihost make_emblems -j 6 >/dev/null
spihost=${SPIHOST:-$(cd "$build" && pwd)/spihost}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/host/make_emblems" large "$count" "$size" "$work/emblems"

hyperfine --warmup 1 --runs "$runs" --export-json "$work/result.json" \
  --prepare "rm -rf $work/out" \
  -n "1 worker" "$spihost convert -q --format $format -j 1 $work/emblems -o $work/out" \
  -n "8 workers" "$spihost convert -q --format $format -j 8 $work/emblems -o $work/out"

made=$(find "$work/out" -name "*.$format" | wc -l)
if [ "$made" -ne "$count" ]; then
  echo "only $made of $count emblems converted" >&2
  exit 1
fi

python3 - "$work/result.json" "$count" "$size" "$format" <<'PY'
import json, sys
result, count, size, fmt = json.load(open(sys.argv[1])), int(sys.argv[2]), sys.argv[3], sys.argv[4]
print()
print(f"{count} run-length emblems of {size} x {size} to {fmt.upper()}:")
means = {}
for r in result["results"]:
    mean, sd = r["mean"], r["stddev"] or 0.0
    means[r["command"]] = mean
    print(f"  {r['command']:>9}: {mean:.3f} s ± {sd:.3f} s")
print(f"  speed-up of 8 workers over 1: {means['1 worker'] / means['8 workers']:.2f} x")
PY
