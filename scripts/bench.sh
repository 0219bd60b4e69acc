#!/usr/bin/env bash
# Builds the benchmarks (preset bench, Release), runs them and writes the
# tables to bench/results.md (and to standard output).
#   scripts/bench.sh                  this tree only
#   scripts/bench.sh batch            only spihost's batch conversion
#                                     (host/bench/batch.sh): its section of
#                                     bench/results.md is written again
#   BEFORE=<revision> scripts/bench.sh batch
#                                     also that revision's spihost on the
#                                     same emblems, written to
#                                     bench/batch-before.txt (else the
#                                     figures kept there are shown)
#   BEFORE=<revision> scripts/bench.sh
#                                     also an earlier revision of this
#                                     repository: the same benchmark sources
#                                     (this tree's bench/) built against its
#                                     module, each measured alike, and both
#                                     modules loaded into one process and
#                                     timed in turns
#   REPS=5 scripts/bench.sh           fewer repetitions (defaults: REPS 15
#                                     for the emblems, GROWTH_REPS 5,
#                                     THREAD_REPS 5, LARGE_RUNS 5)
#   BENCH_CPU=14 BENCH_CPUS=6-13      the core for the single-threaded runs
#                                     and the eight for the threaded one
#                                     (default: the least busy over a second)
#   JOBS=4                            build jobs (default 4)
# The full run ends with the desktop's first look at an emblem
# (desktop/bench/load_time.py, the loader built in build/bench-desktop).
# Timings on a shared machine are noisy: the process is pinned when taskset
# is there, repetitions are interleaved at random, every figure is a
# median, and the load of the machine is written beside the figures.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh bench

# spihost's batch conversion, the last section of bench/results.md, with
# the figures measured before the write path was reworked beside it.
batch_marker='**Batch conversion**'
batch_section() {
  local figures rev dir
  local build=${BATCH_BUILD_DIR:-build/bench}
  if [ -n "${BEFORE:-}" ]; then
    # The earlier revision's spihost and module, built alike, on the same
    # emblems and beside the same Pillow script and bare loop: its figures
    # go to bench/batch-before.txt.
    rev=$(git rev-parse --short "${BEFORE}^{commit}")
    dir=build/bench-before/$rev
    if [ ! -f "$dir/.extracted" ]; then
      rm -rf "$dir"
      mkdir -p "$dir"
      git archive "$rev" | tar -x -C "$dir"
      touch "$dir/.extracted"
    fi
    (cd "$dir" && cmake --preset bench >/dev/null && cmake --build build/bench --target spihost Dadazava -j "${JOBS:-4}" >/dev/null)
    figures=$(SPIHOST="$PWD/$dir/build/bench/spihost" BUILD_DIR="$build" RUNS="${BATCH_RUNS:-10}" host/bench/batch.sh)
    {
      echo "# host/bench/batch.sh on $rev ($(git log -1 --format=%cs "$rev")), its spihost built with the preset bench; BUILD_DIR=$build RUNS=${BATCH_RUNS:-10}, measured $(date -u '+%Y-%m-%d %H:%M UTC')"
      echo "$figures"
    } > bench/batch-before.txt
  fi
  rev=$(sed -n '1s/^# host\/bench\/batch.sh on \([0-9a-f]*\).*/\1/p' bench/batch-before.txt)
  figures=$(BUILD_DIR="$build" RUNS="${BATCH_RUNS:-10}" host/bench/batch.sh)
  echo "$batch_marker, \`host/bench/batch.sh\`: spihost converts a folder of 3000 typical emblems to PNG, with one worker and with seven, into a fresh folder and over the outputs of the run before (synced to disk with \`sync -f\` before each run); beside it the straightforward Pillow script (\`host/bench/pillow_batch.py\`: decompress, open, save PNG; Debian's python3-pil), alone and on a pool of seven processes, and a bare loop that only lists the folder, reads each emblem and creates and writes an output of its bytes (\`host/bench/bare_loop.cpp\`), in place and atomically (a temporary file, then a rename). Wall time of a whole run, median of hyperfine's runs with the lowest and highest; then the system calls per emblem (strace -c), the bytes of the PNG files of samples/ and tests/data, and the peak memory of a 9999 × 9999 emblem converted to BMP. Built in \`$build\` ($(grep -m1 '^CMAKE_BUILD_TYPE' "$build/CMakeCache.txt" | cut -d= -f2)), measured $(date -u '+%Y-%m-%d %H:%M UTC'), on $(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(grep -c '^processor' /proc/cpuinfo) cores shared with other work, the run held to CPUs $(taskset -pc $$ 2>/dev/null | sed 's/.*: //'). Targets: -j 7 faster than -j 1 in both folders and at least 2 × the Pillow pool when replacing (on more than one CPU); -j 1 at least 3 × the Pillow script into a fresh folder and within 1.25 × the atomic bare loop; the 9999 × 9999 BMP's peak at most 1.1 × its output."
  echo
  echo '```'
  echo "$figures"
  echo '```'
  echo
  echo "Before (${rev:-an earlier revision}: every picture of up to 64 KiB of rows deflated at level 1 with the least memory level), the same benchmark in the same run, on the same emblems:"
  echo
  echo '```'
  grep -v '^#' bench/batch-before.txt
  echo '```'
  if [ -x "$build/host/png_encode" ]; then
    # What one picture costs to encode: zlib as the writer had it before
    # (level 1, memory level 1) against its settings now (level 2, memory
    # level 2) and the others tried, in one process, rounds interleaved.
    echo
    echo "PNG bytes and µs per picture, \`host/bench/png_encode samples tests/data\` and on the 3000 typical emblems (\`make_emblems batch 3000\`): each candidate compresses the rows of every picture in turn, rounds interleaved, median µs per picture of 15 rounds (lowest, highest); \"zlib 1, memLevel 1\" is the writer's compression before, \"zlib 2, memLevel 2\" now, and the writer's whole file is measured as it is now; then one gallery sheet of 2048 × 2048 pixels (pictures of more than 64 KiB of rows keep level 1 at memory level 8):"
    echo
    echo '```'
    "$build/host/png_encode" -n 15 samples tests/data
    local emblems
    emblems=$(mktemp -d)
    "$build/host/make_emblems" batch 3000 "$emblems/batch" >/dev/null
    "$build/host/png_encode" -n 15 "$emblems/batch" | sed '/^one sheet/,$d'
    rm -rf "$emblems"
    echo '```'
  fi
}
# The desktop's first look at an emblem (desktop/bench/load_time.py): the
# emblem's magic at the priority it had before (5) and at the one it has
# (50), the loader built alike in build/bench-desktop.
desktop_section() {
  local loader=build/bench-desktop/desktop/loaders/libpixbufloader-ebm.so
  cmake --preset bench -B build/bench-desktop -DDADAZAVA_DESKTOP=ON -DDADAZAVA_TESTS=OFF >/dev/null
  cmake --build build/bench-desktop --target pixbufloader-ebm -j "${JOBS:-4}" >/dev/null
  local cpu=${BENCH_CPU:-$(idle_cpus 1)}
  echo "**The desktop's first look**, \`desktop/bench/load_time.py\`: \`GdkPixbuf.Pixbuf.new_from_file\` of a 24 × 24 emblem of samples/ and of the PNG of the same picture, in turns, with the emblem's MIME magic at priority 5 (before) and at 50 (now). Each priority has a database of the system's types with the emblem's among them, as installed, and the loader cache names the system's loaders and this tree's (\`build/bench-desktop\`, Release); 15 rounds of one process for each priority in a shuffled order, 200 loads of each file a process, pinned with taskset -c $cpu; medians, in brackets the lowest and highest round's ratio. Measured $(date -u '+%Y-%m-%d %H:%M UTC'), load $(cut -d' ' -f1-3 /proc/loadavg). Target: an emblem loads in at most its PNG's time."
  echo
  echo "| emblem | priority 5 (before): emblem µs, PNG µs, emblem ÷ PNG | priority 50 (now) | at most the PNG's time |"
  echo "|---|---|---|---|"
  local name table before now ratio
  for name in shield-8bit heart-24bit moon-1bit; do
    table=$(desktop/bench/load_time.py --loader "$loader" --priorities 5 50 --emblem "samples/$name.ebm" \
              --rounds 15 --loads 200 --cpu "$cpu" --work build/bench-load-time)
    before=$(echo "$table" | awk -F'|' '$2 ~ /^ 5 $/ { printf "%s /%s µs = %s", $3, $4, $5 }' | sed 's/  */ /g; s/ $//')
    now=$(echo "$table" | awk -F'|' '$2 ~ /^ 50 $/ { printf "%s /%s µs = %s", $3, $4, $5 }' | sed 's/  */ /g; s/ $//')
    ratio=$(echo "$table" | awk -F'|' '$2 ~ /^ 50 $/ { print $5 + 0 }')
    echo "| \`$name.ebm\` |$before |$now | $(awk -v r="$ratio" 'BEGIN { print (r <= 1 ? "yes" : "**no**") }') |"
  done
}

if [ "${1:-}" = batch ]; then
  [ -n "${BATCH_BUILD_DIR:-}" ] || cmake --preset bench -DDADAZAVA_TESTS=ON >/dev/null
  cmake --build "${BATCH_BUILD_DIR:-build/bench}" --target png_encode -j "${JOBS:-4}" >/dev/null 2>&1 || true
  section=$(batch_section)
  # The section takes the place of the one before it, up to the next
  # heading; the sections after it stay.
  if grep -qF "$batch_marker" bench/results.md; then
    marker="$batch_marker" section="$section" awk '
      index($0, ENVIRON["marker"]) == 1 { print ENVIRON["section"]; print ""; skipping = 1; next }
      skipping && /^## / { skipping = 0 }
      !skipping' bench/results.md > bench/results.md.new
  else
    { cat bench/results.md; echo; echo "$section"; } > bench/results.md.new
  fi
  mv bench/results.md.new bench/results.md
  cat bench/results.md
  exit 0
fi

reps=${REPS:-15}
growth_reps=${GROWTH_REPS:-5}
thread_reps=${THREAD_REPS:-5}
jobs=${JOBS:-4}
out=build/bench/results
rm -rf "$out"
mkdir -p "$out/after"

# The benchmark's own targets and the hosts it measures, nothing else (the
# tests stay configured: make_emblems comes with their emblem builder).
targets=(dadazava_bench dadazava_profile Dadazava spihost make_emblems)
cmake --preset bench -DDADAZAVA_TESTS=ON >/dev/null
cmake --build build/bench --target "${targets[@]}" -j "$jobs" >/dev/null
after_bin=build/bench/bench/dadazava_bench

before_dir=
if [ -n "${BEFORE:-}" ]; then
  rev=$(git rev-parse --short "${BEFORE}^{commit}")
  before_dir=build/bench-before/$rev
  if [ ! -f "$before_dir/.extracted" ]; then
    rm -rf "$before_dir"
    mkdir -p "$before_dir"
    git archive "$rev" | tar -x -C "$before_dir"
    touch "$before_dir/.extracted"
  fi
  # The same benchmark sources as this tree's; they build without the core.
  rm -rf "$before_dir/bench"
  cp -r bench "$before_dir/bench"
  (cd "$before_dir" && cmake --preset bench -DDADAZAVA_TESTS=ON >/dev/null &&
     cmake --build build/bench --target dadazava_bench Dadazava spihost make_emblems -j "$jobs" >/dev/null)
  mkdir -p "$out/before"
  echo "$rev ($(git log -1 --format='%cs' "$rev"))" > "$out/before.txt"
fi
before_bin=${before_dir:+$before_dir/build/bench/bench/dadazava_bench}

# The `count` least busy cores over one second, as taskset takes them.
idle_cpus() {
  python3 - "$1" <<'PY'
import sys, time
def snap():
    d = {}
    for line in open("/proc/stat"):
        f = line.split()
        if f[0].startswith("cpu") and f[0][3:].isdigit():
            values = list(map(int, f[1:8]))
            d[int(f[0][3:])] = (values[3] + values[4], sum(values))
    return d
a = snap(); time.sleep(1); b = snap()
idle = {c: (b[c][0] - a[c][0]) / max(1, b[c][1] - a[c][1]) for c in b}
chosen = sorted(sorted(idle, key=lambda c: -idle[c])[: int(sys.argv[1])])
print(",".join(map(str, chosen)))
PY
}

pin=()
pin8=()
if command -v taskset >/dev/null 2>&1; then
  pin=(taskset -c "${BENCH_CPU:-$(idle_cpus 1)}")
  pin8=(taskset -c "${BENCH_CPUS:-$(idle_cpus 8)}")
  echo "${pin8[2]}" > "$out/threads-cpus.txt"
fi

load() {
  echo "$1 $(cut -d' ' -f1-3 /proc/loadavg)" >> "$out/load.txt"
}

# One benchmark run: bench <binary> <json> <pin...> -- <options...>
bench() {
  local bin=$1 json=$2
  shift 2
  local cmd=()
  while [ "$1" != -- ]; do cmd+=("$1"); shift; done
  shift
  "${cmd[@]}" "$bin" "$@" --benchmark_enable_random_interleaving=true \
    --benchmark_out="$json" --benchmark_out_format=json >/dev/null
}

load "emblems"
bench "$after_bin" "$out/after/emblems.json" "${pin[@]}" -- --benchmark_filter='^emblem/' \
  --benchmark_repetitions="$reps" --benchmark_min_time=0.1 2>"$out/after/checks.txt"
if [ -n "$before_dir" ]; then
  load "emblems before"
  bench "$before_bin" "$out/before/emblems.json" "${pin[@]}" -- --benchmark_filter='^emblem/' \
    --benchmark_repetitions="$reps" --benchmark_min_time=0.1 2>/dev/null
  load "before and after in one loop"
  DADAZAVA_BENCH_BEFORE=$PWD/$before_dir/build/bench/Dadazava.spi DADAZAVA_BENCH_AFTER=$PWD/build/bench/Dadazava.spi \
    bench "$after_bin" "$out/ab.json" "${pin[@]}" -- --benchmark_filter='^ab/' \
    --benchmark_repetitions="$reps" --benchmark_min_time=0.1 2>/dev/null
  # The control: this tree's module against a copy of itself, loaded the
  # same way. Where its ratio strays from 1, so may the comparison's.
  cp build/bench/Dadazava.spi "$out/control.spi"
  load "control in one loop"
  DADAZAVA_BENCH_BEFORE=$PWD/$out/control.spi DADAZAVA_BENCH_AFTER=$PWD/build/bench/Dadazava.spi \
    bench "$after_bin" "$out/ab-control.json" "${pin[@]}" -- --benchmark_filter='^ab/' \
    --benchmark_repetitions="$reps" --benchmark_min_time=0.1 2>/dev/null
fi

load "threads"
bench "$after_bin" "$out/after/threads.json" "${pin8[@]}" -- --benchmark_filter='^threads/' \
  --benchmark_repetitions="$thread_reps" --benchmark_min_time=0.5 2>/dev/null
if [ -n "$before_dir" ]; then
  load "threads before"
  bench "$before_bin" "$out/before/threads.json" "${pin8[@]}" -- --benchmark_filter='^threads/' \
    --benchmark_repetitions="$thread_reps" --benchmark_min_time=0.5 2>/dev/null
fi

load "growth"
bench "$after_bin" "$out/after/growth.json" "${pin[@]}" -- --benchmark_filter='^(grow|mem|core)/' \
  --benchmark_repetitions="$growth_reps" --benchmark_min_time=0.2 2>/dev/null
# The largest pictures once more with transparent huge pages for the
# allocator's large blocks: a setting of the host process, not of the
# module, that shows how much of their cost is the kernel handing out
# fresh pages.
GLIBC_TUNABLES=glibc.malloc.hugetlb=1 bench "$after_bin" "$out/after/growth-thp.json" "${pin[@]}" -- \
  --benchmark_filter='^(grow/rle(8|1)/(3162|9999)/|mem/(memset|fresh_memset)/(30001056|299970000)$)' \
  --benchmark_repetitions="$growth_reps" --benchmark_min_time=0.2 2>/dev/null
if [ -n "$before_dir" ]; then
  load "growth before"
  bench "$before_bin" "$out/before/growth.json" "${pin[@]}" -- --benchmark_filter='^(grow|mem)/' \
    --benchmark_repetitions="$growth_reps" --benchmark_min_time=0.2 2>/dev/null
fi

# A 9999 x 9999 run-length emblem through spihost info: the peak resident
# set size of the process (what /usr/bin/time -v reports, from wait4).
load "spihost info"
emblem=$out/rle8-9999.ebm
build/bench/bench/dadazava_profile rle8:9999 --write "$emblem"
spihosts=("after=build/bench/spihost")
[ -n "$before_dir" ] && spihosts=("before=$before_dir/build/bench/spihost" "${spihosts[@]}")
python3 - "$emblem" "${spihosts[@]}" > "$out/spihost-info.json" <<'PY'
import json, os, subprocess, sys, time
emblem, runs = sys.argv[1], []
for item in sys.argv[2:]:
    build, spihost = item.split("=", 1)
    best = None
    for _ in range(3):
        start = time.monotonic()
        child = subprocess.Popen([spihost, "info", emblem], stdout=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.monotonic() - start
        if status != 0:
            sys.exit(f"{spihost} info {emblem} failed")
        if best is None or usage.ru_maxrss > best[0]:
            best = (usage.ru_maxrss, wall)
    runs.append({"build": build, "max_rss_kib": best[0], "wall_s": best[1]})
print(json.dumps({"file_bytes": os.path.getsize(emblem), "runs": runs}))
PY

{
  echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')" \
       "(family $(grep -m1 'cpu family' /proc/cpuinfo | cut -d: -f2 | tr -d ' ')," \
       "model $(grep -m1 '^model[[:space:]]*:' /proc/cpuinfo | cut -d: -f2 | tr -d ' ')," \
       "$(nproc) cores, $(grep -m1 'cpu MHz' /proc/cpuinfo | cut -d: -f2 | tr -d ' ') MHz)," \
       "$(. /etc/os-release && echo "$PRETTY_NAME"), Linux $(uname -r)," \
       "$(gcc --version | head -1), zlib $(dpkg-query -W -f='${Version}\n' zlib1g | head -1)," \
       "Google Benchmark $(dpkg-query -W -f='${Version}' libbenchmark-dev)," \
       "stb_image $(dpkg-query -W -f='${Version}' libstb-dev)," \
       "single-threaded runs pinned with ${pin[*]:-no taskset}, the threaded one with ${pin8[*]:-no taskset}."
} > "$out/machine.txt"

# Big pictures decoded by several workers at once, through spihost.
load "big pictures at once"
large_builds=("after=$PWD/build/bench/spihost")
[ -n "$before_dir" ] && large_builds=("before=$PWD/$before_dir/build/bench/spihost" "${large_builds[@]}")
for item in "${large_builds[@]}"; do
  for format in png bmp; do
    echo '```'
    echo "${item%%=*}:"
    SPIHOST=${item#*=} BUILD_DIR=build/bench FORMAT="$format" RUNS="${LARGE_RUNS:-5}" host/bench/large.sh |
      sed -n '/^[0-9]* run-length emblems/,$p'
    echo '```'
  done
done > "$out/large.txt"

# The section that host/bench/gallery.sh writes at the end is kept.
gallery_section=$(sed -n '/^## spihost gallery$/,$p' bench/results.md 2>/dev/null || true)
{
  python3 bench/make_table.py "$out"
  echo
  batch_section
  echo
  desktop_section
  if [ -n "$gallery_section" ]; then
    printf '
%s
' "$gallery_section"
  fi
} > bench/results.md
cat bench/results.md
