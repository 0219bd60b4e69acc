#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, where missing.
#   scripts/install-deps.sh            everything (the Windows stage and the packages too)
#   scripts/install-deps.sh native     the native build, tests and host only
#   scripts/install-deps.sh desktop    the native build and the viewer check
#   scripts/install-deps.sh bench      the native build and the benchmarks' tools
#   scripts/install-deps.sh gallery    the native build and the gallery check
set -euo pipefail

native=(cmake g++ make pkg-config zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev
        libpng-dev libcli11-dev nlohmann-json3-dev libssl-dev libstb-dev clang libclang-rt-14-dev llvm gcovr binutils file
        hyperfine python3
        libgdk-pixbuf-2.0-dev libglib2.0-bin shared-mime-info python3-gi gir1.2-gdkpixbuf-2.0
        desktop-file-utils xdg-utils libfile-mimeinfo-perl dbus-daemon
        qtbase5-dev qt6-base-dev)
# scripts/bench.sh: host/bench/batch.sh counts system calls and compares
# spihost with a Pillow script.
bench=(strace python3-pil)
# scripts/test-desktop.sh: GTK image viewers under Xvfb, and their
# screenshots; scripts/test-gwenview.sh: KDE's viewer.
desktop=(eog gthumb geeqie gpicview xvfb xauth x11-apps dbus-daemon gwenview)
# The Windows stage; nsis makes the WIC decoder's installer.
windows=(g++-mingw-w64-i686 binutils-mingw-w64-i686 g++-mingw-w64-x86-64
         binutils-mingw-w64-x86-64 libz-mingw-w64-dev wine wine64 wine32:i386 xvfb xauth
         locales nsis)
# scripts/test-gallery.sh: the gallery page in headless Chromium, its
# screenshots read with GdkPixbuf, the page checked with html5lib and tidy.
gallery=(chromium python3-html5lib tidy python3-gi gir1.2-gdkpixbuf-2.0)
# scripts/package.sh and check-packages.sh: the Debian packages' dependencies
# (dpkg-shlibdeps), their checks (lintian), the manual pages' rendering, the zip.
packaging=(dpkg-dev lintian man-db zip unzip)

want=("${native[@]}")
if [ "${1:-all}" = desktop ]; then
  want+=("${desktop[@]}")
fi
if [ "${1:-all}" = bench ]; then
  want+=("${bench[@]}")
fi
if [ "${1:-all}" = gallery ]; then
  want+=("${gallery[@]}")
fi
if [ "${1:-all}" = all ]; then
  want+=("${windows[@]}" "${packaging[@]}" "${desktop[@]}" "${gallery[@]}")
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
