# Sourced by scripts/fuzz.sh and scripts/coverage.sh: the fuzz targets of
# fuzz/targets.txt in fuzz_targets, and for each its longest input in
# fuzz_max_len[name] and its seed folders of the test data (names below
# DADAZAVA_TEST_DATA_DIR, space-separated) in fuzz_data_seeds[name].
fuzz_targets=()
declare -A fuzz_max_len=() fuzz_data_seeds=()
while read -r name len rest; do
  case "$name" in '' | '#'*) continue ;; esac
  rest=${rest%%#*}
  fuzz_targets+=("$name")
  fuzz_max_len[$name]=$len
  fuzz_data_seeds[$name]=$(echo $rest)
done <"$(dirname "${BASH_SOURCE[0]}")/../fuzz/targets.txt"
