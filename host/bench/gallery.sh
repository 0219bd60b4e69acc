#!/usr/bin/env bash
# Benchmark of spihost gallery (not a test): folders of 3,000 and 100,000
# emblems of mixed kinds (make_emblems distinct: the nine sample kinds, each
# picture marked with its number so that no two decode alike, as in a
# server's folder), each made into a gallery, and for comparison
# `spihost info --json` and `spihost convert` of the same folder. Each
# figure is the median of RUNS runs: wall time and peak resident memory
# (GNU time's maximum RSS). Every command runs on the same CORES (taskset),
# with as many worker threads where it takes -j. Then headless Chromium
# opens the largest page: the time to its load event and the frames while
# it scrolls (host/bench/gallery_page.py).
#
#   host/bench/gallery.sh                         build in build/host, print the section
#   host/bench/gallery.sh --write                 also put it into bench/results.md
#   BUILD_DIR=build/x RUNS=3 COUNTS="3000" CORES=0-3 host/bench/gallery.sh
#
# With --write the section from the line "## spihost gallery" to the next
# "## " heading (or the end) of bench/results.md is replaced, or appended
# when there is none; the rest of the file stays as it is.
set -euo pipefail
cd "$(dirname "$0")/../.."
write=no
if [ "${1:-}" = --write ]; then
  write=yes
fi
build=${BUILD_DIR:-build/host}
runs=${RUNS:-3}
counts=${COUNTS:-3000 100000}
cores=${CORES:-0-3}
jobs=$(taskset -c "$cores" nproc)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target spihost make_emblems Dadazava -j "$jobs" >/dev/null
spihost=$PWD/$build/spihost

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=$work/section.md

# The median of the runs of one command: "SECONDS MAX_RSS_KB"; fails when
# any run does.
measure() {
  local times=() prepare=$1
  shift
  for _ in $(seq "$runs"); do
    eval "$prepare"
    if ! /usr/bin/time -f "%e %M" -o "$work/time" taskset -c "$cores" "$@" >/dev/null 2>"$work/stderr"; then
      echo "failed: $*" >&2
      cat "$work/stderr" >&2
      exit 1
    fi
    times+=("$(tail -1 "$work/time")")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p"
}

{
  echo "## spihost gallery"
  echo
  echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') by \`host/bench/gallery.sh\` on $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(nproc) cores of which the commands had $jobs (taskset -c $cores), load $(cut -d' ' -f1-3 /proc/loadavg) at the start; RelWithDebInfo build."
  echo "Folders of emblems of the nine sample kinds, every picture different (\`make_emblems distinct\`); wall time and peak resident memory, medians of $runs runs."
  echo "\`info --json\` works on one thread (it has no -j)."
  echo
  echo "| emblems | command | seconds | peak memory (MiB) | output |"
  echo "|---:|---|---:|---:|---|"
} > "$out"
for count in $counts; do
  dir=$work/e$count
  "$build/host/make_emblems" distinct "$count" "$dir" >/dev/null
  row() {  # LABEL OUTPUT-DESCRIPTION PREPARE COMMAND...
    local label=$1 what=$2 prepare=$3
    shift 3
    read -r seconds kb < <(measure "$prepare" "$@")
    printf '| %s | %s | %s | %.0f | %s |\n' "$count" "$label" "$seconds" "$(awk -v kb="$kb" 'BEGIN { print kb / 1024 }')" \
      "$(eval "$what")" | tee -a "$out"
  }
  row "gallery -j $jobs" 'echo "$(du -sh "$work/g.html" | cut -f1) page, $(ls "$work/g.files" | wc -l) sheet files ($(du -sh "$work/g.files" | cut -f1))"' \
    "rm -rf $work/g.html $work/g.files" "$spihost" gallery -q -j "$jobs" "$dir" -o "$work/g.html"
  row "gallery -j 1" 'echo same' "rm -rf $work/g.html $work/g.files" "$spihost" gallery -q -j 1 "$dir" -o "$work/g.html"
  row "info --json" 'echo "$(du -sh "$work/info.json" | cut -f1) of JSON"' ":" \
    sh -c "exec \"$spihost\" info --json \"$dir\" > \"$work/info.json\""
  row "convert -j $jobs" 'echo "$(find "$work/png" -name "*.png" | wc -l) PNG files ($(du -sh "$work/png" | cut -f1))"' \
    "rm -rf $work/png" "$spihost" convert -q -j "$jobs" "$dir" -o "$work/png"
  row "convert -j 1" 'echo same' "rm -rf $work/png" "$spihost" convert -q -j 1 "$dir" -o "$work/png"
  rm -rf "$work/png" "$work/info.json"
  last=$count
done

if command -v chromium >/dev/null; then
  rm -rf "$work/g.html" "$work/g.files"
  taskset -c "$cores" "$spihost" gallery -q -j "$jobs" "$work/e$last" -o "$work/g.html"
  echo >> "$out"
  taskset -c "$cores" /usr/bin/python3 host/bench/gallery_page.py "$work/g.html" "$work/browser" | tee -a "$out"
fi

cat "$out"
if [ "$write" = yes ]; then
  python3 - bench/results.md "$out" <<'PY'
import sys
path, section = sys.argv[1], open(sys.argv[2]).read().rstrip("\n") + "\n"
try:
    lines = open(path).read().splitlines(keepends=True)
except FileNotFoundError:
    lines = []
start = next((i for i, l in enumerate(lines) if l.rstrip("\n") == "## spihost gallery"), None)
if start is None:
    head, tail = lines, []
    if head and head[-1].strip():
        head.append("\n")
else:
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("## ")), len(lines))
    head, tail = lines[:start], lines[end:]
    if tail:
        section += "\n"
open(path, "w").write("".join(head) + section + "".join(tail))
PY
  echo "bench/results.md: its gallery section written"
fi
