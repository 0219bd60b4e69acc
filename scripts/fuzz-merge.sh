#!/usr/bin/env bash
# Merges what fuzzing found back into the kept corpora, fuzz/corpus/<target>/,
# with libFuzzer's -merge=1: the kept inputs and the found ones are run
# after the seeds, and only those that reach a feature the seeds and the
# inputs before them did not are kept. The seeds themselves are never
# copied in (every run reads them anyway), so each kept corpus holds only
# what the seeds lack, each file named by the SHA-1 of its bytes.
#
#   scripts/fuzz-merge.sh                  every target, from build/fuzz/corpus/<target>/
#   scripts/fuzz-merge.sh -c DIR           from DIR/<target>/ (another machine's, a service's)
#   scripts/fuzz-merge.sh fuzz_dib         only the named targets
#
# Needs the fuzz build (scripts/fuzz.sh builds it). Prints each corpus's
# count and size before and after.
set -euo pipefail
cd "$(dirname "$0")/.."

found_root="$(pwd)/build/fuzz/corpus"
while getopts "c:" opt; do
  case "$opt" in
    c) found_root="$(cd "$OPTARG" && pwd)" ;;
    *) echo "usage: $0 [-c found-corpora-folder] [target...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
. scripts/common.sh
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  targets=("${fuzz_targets[@]}")
fi

root="$(pwd)"
build="$root/build/fuzz"
suite=$(test_data_dir "$build" 2>/dev/null) || suite=
if [ -z "$suite" ] || [ ! -x "$build/fuzz/${targets[0]}" ]; then
  echo "no fuzz build in $build: run scripts/fuzz.sh (or cmake --preset fuzz && cmake --build --preset fuzz) first" >&2
  exit 2
fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"

# The bytes of the files, in KB (not the disk blocks they take).
size_of() { du -s --apparent-size --block-size=1K "$1" 2>/dev/null | cut -f1; }
count_of() { find "$1" -type f 2>/dev/null | wc -l; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for target in "${targets[@]}"; do
  if [ -z "${fuzz_max_len[$target]:-}" ]; then
    echo "unknown target: $target (fuzz/targets.txt lists them)" >&2
    exit 2
  fi
  kept="$root/fuzz/corpus/$target"
  found="$found_root/$target"
  mkdir -p "$kept"
  before="$(count_of "$kept") files, $(size_of "$kept") KB"

  # The seeds first, under names of their own, so that what they reach is
  # reached already; they are taken out again below.
  merged="$work/$target"
  rm -rf "$merged"
  mkdir -p "$merged"
  fuzz_seed_inputs "$target" "$build" "$suite"
  seeds=("${fuzz_inputs[@]}")
  n=0
  while IFS= read -r -d '' file; do
    cp "$file" "$merged/seed-$n"
    n=$((n + 1))
  done < <(find "${seeds[@]}" -type f -print0 | sort -z)

  sources=("$kept")
  [ -d "$found" ] && sources+=("$found")
  "$build/fuzz/$target" -merge=1 -max_len="${fuzz_max_len[$target]}" -timeout=30 \
    -rss_limit_mb=2048 -malloc_limit_mb=64 -artifact_prefix="$work/$target-" \
    "$merged" "${sources[@]}" >"$work/$target.log" 2>&1 || {
      echo "!! the merge of $target failed; its output:" >&2
      tail -40 "$work/$target.log" >&2
      exit 1
    }
  rm -f "$merged"/seed-*
  rm -rf "$kept"
  mkdir -p "$kept"
  find "$merged" -maxdepth 1 -type f -exec cp {} "$kept"/ \;
  echo "$target: $before -> $(count_of "$kept") files, $(size_of "$kept") KB ($(grep -m1 -o 'MERGE-OUTER: [0-9]* new files.*' "$work/$target.log" || true))"
done
echo "kept corpora: $(count_of "$root/fuzz/corpus") files, $(size_of "$root/fuzz/corpus") KB in fuzz/corpus/"
