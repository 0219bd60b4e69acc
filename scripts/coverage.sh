#!/usr/bin/env bash
# Line and branch coverage of plugin/ and ebm/ (clang source-based coverage,
# preset "coverage"): the unit tests, then every fuzz target over its seeds,
# the BMP Suite emblems, the kept corpora of fuzz/corpus/ and whatever
# corpus earlier fuzz runs left in build/fuzz/corpus/ (scripts/fuzz.sh).
# Writes
#   build/coverage/report.txt             lines, functions, regions and branches per file
#   build/coverage/per-source.txt         the totals of the tests alone and of each target alone
#   build/coverage/unreached-branches.txt every branch side never taken, with its line
#   build/coverage/html/index.html        the annotated sources
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh fuzz spihost desktop
cmake --preset coverage >/dev/null
cmake --build --preset coverage

out="$(pwd)/build/coverage"
profiles="$out/profiles"
. scripts/common.sh
# The BMP Suite emblems: the folder the build's DADAZAVA_TEST_DATA_DIR names.
suite=$(test_data_dir "$out") || exit 2
# The corpora that scripts/fuzz.sh grew; another folder of the same shape may be named.
corpora="${DADAZAVA_FUZZ_CORPORA:-$(pwd)/build/fuzz/corpus}"
rm -rf "$profiles" "$out/html"
mkdir -p "$profiles"
# %p: one profile per process; %m: apart for each instrumented binary (the
# test program and the module it loads).
mkdir -p "$profiles/tests"
export LLVM_PROFILE_FILE="$profiles/tests/%p-%m.profraw"

echo "== unit tests"
ctest --test-dir "$out" --output-on-failure -j 6

echo "== fuzz corpora"
targets=("${fuzz_targets[@]}")
for target in "${targets[@]}"; do
  inputs=("$out/fuzz/seeds/$target")
  [ -d "$(pwd)/fuzz/corpus/$target" ] && inputs+=("$(pwd)/fuzz/corpus/$target")
  [ -d "$corpora/$target" ] && inputs+=("$corpora/$target")
  for set in ${fuzz_data_seeds[$target]}; do
    inputs+=("$suite/$set")
  done
  max_len=${fuzz_max_len[$target]}
  mkdir -p "$profiles/$target"
  echo "$target: $(LLVM_PROFILE_FILE="$profiles/$target/%p-%m.profraw" \
                   "$out/fuzz/$target" -max_len="$max_len" "${inputs[@]}")"
done

llvm-profdata merge -sparse "$profiles"/*/*.profraw -o "$out/coverage.profdata"

objects=("$out/tests/dadazava_tests" -object "$out/Dadazava.spi")
for target in "${targets[@]}"; do
  objects+=(-object "$out/fuzz/$target")
done
sources=("$(pwd)/plugin" "$(pwd)/ebm")

llvm-cov report -instr-profile="$out/coverage.profdata" "${objects[@]}" "${sources[@]}" \
  | tee "$out/report.txt"
llvm-cov show -instr-profile="$out/coverage.profdata" "${objects[@]}" "${sources[@]}" \
  -format=html -show-branches=count -output-dir="$out/html" >/dev/null
# Each branch side with a count of 0, as file:line, then the line itself.
llvm-cov export -format=lcov -instr-profile="$out/coverage.profdata" "${objects[@]}" "${sources[@]}" \
  | awk -F'[:,]' '
      /^SF:/ { file = substr($0, 4); next }
      /^BRDA:/ && ($5 == "0" || $5 == "-") { print file ":" $2 }' \
  | sort -t: -k1,1 -k2,2n | uniq -c \
  | while read -r count where; do
      file="${where%:*}"; line="${where##*:}"
      printf '%s:%s (%s side(s))  %s\n' "${file#"$(pwd)/"}" "$line" "$count" \
        "$(sed -n "${line}p" "$file" | sed 's/^ *//')"
    done >"$out/unreached-branches.txt"
# Totals per source of executions: the tests alone, each target alone, and
# all the targets together (what the fuzzing reaches without the tests).
{
  printf '%-18s %s\n' source "$(llvm-cov report -instr-profile="$out/coverage.profdata" \
    "${objects[@]}" "${sources[@]}" | head -1)"
  for source in tests "${targets[@]}"; do
    llvm-profdata merge -sparse "$profiles/$source"/*.profraw -o "$out/$source.profdata"
    if [ "$source" = tests ]; then
      binaries=("$out/tests/dadazava_tests" -object "$out/Dadazava.spi")
    else
      binaries=("$out/fuzz/$source")
    fi
    printf '%-18s %s\n' "$source" "$(llvm-cov report -instr-profile="$out/$source.profdata" \
      "${binaries[@]}" "${sources[@]}" 2>/dev/null | grep '^TOTAL')"
  done
  fuzz_profiles=()
  fuzz_objects=()
  for target in "${targets[@]}"; do
    fuzz_profiles+=("$profiles/$target"/*.profraw)
    fuzz_objects+=(-object "$out/fuzz/$target")
  done
  llvm-profdata merge -sparse "${fuzz_profiles[@]}" -o "$out/fuzzing.profdata"
  printf '%-18s %s\n' "all targets" "$(llvm-cov report -instr-profile="$out/fuzzing.profdata" \
    "${fuzz_objects[@]:1}" "${sources[@]}" 2>/dev/null | grep '^TOTAL')"
} >"$out/per-source.txt"
cat "$out/per-source.txt"
echo "unreached branch sides: $(wc -l <"$out/unreached-branches.txt") lines, listed in $out/unreached-branches.txt"
echo "annotated sources: $out/html/index.html"
