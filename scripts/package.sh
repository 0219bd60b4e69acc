#!/usr/bin/env bash
# Builds the release packages into dist/:
#   dist/Dadazava-<version>-windows.zip          for viewer users: Dadazava.spi,
#       Dadazava.sph, README-ja.txt, README-en.txt, LICENSE.txt, SHA256SUMS
#   dist/Dadazava-<version>-setup.exe            the installer of the WIC decoder
#       (emblems in Explorer and every WIC program), which can also copy the
#       Susie plug-in into a viewer's folder
#   the Debian packages, one for each install component of the dev build
#   (CPack; cmake/Install.cmake, packaging/deb-packages.cmake lists them):
#     dist/dadazava-spihost_<version>_<arch>.deb     spihost and the Linux module
#     dist/dadazava-mime_<version>_all.deb           the MIME type image/x-ebm
#     dist/dadazava-gdk-pixbuf_<version>_<arch>.deb  the gdk-pixbuf loader, the
#         thumbnailer, dadazava-view and its desktop entry
#     dist/dadazava-qt-imageformat_<version>_<arch>.deb  the Qt image plug-in,
#         when the build has one
# The version is the project's (CMakeLists.txt). The zip takes the Windows
# modules that the Windows stage (scripts/test-windows.sh) built and checked
# under Wine, as the hashes it recorded in build/win32/checked/ and
# build/win64/checked/ say; when a module has changed since, or the stage has
# not run, the stage runs first. The installer likewise, by the hash the
# Windows stage recorded after installing and removing it under Wine. scripts/check-packages.sh checks the result.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh spihost desktop windows package

echo "== package: the dev build (spihost, the module, the desktop files)"
cmake --preset dev >/dev/null
cmake --build --preset dev
version=$(sed -n 's/^#define DADAZAVA_VERSION "\(.*\)"$/\1/p' build/dev/generated/dadazava_config.h)
if [ -z "$version" ]; then
  echo "no version in build/dev/generated/dadazava_config.h" >&2
  exit 1
fi

# The Windows modules, each with the record of the checks it passed.
checked() {
  local module=$1 record=$2
  [ -f "$module" ] && [ -f "$record" ] &&
    [ "$(sha256sum <"$module" | cut -d' ' -f1)" = "$(cut -d' ' -f1 "$record")" ]
}
modules_checked() {
  checked build/win32/Dadazava.spi build/win32/checked/Dadazava.spi.sha256 &&
    checked build/win64/Dadazava.sph build/win64/checked/Dadazava.sph.sha256 &&
    checked build/win32/Dadazava.spi build/win64/checked/Dadazava.spi.sha256 &&
    checked "build/win64/installer/Dadazava-$version-setup.exe" \
      "build/win64/checked/Dadazava-$version-setup.exe.sha256"
}
if ! modules_checked; then
  echo "== package: the Windows modules have not passed the host-check as they are; running the Windows stage"
  scripts/test-windows.sh
  if ! modules_checked; then
    echo "the Windows stage left no record of the modules passing its checks" >&2
    exit 1
  fi
fi

mkdir -p dist
rm -f dist/Dadazava-*-windows.zip dist/Dadazava-*-setup.exe dist/dadazava-*.deb
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Every file of the zip and of the Debian packages has the time of the last
# commit, so that the same sources give the same packages.
stamp=$(git log -1 --format=%ct 2>/dev/null || date +%s)

echo "== package: the Windows zip"
zip_dir="$work/zip"
mkdir -p "$zip_dir"
cp build/win32/Dadazava.spi build/win64/Dadazava.sph "$zip_dir/"
# Plain text for Notepad on any Windows: UTF-8 with a byte-order mark, CRLF.
windows_text() {
  printf '\357\273\277' >"$2"
  sed -e "s/@VERSION@/$version/g" -e 's/$/\r/' "$1" >>"$2"
}
windows_text packaging/windows/README-ja.txt "$zip_dir/README-ja.txt"
windows_text packaging/windows/README-en.txt "$zip_dir/README-en.txt"
sed -e 's/$/\r/' LICENSE >"$zip_dir/LICENSE.txt"
files=(Dadazava.spi Dadazava.sph README-ja.txt README-en.txt LICENSE.txt)
(cd "$zip_dir" && sha256sum "${files[@]}" >SHA256SUMS)
touch -d "@$stamp" "$zip_dir"/*
zip_file="dist/Dadazava-$version-windows.zip"
(cd "$zip_dir" && TZ=UTC zip -q -X -D "$OLDPWD/$zip_file" "${files[@]}" SHA256SUMS)

echo "== package: the installer"
installer="dist/Dadazava-$version-setup.exe"
cp "build/win64/installer/Dadazava-$version-setup.exe" "$installer"
touch -d "@$stamp" "$installer"

echo "== package: the Debian packages"
# cpack takes SOURCE_DATE_EPOCH for every time in a package: the files', the
# control files' and the archive members'.
rm -rf build/dev/packages
SOURCE_DATE_EPOCH=$stamp cpack --config build/dev/CPackConfig.cmake -G DEB -B build/dev/packages \
  >"$work/cpack.log" || { cat "$work/cpack.log" >&2; exit 1; }
arch=$(dpkg --print-architecture)
packages=$(cmake -DCPACK_CONFIG=build/dev/CPackConfig.cmake -P packaging/deb-packages.cmake)
debs=()
while read -r _component package architecture; do
  [ "$architecture" = native ] && architecture=$arch
  deb="build/dev/packages/${package}_${version}_${architecture}.deb"
  if [ ! -f "$deb" ]; then
    echo "cpack made no $deb:" >&2
    cat "$work/cpack.log" >&2
    exit 1
  fi
  debs+=("$deb")
done <<<"$packages"
made=(build/dev/packages/*.deb)
if [ "${#made[@]}" -ne "${#debs[@]}" ]; then
  echo "cpack made other packages than the components': ${made[*]}" >&2
  exit 1
fi
cp "${debs[@]}" dist/

ls -l "$zip_file" "$installer" "${debs[@]/#build\/dev\/packages/dist}"
