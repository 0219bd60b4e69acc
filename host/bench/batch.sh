#!/usr/bin/env bash
# Benchmark of batch conversion: spihost converts a folder of typical emblems
# (the nine sample kinds, varied pictures) to PNG with one worker and with
# JOBS workers, into a fresh folder and over the outputs of an earlier run;
# beside it the straightforward Pillow script (decompress, open, save PNG),
# alone and on a pool of JOBS processes, and a bare loop that only lists the
# folder, reads each emblem and creates and writes an output of its bytes
# (host/bench/bare_loop.cpp), in place and atomically (a temporary file,
# then a rename). hyperfine runs each several times; every figure is the
# wall time of a whole run, the median with the lowest and highest beside
# it. Before each replacing run the outputs are synced to disk (sync -f),
# so that what is replaced is on disk, not only in the page cache. Then the system calls spihost
# makes per emblem (strace -c), the bytes of the PNG files it writes for
# samples/ and tests/data, and the peak memory of one 9999 x 9999 emblem
# converted to BMP beside the size of its output.
#   host/bench/batch.sh                   build in build/host, 3000 emblems, JOBS=7
#   BUILD_DIR=build/x COUNT=2000 RUNS=5 JOBS=4 host/bench/batch.sh
#   SPIHOST=/path/to/spihost host/bench/batch.sh   another spihost, same emblems
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build/host}
count=${COUNT:-3000}
runs=${RUNS:-10}
jobs=${JOBS:-7}
python=/usr/bin/python3  # Debian's, where python3-pil installs Pillow
for tool in hyperfine strace /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: scripts/install-deps.sh native" >&2; exit 1; }
done
"$python" -c 'import PIL' 2>/dev/null || { echo "Pillow is missing: apt-get install python3-pil" >&2; exit 1; }

[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target spihost make_emblems bare_loop -j 4 >/dev/null
spihost=${SPIHOST:-$(cd "$build" && pwd)/spihost}
bare=$(cd "$build" && pwd)/host/bare_loop
pillow=$PWD/host/bench/pillow_batch.py

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/host/make_emblems" batch "$count" "$work/emblems"
in=$work/emblems out=$work/out

commands=(
  -n "spihost -j 1" "$spihost convert -q -j 1 $in -o $out/j1"
  -n "spihost -j $jobs" "$spihost convert -q -j $jobs $in -o $out/jn"
  -n "Pillow" "$python $pillow $in $out/pil1"
  -n "Pillow pool of $jobs" "$python $pillow $in $out/piln $jobs"
  -n "bare loop" "$bare $in $out/bare"
  -n "atomic bare loop" "$bare --atomic $in $out/atomic"
)
# Into a fresh folder: every output made anew.
hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/fresh.json" --prepare "rm -rf $out" "${commands[@]}" \
  >/dev/null 2>"$work/fresh.err" || { cat "$work/fresh.err" >&2; exit 1; }
# Over the outputs of the run before: every output replaced.
mkdir -p "$out"
hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/replacing.json" --prepare "sync -f $out" "${commands[@]}" \
  >/dev/null 2>"$work/replacing.err" || { cat "$work/replacing.err" >&2; exit 1; }

# Every emblem must have converted, or the figures mean nothing.
for d in j1 jn; do
  made=$(find "$out/$d" -name '*.png' | wc -l)
  [ "$made" -eq "$count" ] || { echo "spihost converted only $made of $count emblems" >&2; exit 1; }
done
pillowMade=$(find "$out/pil1" -name '*.png' | wc -l)

# System calls per emblem, one worker, into a fresh folder and replacing.
rm -rf "$out/j1"
strace -f -c -S calls -o "$work/strace-fresh.txt" "$spihost" convert -q -j 1 "$in" -o "$out/j1"
strace -f -c -S calls -o "$work/strace-replacing.txt" "$spihost" convert -q -j 1 "$in" -o "$out/j1"
rm -rf "$out/bare"
strace -f -c -S calls -o "$work/strace-bare.txt" "$bare" "$in" "$out/bare"

# The PNG files of the samples and the test corpus, plain and with the
# game's see-through colour.
"$spihost" convert -q -r samples tests/data -o "$work/corpus" 2>/dev/null || true
"$spihost" convert -q -r --transparent samples tests/data -o "$work/corpus-clear" 2>/dev/null || true
corpusPlain=$(find "$work/corpus" -name '*.png' -printf '%s\n' | awk '{n++; s+=$1} END {print n " files, " s " bytes"}')
corpusClear=$(find "$work/corpus-clear" -name '*.png' -printf '%s\n' | awk '{n++; s+=$1} END {print n " files, " s " bytes"}')

# One 9999 x 9999 emblem to BMP: the peak resident memory and the output's size.
"$build/host/make_emblems" large 1 9999 "$work/huge"
/usr/bin/time -f '%M' -o "$work/peak.txt" "$spihost" convert -q --format bmp -j 1 "$work/huge" -o "$work/huge-out"
peakOut=$(stat -c %s "$work"/huge-out/*.bmp)

"$python" - "$work" "$count" "$jobs" "$pillowMade" "$peakOut" "$corpusPlain" "$corpusClear" <<'PY'
import json, os, sys
work, count, jobs, pillow_made, peak_out = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
corpus_plain, corpus_clear = sys.argv[6], sys.argv[7]
def medians(name):
    r = json.load(open(os.path.join(work, name)))["results"]
    return {x["command"]: (x["median"], x["min"], x["max"]) for x in r}
fresh, replacing = medians("fresh.json"), medians("replacing.json")
j1, jn, p1, pn, bare = "spihost -j 1", f"spihost -j {jobs}", "Pillow", f"Pillow pool of {jobs}", "bare loop"
model = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo") if line.startswith("model name")), "unknown")
cpus = len(os.sched_getaffinity(0))
print(f"{count} typical emblems to PNG, {jobs} workers, on {model} ({os.cpu_count()} cores, {cpus} allowed),")
print(f"median of hyperfine's {len(json.load(open(os.path.join(work, 'fresh.json')))['results'][0]['times'])} runs (lowest - highest); replacing runs over outputs synced to disk:")
print(f"  {'':>20}  {'fresh folder':>24}  {'replacing':>24}")
for name in fresh:
    f, r = fresh[name], replacing[name]
    print(f"  {name:>20}  {f[0]:.3f} s ({f[1]:.3f} - {f[2]:.3f})  {r[0]:.3f} s ({r[1]:.3f} - {r[2]:.3f})")
if pillow_made != count:
    print(f"  (Pillow converted {pillow_made} of {count}: it does not read every kind the plug-in reads)")
for label, a, b in ((f"spihost -j {jobs} over -j 1 (speed-up)", j1, jn),
                    ("spihost -j 1 over Pillow (speed-up)", p1, j1),
                    (f"spihost -j {jobs} over the Pillow pool (speed-up)", pn, jn),
                    ("spihost -j 1 ÷ bare loop (time)", j1, bare),
                    ("spihost -j 1 ÷ atomic bare loop (time)", j1, "atomic bare loop")):
    if "÷" in label:
        fv, rv = fresh[a][0] / fresh[b][0], replacing[a][0] / replacing[b][0]
    else:
        fv, rv = fresh[a][0] / fresh[b][0], replacing[a][0] / replacing[b][0]
    print(f"  {label:>44}: {fv:.2f} x fresh, {rv:.2f} x replacing")

def calls(name):
    per, total = {}, 0
    for line in open(os.path.join(work, name)):
        parts = line.split()
        if len(parts) >= 5 and parts[0][0].isdigit():
            n, call = int(parts[3]), parts[-1]
            if call == "total":
                total = n
            else:
                per[call] = n
    return total, per
print("system calls per emblem, one worker (strace -f -c):")
for label, name in (("spihost, fresh folder", "strace-fresh.txt"), ("spihost, replacing", "strace-replacing.txt"),
                    ("bare loop, fresh folder", "strace-bare.txt")):
    total, per = calls(name)
    top = ", ".join(f"{c} {n / count:.2f}" for c, n in sorted(per.items(), key=lambda x: -x[1]) if n / count >= 0.5)
    print(f"  {label:>24}: {total / count:.1f} ({top})")
print(f"PNG files of samples/ and tests/data: {corpus_plain}; with --transparent: {corpus_clear}")
peak = int(open(os.path.join(work, "peak.txt")).read().split()[-1]) * 1024
print(f"one 9999 x 9999 emblem to BMP: peak resident {peak / 2**20:.0f} MiB, output {peak_out / 2**20:.0f} MiB, "
      f"{peak / peak_out:.2f} x the output")
PY
