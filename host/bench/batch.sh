#!/usr/bin/env bash
# Benchmark of batch conversion: spihost converts a folder of 10,000
# emblems of mixed kinds (the nine sample kinds, varied pictures) to PNG,
# once with one worker thread and once with one per core. hyperfine runs
# each several times; the figure is emblems per second over the whole run
# (start-up, folder scan, reading, decoding, PNG encoding and writing).
#   host/bench/batch.sh                 build in build/host, 10000 emblems
#   BUILD_DIR=build/x COUNT=2000 RUNS=3 host/bench/batch.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build/host}
count=${COUNT:-10000}
runs=${RUNS:-5}
cores=$(nproc)
command -v hyperfine >/dev/null || { echo "hyperfine is missing: scripts/install-deps.sh native" >&2; exit 1; }

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target spihost make_emblems -j 6 >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/host/make_emblems" batch "$count" "$work/emblems"
spihost=$PWD/$build/spihost

hyperfine --warmup 1 --runs "$runs" --export-json "$work/result.json" \
  --prepare "rm -rf $work/png" \
  -n "1 thread" "$spihost convert -q -j 1 $work/emblems -o $work/png" \
  -n "$cores threads" "$spihost convert -q -j $cores $work/emblems -o $work/png"

# Every emblem must have converted, or the figure means nothing.
made=$(find "$work/png" -name '*.png' | wc -l)
if [ "$made" -ne "$count" ]; then
  echo "only $made of $count emblems converted" >&2
  exit 1
fi

python3 - "$work/result.json" "$count" "$cores" <<'PY'
import json, sys
result, count, cores = json.load(open(sys.argv[1])), int(sys.argv[2]), sys.argv[3]
print()
print(f"{count} emblems to PNG on {cores} cores:")
for r in result["results"]:
    mean, sd = r["mean"], r["stddev"] or 0.0
    print(f"  {r['command']:>10}: {mean:.3f} s ± {sd:.3f} s, {count / mean:,.0f} emblems a second")
PY
