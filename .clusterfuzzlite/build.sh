#!/bin/bash -eu
# The fuzz targets as a continuous fuzzing service builds them (OSS-Fuzz and
# ClusterFuzzLite run this in their builder image, Dockerfile beside it):
# every target of fuzz/targets.txt compiled with $CXX $CXXFLAGS and linked
# with $LIB_FUZZING_ENGINE into $OUT, each with its seed corpus zipped
# beside it ($OUT/<target>_seed_corpus.zip: the seeds the builder's fixture
# writer makes, the kept corpus fuzz/corpus/<target>/ and the test emblems
# the target reads), the dictionary ($OUT/<target>.dict) and its longest
# input ($OUT/<target>.options).
#
# The service sets CC, CXX, CFLAGS, CXXFLAGS, LIB_FUZZING_ENGINE, SRC, OUT
# and WORK. The sources are the current folder when it holds the project
# (the Dockerfile's WORKDIR), else $SRC/dadazava. zlib is built from
# $SRC/zlib with the service's flags when the Dockerfile fetched it there,
# else the system's static libz.a is linked.
#
# fuzz_pixbuf_loader and fuzz_qt_plugin are left out: they need gdk-pixbuf
# and GLib, or Qt, at run time, which the service's runner image does not
# have.

if [ -f ebm/ebm.h ]; then
  root="$(pwd)"
else
  root="$SRC/dadazava"
fi
cd "$root"

build="$WORK/dadazava"
rm -rf "$build"
mkdir -p "$build/obj" "$build/plain" "$build/seeds" "$build/zip" "$OUT"

# ---- zlib
zlib_include=()
if [ -d "$SRC/zlib" ]; then
  rm -rf "$build/zlib"
  cp -r "$SRC/zlib" "$build/zlib"
  (cd "$build/zlib" && CC="$CC" CFLAGS="$CFLAGS" ./configure --static >/dev/null && make -s -j"$(nproc)" libz.a)
  zlib="$build/zlib/libz.a"
  zlib_include=(-I"$build/zlib")
else
  zlib=""
  for dir in /usr/lib/x86_64-linux-gnu /usr/lib64 /usr/lib; do
    if [ -f "$dir/libz.a" ]; then
      zlib="$dir/libz.a"
      break
    fi
  done
  if [ -z "$zlib" ]; then
    echo "build.sh: no zlib: fetch it to \$SRC/zlib or install zlib1g-dev" >&2
    exit 1
  fi
fi

# ---- the targets
targets=()
while read -r name len rest; do
  case "$name" in '' | '#'*) continue ;; esac
  case "$name" in fuzz_pixbuf_loader | fuzz_qt_plugin) continue ;; esac
  targets+=("$name")
done <fuzz/targets.txt

# The module's code and the core, instrumented; the harness's checks are
# left out of the coverage the fuzzer steers by, as in the fuzz preset.
core_sources=(ebm/*.cpp plugin/get_picture.cpp plugin/identity.cpp plugin/probe.cpp
              plugin/source_window.cpp winapi/win_api_portable.cpp)
harness_sources=(fuzz/harness.cpp fuzz/properties.cpp)
steer=()
quiet=()
if [[ "$CXXFLAGS" == *fuzzer-no-link* ]]; then
  steer=(-fsanitize-coverage-ignorelist="$root/fuzz/coverage-ignore.txt")
  quiet=(-fno-sanitize-coverage=inline-8bit-counters,indirect-calls,trace-cmp,pc-table)
fi
objects=()
for source in "${core_sources[@]}"; do
  object="$build/obj/$(echo "$source" | tr / _).o"
  $CXX $CXXFLAGS -std=c++17 -I"$root" "${zlib_include[@]}" "${steer[@]}" -c "$source" -o "$object"
  objects+=("$object")
done
for source in "${harness_sources[@]}"; do
  object="$build/obj/$(echo "$source" | tr / _).o"
  $CXX $CXXFLAGS -std=c++17 -I"$root" "${zlib_include[@]}" "${quiet[@]}" -c "$source" -o "$object"
  objects+=("$object")
done
for target in "${targets[@]}"; do
  $CXX $CXXFLAGS -std=c++17 -I"$root" "${quiet[@]}" "fuzz/$target.cpp" "${objects[@]}" \
    $LIB_FUZZING_ENGINE "$zlib" -o "$OUT/$target"
done

# ---- the seeds: the fixture writer, built plainly (it runs only here)
plain_sources=(fuzz/seed_writer.cpp tests/support/*.cpp "${core_sources[@]}")
$CXX -std=c++17 -O1 -I"$root" "${zlib_include[@]}" "${plain_sources[@]}" "$zlib" -o "$build/plain/seed_writer"
"$build/plain/seed_writer" "$build/seeds" tests/data/bmpsuite tests/data/bmpsuite-small

for target in "${targets[@]}"; do
  stage="$build/zip/$target"
  mkdir -p "$stage"
  for file in "$build/seeds/$target"/*; do
    cp "$file" "$stage/seed-$(basename "$file")"
  done
  if [ -d "fuzz/corpus/$target" ]; then
    for file in "fuzz/corpus/$target"/*; do
      [ -f "$file" ] && cp "$file" "$stage/kept-$(basename "$file")"
    done
  fi
  read -r _ max_len sets < <(grep "^$target " fuzz/targets.txt)
  sets="${sets%%#*}"
  for set in $sets; do
    while IFS= read -r -d '' file; do
      relative="${file#tests/data/}"
      cp "$file" "$stage/data-$(echo "$relative" | tr / _)"
    done < <(find "tests/data/$set" -type f -name '*.ebm' -print0)
  done
  rm -f "$OUT/${target}_seed_corpus.zip"
  (cd "$stage" && zip -q -r "$OUT/${target}_seed_corpus.zip" .)
  cp fuzz/dadazava.dict "$OUT/$target.dict"
  printf '[libfuzzer]\nmax_len = %s\n' "$max_len" >"$OUT/$target.options"
done
