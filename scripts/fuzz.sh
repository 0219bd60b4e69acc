#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each for a bounded time from its seed
# corpus. Exits non-zero when any target finds a crash, a sanitizer report,
# a leak, a timeout or an out-of-memory.
#
#   scripts/fuzz.sh                 every target for 60 seconds, one process each
#   scripts/fuzz.sh -t 1800 -j 2    30 minutes each, two fuzzing processes each
#   scripts/fuzz.sh fuzz_dib        only the named targets
#   scripts/fuzz.sh -n ...          without configuring and building first
#
# The growing corpus of each target is kept in build/fuzz/corpus/<target>/,
# findings in build/fuzz/artifacts/<target>/, the output in build/fuzz/logs/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
jobs=1
build_first=1
while getopts "t:j:n" opt; do
  case "$opt" in
    t) seconds="$OPTARG" ;;
    j) jobs="$OPTARG" ;;
    n) build_first=0 ;;
    *) echo "usage: $0 [-n] [-t seconds] [-j processes] [target...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
. scripts/fuzz-targets.sh
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  targets=("${fuzz_targets[@]}")
fi

if [ "$build_first" -eq 1 ]; then
  scripts/install-deps.sh native
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz
fi

build="$(pwd)/build/fuzz"
# The BMP Suite emblems: the folder the build's DADAZAVA_TEST_DATA_DIR names.
suite="$(sed -n 's/^DADAZAVA_TEST_DATA_DIR:PATH=//p' "$build/CMakeCache.txt" 2>/dev/null || true)"
if [ -z "$suite" ] || [ ! -d "$suite/bmpsuite" ] || [ ! -d "$suite/bmpsuite-small" ]; then
  echo "no test emblems: $build/CMakeCache.txt names no DADAZAVA_TEST_DATA_DIR with bmpsuite/ and bmpsuite-small/ (configure with the fuzz preset first)" >&2
  exit 2
fi
dict="$(pwd)/fuzz/dadazava.dict"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

failed=()
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts/$target"
  log="$build/logs/$target.log"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  if [ -z "${fuzz_max_len[$target]:-}" ]; then
    echo "unknown target: $target (fuzz/targets.txt lists them)" >&2
    exit 2
  fi
  max_len=${fuzz_max_len[$target]}
  seeds=("$build/fuzz/seeds/$target")
  for set in ${fuzz_data_seeds[$target]}; do
    seeds+=("$suite/$set")  # read in place
  done
  parallel=()
  if [ "$jobs" -gt 1 ]; then
    # Independent processes on one corpus folder, each reloading what the
    # others add; each writes fuzz-<n>.log in the current folder.
    parallel=(-jobs="$jobs" -workers="$jobs")
  fi
  echo "== $target: ${seconds}s from $corpus ${seeds[*]}"
  status=0
  # Where the processes of -jobs write fuzz-<n>.log; the first process
  # prints each of them into $log when it ends.
  workdir="$build/logs/$target.jobs"
  rm -rf "$workdir"
  mkdir -p "$workdir"
  # A 9999 x 9999 picture is legitimate (about 400 MB of working blocks):
  # the memory limits leave room for it.
  (cd "$workdir" && exec "$build/fuzz/$target" "${parallel[@]}" \
    -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 -malloc_limit_mb=2048 \
    -max_len="$max_len" -dict="$dict" -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus" "${seeds[@]}") >"$log" 2>&1 || status=$?
  awk '/^stat::number_of_executed_units/ { runs += $2; n++ }
       / cov: / { last = $0 }
       END { print "  " last; printf "  executions: %d in %d process(es)\n", runs, n }' "$log"
  if [ "$status" -ne 0 ] ||
     grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|rule broken:' "$log"; then
    echo "!! $target failed (exit $status); see $log and $artifacts/" >&2
    grep -E -A30 'ERROR: |runtime error:|rule broken:' "$log" | head -60 >&2 || true
    failed+=("$target")
  fi
done

if [ "${#failed[@]}" -ne 0 ]; then
  echo "fuzzing found faults in: ${failed[*]}" >&2
  exit 1
fi
echo "fuzzing: no findings in ${targets[*]}"
