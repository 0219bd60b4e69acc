#!/bin/sh
# The package sets of scripts/install-deps.sh, as --list prints them
# (nothing is installed): convert, spihost and windows name no Qt, no browser and no
# image viewer; the desktop and gallery sets, which do, show that the
# pattern catches them; an unknown set is refused.
#   install_deps_sets.sh SCRIPT
set -u
script=$1
failures=0
fail() { echo "!! $*" >&2; failures=$((failures + 1)); }
# Qt of any version, Chromium, and the viewers the desktop checks run.
graphical='^(qt|libqt|qml)|qt[0-9]|chromium|^(eog|gthumb|gwenview|ristretto|x11-apps)$'

for set in convert spihost windows desktop gallery; do
  packages=$(bash "$script" --list "$set") || { fail "--list $set exits $?"; continue; }
  echo "$set: $(echo "$packages" | tr '\n' ' ')"
  echo "$packages" | grep -qx cmake || fail "$set does not name cmake"
done
for set in convert spihost windows; do
  named=$(bash "$script" --list "$set" | grep -E "$graphical")
  [ -z "$named" ] || fail "$set names $(echo "$named" | tr '\n' ' ')"
done
bash "$script" --list desktop | grep -qx qtbase5-dev || fail "desktop names no qtbase5-dev"
bash "$script" --list desktop | grep -qx qt6-base-dev || fail "desktop names no qt6-base-dev"
bash "$script" --list desktop | grep -qx gwenview || fail "desktop names no gwenview"
bash "$script" --list gallery | grep -E "$graphical" | grep -qx chromium || fail "gallery names no chromium"
for set in desktop gallery; do
  bash "$script" --list "$set" | grep -qE "$graphical" || fail "the pattern finds nothing in $set"
done
if bash "$script" --list no-such-set >/dev/null 2>&1; then
  fail "--list no-such-set succeeds"
fi
exit $((failures != 0))
