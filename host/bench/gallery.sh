#!/usr/bin/env bash
# Benchmark of spihost gallery (not a test): folders of 3,000 and 100,000
# emblems of mixed kinds (make_emblems batch), each made into a gallery, and
# for comparison `spihost info --json` and `spihost convert` of the same
# folder. Each figure is the median of RUNS runs: wall time and peak
# resident memory (GNU time's maximum RSS). Then headless Chromium opens the
# 100,000 emblems' page: the time to its load event and the frames while it
# scrolls (host/bench/gallery_page.py).
#   host/bench/gallery.sh                         build in build/host
#   BUILD_DIR=build/x RUNS=3 COUNTS="3000" host/bench/gallery.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build/host}
runs=${RUNS:-3}
counts=${COUNTS:-3000 100000}
cores=$(nproc)
jobs=${JOBS:-$cores}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target spihost make_emblems -j 6 >/dev/null
spihost=$PWD/$build/spihost

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The median of the runs of one command: "SECONDS MAX_RSS_KB".
measure() {
  local times=() prepare=$1
  shift
  for _ in $(seq "$runs"); do
    eval "$prepare"
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1 || true
    times+=("$(cat "$work/time")")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p"
}

echo "spihost gallery against info --json and convert, $jobs worker threads where a command takes -j, medians of $runs runs:"
echo
echo "| emblems | command | seconds | peak memory (MiB) | output |"
echo "|---:|---|---:|---:|---|"
for count in $counts; do
  "$build/host/make_emblems" batch "$count" "$work/e$count" >/dev/null
  dir=$work/e$count
  row() {  # LABEL OUTPUT-DESCRIPTION PREPARE COMMAND...
    local label=$1 what=$2 prepare=$3
    shift 3
    read -r seconds kb < <(measure "$prepare" "$@")
    printf '| %s | %s | %s | %.0f | %s |\n' "$count" "$label" "$seconds" "$(awk -v kb="$kb" 'BEGIN { print kb / 1024 }')" "$(eval "$what")"
  }
  row "gallery -j $jobs" 'echo "$(du -sh "$work/g.html" | cut -f1) page, $(ls "$work/g.files" | wc -l) sheet files ($(du -sh "$work/g.files" | cut -f1))"' \
    "rm -rf $work/g.html $work/g.files" "$spihost" gallery -q -j "$jobs" "$dir" -o "$work/g.html"
  row "gallery -j 1" 'echo same' "rm -rf $work/g.html $work/g.files" "$spihost" gallery -q -j 1 "$dir" -o "$work/g.html"
  row "info --json" 'echo "$(du -sh "$work/info.json" | cut -f1) of JSON"' ":" sh -c "\"$spihost\" info --json \"$dir\" > \"$work/info.json\""
  row "convert -j $jobs" 'echo "$(find "$work/png" -name "*.png" | wc -l) PNG files ($(du -sh "$work/png" | cut -f1))"' \
    "rm -rf $work/png" "$spihost" convert -q -j "$jobs" "$dir" -o "$work/png"
  row "convert -j 1" 'echo same' "rm -rf $work/png" "$spihost" convert -q -j 1 "$dir" -o "$work/png"
  rm -rf "$work/png"
  last=$count
done

if command -v chromium >/dev/null; then
  "$spihost" gallery -q "$work/e$last" -o "$work/g.html" || true
  echo
  /usr/bin/python3 host/bench/gallery_page.py "$work/g.html" "$work/browser"
fi
