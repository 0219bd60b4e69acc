# Sourced by the scripts for the steps they share:
#   scratch_session OUT   a scratch HOME, XDG folders and MIME database
#                         (desktop/dadazava-ebm.xml) in OUT, exported
#   start_xvfb OUT        an Xvfb on a free display, DISPLAY exported and its
#                         pid in xvfb_pid (the caller stops it)
#   test_data_dir BUILD   the folder BUILD's DADAZAVA_TEST_DATA_DIR names,
#                         holding bmpsuite/ and bmpsuite-small/; fails if none
#   fuzz_targets, fuzz_max_len[name], fuzz_data_seeds[name]
#                         the fuzz targets of fuzz/targets.txt, each one's
#                         longest input and its seed folders of the test data
#   build_preset BUILD PRESET... -- TARGET...
#                         when BUILD is build/PRESET of a preset named,
#                         configures and builds those targets there; then
#                         BUILD made absolute in `build`
#   fuzz_seed_inputs TARGET BUILD DATA
#                         the folders a target reads after its own corpora:
#                         the seeds BUILD wrote and the test data DATA's, in
#                         the array fuzz_inputs

build_preset() {
  local dir=$1 preset
  shift
  local -a presets=()
  while [ "$1" != -- ]; do presets+=("$1"); shift; done
  shift
  for preset in "${presets[@]}"; do
    if [ "$dir" = "build/$preset" ]; then
      cmake --preset "$preset" >/dev/null
      cmake --build --preset "$preset" --target "$@"
    fi
  done
  build=$(cd "$dir" && pwd)
}

scratch_session() {
  local out=$1
  mkdir -p "$out/data/mime/packages" "$out/home/.config" "$out/home/.cache" "$out/run"
  chmod 700 "$out/run"
  cp desktop/dadazava-ebm.xml "$out/data/mime/packages/"
  update-mime-database "$out/data/mime" >/dev/null 2>&1
  export XDG_DATA_HOME="$out/data" XDG_DATA_DIRS="$out/data:/usr/share"
  export HOME="$out/home" XDG_RUNTIME_DIR="$out/run" XDG_CONFIG_HOME="$out/home/.config"
  export XDG_CACHE_HOME="$out/home/.cache" NO_AT_BRIDGE=1
}

start_xvfb() {
  local out=$1
  # Xvfb picks a free display and writes its number.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$out/display" >"$out/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do
    [ -s "$out/display" ] && break
    sleep 0.1
  done
  [ -s "$out/display" ] || { echo "Xvfb did not start:" >&2; cat "$out/xvfb.log" >&2; return 1; }
  export DISPLAY=":$(tr -d '\n' <"$out/display")"
}

test_data_dir() {
  local build=$1 data
  data="$(sed -n 's/^DADAZAVA_TEST_DATA_DIR:PATH=//p' "$build/CMakeCache.txt" 2>/dev/null || true)"
  if [ -z "$data" ] || [ ! -d "$data/bmpsuite" ] || [ ! -d "$data/bmpsuite-small" ]; then
    echo "no test emblems: $build/CMakeCache.txt names no DADAZAVA_TEST_DATA_DIR with bmpsuite/ and bmpsuite-small/ (configure its preset first)" >&2
    return 2
  fi
  printf '%s\n' "$data"
}

fuzz_targets=()
declare -A fuzz_max_len=() fuzz_data_seeds=()
while read -r name len rest; do
  case "$name" in '' | '#'*) continue ;; esac
  rest=${rest%%#*}
  fuzz_targets+=("$name")
  fuzz_max_len[$name]=$len
  fuzz_data_seeds[$name]=$(echo $rest)
done <"$(dirname "${BASH_SOURCE[0]}")/../fuzz/targets.txt"

fuzz_seed_inputs() {
  local target=$1 build=$2 data=$3 set
  fuzz_inputs=("$build/fuzz/seeds/$target")
  for set in ${fuzz_data_seeds[$target]}; do
    fuzz_inputs+=("$data/$set")  # read in place
  done
}
