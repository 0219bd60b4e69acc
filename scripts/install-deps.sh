#!/usr/bin/env bash
# Installs the Debian packages that a kind of build needs, where missing.
# One set for each preset of that kind (CMakePresets.json); several may be
# named at once.
#   scripts/install-deps.sh convert     the core, the Linux module and spihost, without tests
#   scripts/install-deps.sh spihost     the same and their tests
#   scripts/install-deps.sh windows     the two Windows DLLs cross-built, and their checks under Wine
#   scripts/install-deps.sh desktop     the gdk-pixbuf loader, thumbnailer, MIME type, Qt 5 and Qt 6
#                                       plug-ins, their tests and the viewer check
#   scripts/install-deps.sh gallery     spihost and the gallery check in headless Chromium
#   scripts/install-deps.sh fuzz        the libFuzzer targets and the coverage tools (clang)
#   scripts/install-deps.sh bench       spihost and the benchmarks with their tools
#   scripts/install-deps.sh package     the zip's and the Debian packages' tools and checks
#   scripts/install-deps.sh [all]       every set: the dev preset and the whole test command
#   scripts/install-deps.sh --list SET...   print the set's packages, one a line, and install nothing
set -euo pipefail

list=0
if [ "${1:-}" = --list ] || [ "${1:-}" = --dry-run ]; then
  list=1
  shift
fi
[ "$#" -gt 0 ] || set -- all

# What every native build needs: the compiler, CMake and zlib.
base=(cmake g++ make pkg-config zlib1g-dev binutils file)
# The tests' own libraries: GoogleTest, and libpng, which reads back the
# PNG files spihost writes.
unit=(libgtest-dev libgmock-dev)
# spihost: CLI11 for its options, libcrypto for the gallery; its tests read
# PNG and JSON; the manual page is written from its help by Python.
set_convert=("${base[@]}" libcli11-dev libssl-dev)
set_spihost=("${set_convert[@]}" "${unit[@]}" libpng-dev nlohmann-json3-dev python3)
# The Windows modules: mingw-w64 and its zlib; the host-check under Wine,
# a display of its own (xvfb-run) and a Japanese locale; make_fixtures is
# built natively. The WIC decoder's registry rows are written by Python,
# and nsis makes its installer.
set_windows=("${base[@]}" g++-mingw-w64-i686 binutils-mingw-w64-i686 g++-mingw-w64-x86-64
             binutils-mingw-w64-x86-64 libz-mingw-w64-dev wine wine64 wine32:i386 xvfb xauth
             locales python3 nsis)
# The desktop: gdk-pixbuf and GIO, the MIME and desktop-entry tools, Qt 5
# and Qt 6; the tests drive gdk-pixbuf through Python; the viewer check
# (scripts/test-desktop.sh, test-gwenview.sh) runs GTK and KDE viewers under
# Xvfb on a session bus and takes screenshots, and picks a viewer from
# Thunar's Open With menu with the keyboard (xdotool).
set_desktop=("${base[@]}" "${unit[@]}" libgdk-pixbuf-2.0-dev libglib2.0-bin shared-mime-info
             python3 python3-gi gir1.2-gdkpixbuf-2.0 desktop-file-utils xdg-utils libfile-mimeinfo-perl
             qtbase5-dev qt6-base-dev
             eog gthumb geeqie gpicview xvfb xauth x11-apps dbus-daemon gwenview thunar xdotool)
# The gallery page in headless Chromium, its screenshots read with
# GdkPixbuf, the page checked with html5lib and tidy.
set_gallery=("${set_spihost[@]}" chromium python3-html5lib tidy python3-gi gir1.2-gdkpixbuf-2.0)
# The fuzz targets (clang's libFuzzer and sanitizers) hold the pixbuf
# loader and the Qt 6 handler; coverage reads clang's profiles with llvm.
set_fuzz=("${base[@]}" clang libclang-rt-14-dev llvm gcovr libgdk-pixbuf-2.0-dev qt6-base-dev)
# scripts/bench.sh: Google Benchmark and stb_image beside the module;
# host/bench/batch.sh times spihost with hyperfine, counts its system calls
# and compares it with a Pillow script; host/bench/png_encode sets zlib's
# settings beside libdeflate's levels; desktop/bench/load_time.py loads an
# emblem through GdkPixbuf with the loader built.
set_bench=("${set_spihost[@]}" libbenchmark-dev libstb-dev hyperfine strace python3-pil libdeflate-dev
           libgdk-pixbuf-2.0-dev libglib2.0-bin shared-mime-info python3-gi gir1.2-gdkpixbuf-2.0)
# scripts/package.sh and check-packages.sh: the Debian packages'
# dependencies (dpkg-shlibdeps), their checks (lintian), the manual pages'
# rendering, the zip.
set_package=(dpkg-dev lintian man-db zip unzip)
sets=(convert spihost windows desktop gallery fuzz bench package)

want=()
for name in "$@"; do
  if [ "$name" = all ]; then
    for each in "${sets[@]}"; do
      declare -n members="set_$each"
      want+=("${members[@]}")
    done
    continue
  fi
  if [[ ! " ${sets[*]} " == *" $name "* ]]; then
    echo "install-deps.sh: no set '$name'; the sets: ${sets[*]} all" >&2
    exit 2
  fi
  declare -n members="set_$name"
  want+=("${members[@]}")
done
mapfile -t want < <(printf '%s\n' "${want[@]}" | awk '!seen[$0]++')

if [ "$list" -eq 1 ]; then
  printf '%s\n' "${want[@]}"
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

if printf '%s\n' "${want[@]}" | grep -q ':i386$'; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
  fi
fi

missing=()
for pkg in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi
echo "installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
