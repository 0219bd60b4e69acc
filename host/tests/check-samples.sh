#!/bin/sh
# The committed sample emblems are exactly what the generator draws.
#   check-samples.sh MAKE_EMBLEMS SAMPLES_DIR SCRATCH_DIR
set -eu
generator=$1 samples=$2 scratch=$3
rm -rf "$scratch"
"$generator" samples "$scratch"
for f in "$samples"/*.ebm; do
  cmp "$f" "$scratch/$(basename "$f")"
done
[ "$(ls "$scratch" | wc -l)" -eq "$(ls "$samples"/*.ebm | wc -l)" ] || {
  echo "the generator draws samples that are not committed" >&2
  exit 1
}
rm -rf "$scratch"
