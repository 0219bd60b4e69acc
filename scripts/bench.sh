#!/usr/bin/env bash
# Builds the benchmarks (preset bench, Release), runs them and writes the
# table to bench/results.md (and to standard output).
#   scripts/bench.sh              the full set
#   scripts/bench.sh batch        only spihost's batch conversion
#                                 (host/bench/batch.sh): its section of
#                                 bench/results.md is written again
#   REPS=5 scripts/bench.sh       fewer repetitions (default 15 for the
#                                 emblems, 5 for growth)
# Timings on a shared machine are noisy: the process is pinned to one core
# when taskset is there, repetitions are interleaved at random, and every
# figure is a median.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh bench

# spihost's batch conversion, the last section of bench/results.md, with
# the figures measured before the write path was reworked beside it.
batch_marker='**Batch conversion**'
batch_section() {
  local figures
  local build=${BATCH_BUILD_DIR:-build/bench}
  figures=$(BUILD_DIR="$build" RUNS="${BATCH_RUNS:-10}" host/bench/batch.sh)
  echo "$batch_marker, \`host/bench/batch.sh\`: spihost converts a folder of 3000 typical emblems to PNG, with one worker and with seven, into a fresh folder and over the outputs of the run before; beside it the straightforward Pillow script (\`host/bench/pillow_batch.py\`: decompress, open, save PNG; Debian's python3-pil), alone and on a pool of seven processes, and a bare loop that only lists the folder, reads each emblem and creates and writes an output of its bytes (\`host/bench/bare_loop.cpp\`). Wall time of a whole run, mean of hyperfine's runs; then the system calls per emblem (strace -c) and the peak memory of a 9999 × 9999 emblem converted to BMP. Built in \`$build\` ($(grep -m1 '^CMAKE_BUILD_TYPE' "$build/CMakeCache.txt" | cut -d= -f2)), measured $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores shared with other work:"
  echo
  echo '```'
  echo "$figures"
  echo '```'
  echo
  echo "Before the write path was reworked (9e878da: one process-wide lock across \`linkat\` and \`rename\`, a fresh libpng stream at level 6 for each picture, the BMP copied whole before it was written), the same benchmark:"
  echo
  echo '```'
  grep -v '^#' bench/batch-before.txt
  echo '```'
}
if [ "${1:-}" = batch ]; then
  [ -n "${BATCH_BUILD_DIR:-}" ] || cmake --preset bench >/dev/null
  section=$(batch_section)
  {
    if grep -qF "$batch_marker" bench/results.md; then
      sed "/^$(printf '%s' "$batch_marker" | sed 's/\*/\\*/g')/,\$d" bench/results.md
    else
      cat bench/results.md
      echo
    fi
    echo "$section"
  } > bench/results.md.new
  mv bench/results.md.new bench/results.md
  cat bench/results.md
  exit 0
fi

reps=${REPS:-15}
growth_reps=${GROWTH_REPS:-5}
out=build/bench/results
mkdir -p "$out"

cmake --preset bench >/dev/null
cmake --build --preset bench --target dadazava_bench

pin=()
if command -v taskset >/dev/null 2>&1; then
  pin=(taskset -c "${BENCH_CPU:-$(( $(nproc) - 1 ))}")
fi
bin=build/bench/bench/dadazava_bench

"${pin[@]}" "$bin" --benchmark_filter='^emblem/' --benchmark_repetitions="$reps" \
  --benchmark_min_time=0.1 --benchmark_enable_random_interleaving=true \
  --benchmark_out="$out/emblems.json" --benchmark_out_format=json 2>"$out/checks.txt" >/dev/null
"${pin[@]}" "$bin" --benchmark_filter='^(grow|mem)/' --benchmark_repetitions="$growth_reps" \
  --benchmark_min_time=0.2 --benchmark_enable_random_interleaving=true \
  --benchmark_out="$out/growth.json" --benchmark_out_format=json 2>/dev/null >/dev/null
# The largest pictures once more with transparent huge pages for the
# allocator's large blocks: a setting of the host process, not of the module,
# that shows how much of their cost is the kernel handing out fresh pages.
GLIBC_TUNABLES=glibc.malloc.hugetlb=1 "${pin[@]}" "$bin" \
  --benchmark_filter='^(grow/rle(8|1)/(3162|9999)/|mem/(memset|fresh_memset)/(30001056|299970000)$)' \
  --benchmark_repetitions="$growth_reps" --benchmark_min_time=0.2 \
  --benchmark_enable_random_interleaving=true \
  --benchmark_out="$out/growth-thp.json" --benchmark_out_format=json 2>/dev/null >/dev/null

{
  echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')" \
       "(family $(grep -m1 'cpu family' /proc/cpuinfo | cut -d: -f2 | tr -d ' ')," \
       "model $(grep -m1 '^model[[:space:]]*:' /proc/cpuinfo | cut -d: -f2 | tr -d ' ')," \
       "$(nproc) cores, $(grep -m1 'cpu MHz' /proc/cpuinfo | cut -d: -f2 | tr -d ' ') MHz)," \
       "$(. /etc/os-release && echo "$PRETTY_NAME"), Linux $(uname -r)," \
       "$(gcc --version | head -1), zlib $(dpkg-query -W -f='${Version}\n' zlib1g | head -1)," \
       "Google Benchmark $(dpkg-query -W -f='${Version}' libbenchmark-dev)," \
       "pinned with ${pin[*]:-no taskset}."
  echo
  echo "Output checks against stb_image: $(grep '^check ' "$out/checks.txt" | sed 's/^check //; s/  */ /g' | paste -sd ';' | sed 's/;/; /g')."
} > "$out/machine.txt"

# Big pictures decoded by several workers at once, through spihost.
large=()
for format in png bmp; do
  large+=("$(BUILD_DIR=build/bench FORMAT="$format" RUNS="${LARGE_RUNS:-5}" host/bench/large.sh | sed -n '/^[0-9]* run-length emblems/,$p')")
done

{
  python3 bench/make_table.py "$out/emblems.json" "$out/growth.json" "$out/machine.txt" \
    "$out/growth-thp.json"
  echo
  echo "**Big pictures at once**, \`host/bench/large.sh\`: spihost converts a folder of run-length emblems with one worker thread and with eight; each worker calls the module on its own (wall time of the whole run, mean of hyperfine's runs):"
  echo
  for block in "${large[@]}"; do
    echo '```'
    echo "$block"
    echo '```'
  done
  echo
  batch_section
} > bench/results.md
cat bench/results.md
