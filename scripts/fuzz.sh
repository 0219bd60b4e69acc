#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each for a bounded time from its kept
# corpus and its seeds. Exits non-zero when any target finds a crash, a
# sanitizer report, a broken rule, a leak, a timeout or an out-of-memory.
#
#   scripts/fuzz.sh                   every target for 60 seconds, one after another
#   scripts/fuzz.sh -t 60 -p 2        the test command's stage: two targets at a time
#   scripts/fuzz.sh -t 1800 -j 11     30 minutes each, eleven fuzzing processes each
#   scripts/fuzz.sh fuzz_dib          only the named targets
#   scripts/fuzz.sh -n ...            without configuring and building first
#
# Each target reads, in this order: build/fuzz/corpus/<target>/ (what runs
# on this machine found; new inputs go there), fuzz/corpus/<target>/ (the
# kept corpus, in the repository: scripts/fuzz-merge.sh merges the first
# into it), the seeds the build writes and the test emblems of
# fuzz/targets.txt. Findings go to build/fuzz/artifacts/<target>/, the
# output to build/fuzz/logs/<target>.log.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
jobs=1
at_once=1
build_first=1
while getopts "t:j:p:n" opt; do
  case "$opt" in
    t) seconds="$OPTARG" ;;
    j) jobs="$OPTARG" ;;
    p) at_once="$OPTARG" ;;
    n) build_first=0 ;;
    *) echo "usage: $0 [-n] [-t seconds] [-j processes per target] [-p targets at a time] [target...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
. scripts/common.sh
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  targets=("${fuzz_targets[@]}")
fi
for target in "${targets[@]}"; do
  if [ -z "${fuzz_max_len[$target]:-}" ]; then
    echo "unknown target: $target (fuzz/targets.txt lists them)" >&2
    exit 2
  fi
done

if [ "$build_first" -eq 1 ]; then
  scripts/install-deps.sh fuzz
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz
fi

root="$(pwd)"
build="$root/build/fuzz"
# The BMP Suite emblems: the folder the build's DADAZAVA_TEST_DATA_DIR names.
suite=$(test_data_dir "$build") || exit 2
dict="$root/fuzz/dadazava.dict"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# One target: its run, then a line of figures; the exit status says
# whether it found anything.
fuzz_one() {
  local target="$1"
  local corpus="$build/corpus/$target"
  local artifacts="$build/artifacts/$target"
  local log="$build/logs/$target.log"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  local inputs=("$corpus")
  [ -d "$root/fuzz/corpus/$target" ] && inputs+=("$root/fuzz/corpus/$target")
  fuzz_seed_inputs "$target" "$build" "$suite"
  inputs+=("${fuzz_inputs[@]}")
  local parallel=()
  if [ "$jobs" -gt 1 ]; then
    # Independent processes on one corpus folder, each reloading what the
    # others add; each writes fuzz-<n>.log in the current folder.
    parallel=(-jobs="$jobs" -workers="$jobs")
  fi
  # Where the processes of -jobs write fuzz-<n>.log; the first process
  # prints each of them into $log when it ends.
  local workdir="$build/logs/$target.jobs"
  rm -rf "$workdir"
  mkdir -p "$workdir"
  local status=0
  # Every target keeps its pictures within its memory bound (fuzz/harness.h),
  # so no single block comes near 64 MB.
  (cd "$workdir" && exec "$build/fuzz/$target" "${parallel[@]}" \
    -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -malloc_limit_mb=64 \
    -max_len="${fuzz_max_len[$target]}" -dict="$dict" -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "${inputs[@]}") >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ] ||
     grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|rule broken:' "$log"; then
    echo "!! $target failed (exit $status); see $log and $artifacts/" >&2
    grep -E -A30 'ERROR: |runtime error:|rule broken:' "$log" | head -60 >&2 || true
    return 1
  fi
  return 0
}

# The figures of one finished target, from its log.
report() {
  awk -v target="$1" -v seconds="$seconds" '
       /^stat::number_of_executed_units/ { runs += $2; n++ }
       /^stat::average_exec_per_sec/ { rate += $2 }
       /^stat::peak_rss_mb/ { if ($2 > rss) rss = $2 }
       / cov: / { last = $0 }
       END { printf "== %s: %d executions in %d process(es) over %ds, %d a second in all, peak %d MB\n  %s\n",
                    target, runs, n, seconds, rate, rss, last }' "$build/logs/$1.log"
}

echo "fuzzing ${targets[*]}: ${seconds}s each, ${jobs} process(es) each, ${at_once} target(s) at a time"
failed=()
running=()
declare -A pid_of=()
finish() {
  local target="$1"
  if ! wait "${pid_of[$target]}"; then
    failed+=("$target")
  fi
  report "$target"
}
for target in "${targets[@]}"; do
  fuzz_one "$target" &
  pid_of[$target]=$!
  running+=("$target")
  if [ "${#running[@]}" -ge "$at_once" ]; then
    finish "${running[0]}"
    running=("${running[@]:1}")
  fi
done
for target in "${running[@]}"; do
  finish "$target"
done

if [ "${#failed[@]}" -ne 0 ]; then
  echo "fuzzing found faults in: ${failed[*]}" >&2
  exit 1
fi
echo "fuzzing: no findings in ${targets[*]}"
