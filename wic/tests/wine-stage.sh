#!/usr/bin/env bash
# The WIC decoder under Wine, in a fresh prefix of its own:
#   wine-stage.sh PREFIX ARCH FIXTURES EXPECTED INSTALLER DLL WICTEST [DLL32 WICTEST32]
# ARCH is win32 or win64; DLL and WICTEST are the prefix's own bitness, the
# pair after them (64-bit prefixes) the 32-bit build's. INSTALLER, when not
# empty, is the setup program installed and removed at the end.
#
#  1. the registry of the fresh prefix is kept;
#  2. before registration the factory finds no emblem decoder;
#  3. regsvr32 registers each DLL: every check of wictest.exe, each bitness;
#  4. one bitness unregistered: the other still decodes, it does not; then
#     the other: the registry is the fresh one again, key for key; once with
#     the 64-bit DLL removed first, once the 32-bit one;
#  5. the same with the Photo Viewer's key made first, which gets the
#     decoder's value while registered and keeps only its own after;
#  6. the installer, silently: both bitnesses decode; its uninstaller: the
#     registry is the fresh one again, and no file is left.
# Ends with "N passed, N failed"; exits non-zero on any failure.
set -uo pipefail
prefix=$1
arch=$2
fixtures=$3
expected=$4
installer=$5
shift 5
dll=("$1")
wictest=("$2")
bits=("${arch#win}")
if [ $# -ge 4 ]; then
  dll+=("$3")
  wictest+=("$4")
  bits+=(32)
fi

export WINEPREFIX=$prefix
export WINEARCH=$arch
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# Headless, and the same for every step: Wine writes the display it finds
# into the registry, so that a display here and none there would differ.
unset DISPLAY WAYLAND_DISPLAY
here=$(cd "$(dirname "$0")" && pwd)
work=$prefix.work
passed=0
failed=0
started=$(date +%s)

pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL $*"; }

if [ -d "$prefix" ]; then
  wineserver -k 2>/dev/null || true
  rm -rf "$prefix"
fi
rm -rf "$work"
mkdir -p "$work"
wineboot -i >/dev/null 2>&1
wineserver -w
# The first start after wineboot still settles a few keys of Wine's own.
wine cmd /c exit >/dev/null 2>&1
wineserver -w

# The prefix's registry as text, without the times Wine keeps per key and
# the one value Wine itself rewrites at every start (its display driver's
# date, to the second).
dump() {
  wineserver -w
  for hive in system.reg user.reg; do
    echo "== $hive"
    sed -e '/^#time=/d' -e 's/^\(\[.*\]\) [0-9]*$/\1/' -e '/^"DriverDateData"=/d' "$prefix/$hive" |
      grep -v '^;;' | wine_bookkeeping
  done >"$1"
}

# Two things Wine and NSIS leave now and then, depending on timing, that
# are neither the installer's keys nor its files: the uninstaller's copy of
# itself in the user's Temp folder, which it could not delete while it ran
# and leaves to the next start of Windows (PendingFileRenameOperations
# naming only ~nsuN.tmp folders there), and the empty Fonts key that Wine
# makes in the 32-bit view when a 32-bit program first asks for fonts.
# Every other value of either stays in the comparison.
wine_bookkeeping() {
  awk '
    /^"PendingFileRenameOperations"=str\(7\):"/ {
      v = $0
      sub(/^"PendingFileRenameOperations"=str\(7\):"/, "", v)
      sub(/"$/, "", v)
      n = split(v, entry, /\\0/)
      nsis = 1
      for (i = 1; i <= n; i++) {
        if (entry[i] != "" && entry[i] !~ /^\\\\\?\?\\\\C:\\\\users\\\\[^\\]+\\\\Temp\\\\~nsu[0-9]+\.tmp(\\\\[A-Za-z_]+\.exe)?$/) {
          nsis = 0
        }
      }
      if (nsis) next
    }
    held != "" {
      if ($0 != "") print held
      held = ""
      if ($0 == "") next
    }
    /^\[Software\\\\Wow6432Node\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Fonts\]$/ { held = $0; next }
    { print }
    END { if (held != "") print held }'
}

# regsvr32 of the bitness's own, silent.
regsvr() {
  local b=$1
  shift
  local exe=regsvr32
  if [ "$arch" = win64 ] && [ "$b" = 32 ]; then
    exe='C:\windows\syswow64\regsvr32.exe'
  fi
  wine "$exe" /s "$@" >/dev/null 2>&1
}

dll_of() {
  local i
  for i in "${!bits[@]}"; do
    if [ "${bits[$i]}" = "$1" ]; then
      winepath -w "${dll[$i]}"
    fi
  done
}

# wictest.exe MODE for each bitness named, its last line counted.
wictest_run() {
  local mode=$1
  shift
  local b i log
  for b in "$@"; do
    for i in "${!bits[@]}"; do
      [ "${bits[$i]}" = "$b" ] || continue
      log=$work/wictest-$mode-$b-$(date +%s%N).log
      if wine "${wictest[$i]}" "$mode" "$fixtures" "$expected" \
          >"$log" 2>&1; then
        pass
      else
        fail "wictest.exe $mode ($b bit), $(tail -n 1 "$log"):"
        grep '^FAIL' "$log" | head -n 20
      fi
      grep -E '^(threads:|[a-z]+ \([0-9]+ bit\):)' "$log" | sed 's/^/  /'
    done
  done
}

# The registry against a dump made before (fresh.reg unless named).
same_registry() {
  local what=$1
  local before=${2:-$work/fresh.reg}
  dump "$work/now.reg"
  if diff -u "$before" "$work/now.reg" >"$work/registry.diff"; then
    pass
    echo "  registry as before: $what"
  else
    fail "the registry differs from the fresh prefix's after $what:"
    head -n 40 "$work/registry.diff"
  fi
}

registered_both() {
  local b
  for b in "${bits[@]}"; do
    if regsvr "$b" "$(dll_of "$b")"; then pass; else fail "regsvr32 of the $b-bit DLL"; fi
  done
}

echo "== ${arch}: the fresh prefix"
dump "$work/fresh.reg"
wictest_run unregistered "${bits[@]}"

echo "== regsvr32, every check"
registered_both
wictest_run full "${bits[@]}"

# Removal in each order (a 32-bit prefix has one bitness: once).
orders=("${bits[*]}")
if [ "${#bits[@]}" -eq 2 ]; then
  orders=("64 32" "32 64")
fi
for order in "${orders[@]}"; do
  read -r -a seq <<<"$order"
  echo "== regsvr32 /u in the order ${order}"
  if [ "$order" != "${orders[0]}" ]; then
    registered_both
  fi
  left=("${seq[@]}")
  for b in "${seq[@]}"; do
    if regsvr "$b" /u "$(dll_of "$b")"; then pass; else fail "regsvr32 /u of the $b-bit DLL"; fi
    left=("${left[@]:1}")
    wictest_run unregistered "$b"
    if [ "${#left[@]}" -gt 0 ]; then
      wictest_run registered "${left[@]}"
    fi
  done
  same_registry "regsvr32 /u in the order ${order}"
done

echo "== with the Photo Viewer's key there"
photo='HKLM\Software\Microsoft\Windows Photo Viewer\Capabilities\FileAssociations'
# The key is in the 64-bit view; `wine reg` may be the 32-bit reg.exe.
view=()
if [ "$arch" = win64 ]; then
  view=(/reg:64)
fi
wine reg add "$photo" /v .tif /d PhotoViewer.FileAssoc.Tiff /f "${view[@]}" >/dev/null 2>&1
dump "$work/photo.reg"
registered_both
if wine reg query "$photo" /v .ebm "${view[@]}" 2>/dev/null | grep -q 'PhotoViewer.FileAssoc.Tiff'; then
  pass
else
  fail "no .ebm in the Photo Viewer's file associations while registered"
fi
for b in "${bits[@]}"; do
  regsvr "$b" /u "$(dll_of "$b")" || fail "regsvr32 /u of the $b-bit DLL"
done
same_registry "regsvr32 /u with the Photo Viewer's key" "$work/photo.reg"
wine reg delete 'HKLM\Software\Microsoft\Windows Photo Viewer' /f "${view[@]}" >/dev/null 2>&1

if [ -n "$installer" ]; then
  # shellcheck source=/dev/null
  . "$here/installer-stage.sh"
fi

wineserver -k 2>/dev/null || true
echo "wic.wine (${arch}): $(($(date +%s) - started)) s"
echo "${passed} passed, ${failed} failed"
[ "$failed" -eq 0 ]
