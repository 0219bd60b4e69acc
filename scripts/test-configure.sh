#!/usr/bin/env bash
# The configure-only check of the presets by kind of user: Qt 5, Qt 6,
# gdk-pixbuf, libpng and Python are hidden from CMake in turn (the first
# four with CMAKE_DISABLE_FIND_PACKAGE_<name>, gdk-pixbuf with a
# PKG_CONFIG_LIBDIR that holds every .pc file of the machine but its own),
# and each preset either configures, saying in one line what it skips, or
# stops with one line naming the Debian package that is missing. Nothing is
# built or installed; the build folders are scratch ones in
# build/configure-check/.
#
#   scripts/test-configure.sh
#
# Exits 1 when any preset does otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh spihost desktop
work="$(pwd)/build/configure-check"
rm -rf "$work"
mkdir -p "$work"

# gdk-pixbuf's .pc file left out of pkg-config's search path.
no_pixbuf="$work/pkgconfig-without-gdk-pixbuf"
mkdir -p "$no_pixbuf"
IFS=: read -ra pc_dirs <<<"$(pkg-config --variable pc_path pkg-config)"
for dir in "${pc_dirs[@]}"; do
  for pc in "$dir"/*.pc; do
    [ -e "$pc" ] || continue
    case "$(basename "$pc")" in gdk-pixbuf-2.0.pc) continue ;; esac
    [ -e "$no_pixbuf/$(basename "$pc")" ] || ln -s "$pc" "$no_pixbuf/"
  done
done

# hidden: the CMake arguments or environment that hide it.
declare -A hide=(
  [nothing]=""
  [Qt5]="-DCMAKE_DISABLE_FIND_PACKAGE_Qt5=ON"
  [Qt6]="-DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON"
  [gdk-pixbuf]="env:PKG_CONFIG_LIBDIR=$no_pixbuf"
  [libpng]="-DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON"
  [Python]="-DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON"
)
# HIDDEN PRESET WANT: "ok" (configures), "ok:TEXT" (configures and says
# TEXT in one line), or "fails:PACKAGE" (stops with one line naming the
# Debian package).
cases=(
  "nothing    spihost  ok:the desktop face is left out"
  "nothing    desktop  ok:the Qt 6 image plugin is built"
  "nothing    dev      ok:the Qt 5 image plugin is built"
  "Qt5        spihost  ok"
  "Qt5        desktop  ok:the Qt 5 image plugin is skipped: no Qt 5 (Debian: qtbase5-dev)"
  "Qt5        dev      fails:qtbase5-dev"
  "Qt6        spihost  ok"
  "Qt6        desktop  ok:the Qt 6 image plugin is skipped: no Qt 6 (Debian: qt6-base-dev)"
  "Qt6        dev      fails:qt6-base-dev"
  "gdk-pixbuf spihost  ok"
  "gdk-pixbuf desktop  fails:libgdk-pixbuf-2.0-dev"
  "gdk-pixbuf dev      fails:libgdk-pixbuf-2.0-dev"
  "libpng     spihost  fails:libpng-dev"
  "libpng     desktop  ok"
  "libpng     dev      fails:libpng-dev"
  "Python     spihost  ok:spihost's manual page is skipped: it is written with Python 3 (Debian: python3)"
  "Python     desktop  fails:python3"
  "Python     dev      fails:python3"
)

# One case, its verdict on standard output.
check() {
  local hidden=$1 preset=$2 want=$3
  local dir="$work/$preset-without-$hidden" args=() env=()
  case "${hide[$hidden]}" in
    env:*) env=("${hide[$hidden]#env:}") ;;
    ?*) args=("${hide[$hidden]}") ;;
  esac
  local log="$dir.log" status=0
  env "${env[@]}" cmake --preset "$preset" -B "$dir" "${args[@]}" >"$log" 2>&1 || status=$?
  local verdict=ok said=""
  case "$want" in
    ok*)
      if [ "$status" -ne 0 ]; then
        verdict="does not configure: $(grep -m1 -A2 'CMake Error' "$log" | tail -n +2 | tr -s ' \n' ' ')"
      elif [ "$want" != ok ] && [ "$(grep -cF -- "-- ${want#ok:}" "$log")" -ne 1 ]; then
        verdict="does not say once: ${want#ok:}"
      fi
      [ "$want" = ok ] || said="${want#ok:}"
      ;;
    fails:*)
      local errors
      errors=$(grep -c '^CMake Error' "$log" || true)
      if [ "$status" -eq 0 ]; then
        verdict="configures although ${want#fails:} is missing"
      elif [ "$errors" -ne 1 ]; then
        verdict="stops with $errors errors"
      # The one message, its lines joined (CMake wraps it), names the package.
      elif ! sed -n '/^CMake Error/,/^$/p' "$log" | tr -s ' \n' ' ' | grep -qF "(Debian: ${want#fails:}"; then
        verdict="stops without naming ${want#fails:}: $(sed -n '/^CMake Error/,/^$/p' "$log" | tr -s ' \n' ' ')"
      fi
      said=$(sed -n '/^CMake Error/,/^$/p' "$log" | sed 1d | tr -s ' \n' ' ' | sed 's/^ //; s/ *Call Stack.*//; s/ $//')
      ;;
  esac
  rm -rf "$dir"
  printf '%s\n%s\n' "$verdict" "$said"
}

echo "== configure: each preset with Qt 5, Qt 6, gdk-pixbuf, libpng, Python hidden in turn"
failures=0
for entry in "${cases[@]}"; do
  read -r hidden preset want <<<"$entry"
  { read -r verdict; read -r said; } < <(check "$hidden" "$preset" "$want")
  if [ "$verdict" = ok ]; then
    printf '  %-8s without %-10s %-5s %s\n' "$preset" "$hidden" "${want%%:*}" "$said"
  else
    printf '!! %-8s without %-10s %s\n' "$preset" "$hidden" "$verdict" >&2
    failures=$((failures + 1))
  fi
done
if [ "$failures" -ne 0 ]; then
  echo "configure: $failures case(s) went otherwise; the logs are in $work/" >&2
  exit 1
fi
echo "configure: every preset configures or stops as it should"
