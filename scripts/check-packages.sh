#!/usr/bin/env bash
# Checks the packages that scripts/package.sh wrote into dist/:
#   the zip: its exact list of files, SHA256SUMS, the modules inside being
#     the ones the Windows host-check passed, the readmes as Notepad needs them
#     (UTF-8 with a byte-order mark, CRLF), the licence;
#   each Debian package, one for each component of the dev build
#     (packaging/deb-packages.cmake): dpkg-deb --info (name, version,
#     architecture, a well-formed Maintainer, the exact Depends) and
#     --contents (exactly its files, modes, owners, every time the commit's),
#     no maintainer scripts, lintian --fail-on error,warning, the changelog;
#     made again from the same build it gives the same bytes; unpacked alone
#     into a temporary folder (not installed): the unpacked spihost converts
#     the samples with the unpacked module, gdk-pixbuf-query-loaders loads
#     the unpacked loader, the unpacked thumbnailer makes a thumbnail, the
#     files are the repository's, man -l renders every manual page;
#   cmake --install into a temporary prefix: the same files as the packages;
#   one version: the project's, in every package name, the version blocks of
#     both modules, `spihost --version`, each package's Version, the changelog
#     and the README.
# Prints each failure and exits 1 when there is any.
set -euo pipefail
cd "$(dirname "$0")/.."

failures=0
fail() {
  echo "!! $*" >&2
  failures=$((failures + 1))
}
same() {  # same WHAT GOT WANT
  [ "$2" = "$3" ] || fail "$1: got '$2', expected '$3'"
}
line() {  # the lines of standard input, sorted, on one line
  LC_ALL=C sort | paste -sd' '
}

version=$(sed -n 's/^#define DADAZAVA_VERSION "\(.*\)"$/\1/p' build/dev/generated/dadazava_config.h)
short=$(sed -n 's/^#define DADAZAVA_VERSION_SHORT "\(.*\)"$/\1/p' build/dev/generated/dadazava_config.h)
if [ -z "$version" ] || [ -z "$short" ]; then
  echo "no version in build/dev/generated/dadazava_config.h: run scripts/package.sh first" >&2
  exit 1
fi
arch=$(dpkg --print-architecture)
zip_file="dist/Dadazava-$version-windows.zip"
# The Debian packages the build's components make: COMPONENT PACKAGE FILE.
packages=$(cmake -DCPACK_CONFIG=build/dev/CPackConfig.cmake -P packaging/deb-packages.cmake |
  while read -r component package architecture; do
    [ "$architecture" = native ] && architecture=$arch
    echo "$component $package dist/${package}_${version}_${architecture}.deb"
  done)
[ -n "$packages" ] || { echo "build/dev makes no Debian package" >&2; exit 1; }
echo "== check-packages: version $version ($short in the version blocks)"

# The package names carry the version: exactly these packages are there.
installer="dist/Dadazava-$version-setup.exe"
same "packages in dist/" "$(cd dist && ls Dadazava-*-windows.zip Dadazava-*-setup.exe dadazava-*.deb 2>/dev/null | line)" \
  "$( (basename "$zip_file"; basename "$installer"; awk '{print $3}' <<<"$packages" | xargs -n1 basename) | line)"
for file in "$zip_file" "$installer" $(awk '{print $3}' <<<"$packages"); do
  [ -f "$file" ] || { echo "no $file to check: run scripts/package.sh" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ---- the Windows zip ------------------------------------------------------
echo "== check-packages: $zip_file"
same "files in the zip" "$(unzip -Z1 "$zip_file" | line)" \
  "$(printf '%s\n' Dadazava.spi Dadazava.sph LICENSE.txt README-en.txt README-ja.txt SHA256SUMS | line)"
unzip -q "$zip_file" -d "$work/zip"
(cd "$work/zip" && sha256sum --quiet --strict -c SHA256SUMS) || fail "SHA256SUMS does not match the files"
same "files in SHA256SUMS" "$(awk '{print $2}' "$work/zip/SHA256SUMS" | line)" \
  "$(printf '%s\n' Dadazava.spi Dadazava.sph LICENSE.txt README-en.txt README-ja.txt | line)"

# The modules are the ones the host-check passed (its record of their hashes).
for pair in Dadazava.spi:build/win32/checked/Dadazava.spi.sha256 \
            Dadazava.spi:build/win64/checked/Dadazava.spi.sha256 \
            Dadazava.sph:build/win64/checked/Dadazava.sph.sha256; do
  module=${pair%%:*}
  record=${pair#*:}
  if [ ! -f "$record" ]; then
    fail "$record is missing: the host-check has not passed $module"
    continue
  fi
  same "$module in the zip against $record" "$(sha256sum <"$work/zip/$module" | cut -d' ' -f1)" \
    "$(cut -d' ' -f1 "$record")"
done
file -b "$work/zip/Dadazava.spi" | grep -q '^PE32 executable (DLL) .*Intel 80386' ||
  fail "Dadazava.spi is not a 32-bit DLL: $(file -b "$work/zip/Dadazava.spi")"
file -b "$work/zip/Dadazava.sph" | grep -q '^PE32+ executable (DLL) .*x86-64' ||
  fail "Dadazava.sph is not a 64-bit DLL: $(file -b "$work/zip/Dadazava.sph")"

# The installer is the one the Windows stage installed and removed under Wine.
record="build/win64/checked/$(basename "$installer").sha256"
if [ -f "$record" ]; then
  same "$installer against $record" "$(sha256sum <"$installer" | cut -d' ' -f1)" "$(cut -d' ' -f1 "$record")"
else
  fail "$record is missing: the WIC checks have not passed the installer"
fi
file -b "$installer" | grep -q '^PE32 executable (GUI) .*Intel 80386.*Nullsoft Installer' ||
  fail "$installer is not an NSIS installer: $(file -b "$installer")"

# The readmes: a byte-order mark, valid UTF-8, every line ended by CRLF, both
# modules named, the version stated.
for readme in README-ja.txt README-en.txt; do
  python3 - "$work/zip/$readme" "$version" <<'PY' || fail "$readme is not plain text that Notepad shows"
import sys
path, version = sys.argv[1], sys.argv[2]
data = open(path, "rb").read()
problems = []
if not data.startswith(b"\xef\xbb\xbf"):
    problems.append("no UTF-8 byte-order mark")
try:
    text = data[3:].decode("utf-8")
except UnicodeDecodeError as e:
    problems.append(f"not UTF-8: {e}")
    text = ""
if not data.endswith(b"\r\n") or data.count(b"\n") != data.count(b"\r\n") or data.count(b"\r") != data.count(b"\r\n"):
    problems.append("lines not all ended by CRLF")
for word in ("Dadazava.spi", "Dadazava.sph", "*.ebm", "LICENSE.txt", "SHA256SUMS", "Dadazava " + version):
    if word not in text:
        problems.append(f"does not mention {word}")
if "@" in text:
    problems.append("a placeholder left in it")
if path.endswith("-ja.txt") and not any("\u3040" <= c <= "\u30ff" for c in text):
    problems.append("no Japanese text")
for p in problems:
    print(f"{path}: {p}", file=sys.stderr)
sys.exit(1 if problems else 0)
PY
done
same "LICENSE.txt (without the CRs) against LICENSE" "$(tr -d '\r' <"$work/zip/LICENSE.txt" | sha256sum)" "$(sha256sum <LICENSE)"

# The version blocks of both modules.
for module in Dadazava.spi Dadazava.sph; do
  python3 packaging/pe_version.py "$work/zip/$module" >"$work/$module.json" ||
    { fail "$module: no version block"; continue; }
  got=$(python3 -c 'import json, sys
v = json.load(open(sys.argv[1]))
s = v["strings"]
print(v["fileVersion"], v["productVersion"], s.get("FileVersion"), s.get("ProductVersion"), s.get("OriginalFilename"))' \
    "$work/$module.json")
  same "$module version block (fixed file and product versions, FileVersion, ProductVersion, OriginalFilename)" \
    "$got" "$version.0 $version.0 $short $short $module"
done

# ---- the Debian packages --------------------------------------------------
# Every time in them is the last commit's (scripts/package.sh).
stamp=$(git log -1 --format=%ct 2>/dev/null || date +%s)
stamp_text=$(TZ=UTC date -d "@$stamp" '+%Y-%m-%d %H:%M')
loaders=$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)
# Made again from the same build, with the same time: the same bytes.
SOURCE_DATE_EPOCH=$stamp cpack --config build/dev/CPackConfig.cmake -G DEB -B "$work/again" \
  >"$work/cpack-again.log" 2>&1 || fail "cpack cannot make the packages again: $(tail -3 "$work/cpack-again.log")"

# What each component's package holds besides its copyright and changelog
# (mode owner path), and the packages its Depends names: those its binaries
# link (dpkg-shlibdeps) and the MIME type's package.
expected_files() {
  case $1 in
    spihost) printf '%s\n' \
      "-rwxr-xr-x root/root ./usr/bin/spihost" \
      "-rw-r--r-- root/root ./usr/lib/dadazava/Dadazava.spi" \
      "-rw-r--r-- root/root ./usr/share/man/man1/spihost.1.gz" ;;
    mime) printf '%s\n' \
      "-rw-r--r-- root/root ./usr/share/mime/packages/dadazava-ebm.xml" ;;
    pixbuf) printf '%s\n' \
      "-rwxr-xr-x root/root ./usr/bin/dadazava-thumbnailer" \
      "-rwxr-xr-x root/root ./usr/bin/dadazava-view" \
      "-rw-r--r-- root/root .$loaders/libpixbufloader-ebm.so" \
      "-rw-r--r-- root/root ./usr/share/applications/dadazava-view.desktop" \
      "-rw-r--r-- root/root ./usr/share/applications/dadazava-view.eog.desktop" \
      "-rw-r--r-- root/root ./usr/share/applications/dadazava-view.eom.desktop" \
      "-rw-r--r-- root/root ./usr/share/applications/dadazava-view.geeqie.desktop" \
      "-rw-r--r-- root/root ./usr/share/applications/dadazava-view.gpicview.desktop" \
      "-rw-r--r-- root/root ./usr/share/applications/dadazava-view.gthumb.desktop" \
      "-rw-r--r-- root/root ./usr/share/applications/dadazava-view.gwenview.desktop" \
      "-rw-r--r-- root/root ./usr/share/applications/dadazava-view.lximage-qt.desktop" \
      "-rw-r--r-- root/root ./usr/share/applications/dadazava-view.mirage.desktop" \
      "-rw-r--r-- root/root ./usr/share/applications/dadazava-view.phototonic.desktop" \
      "-rw-r--r-- root/root ./usr/share/applications/dadazava-view.qimgv.desktop" \
      "-rw-r--r-- root/root ./usr/share/applications/dadazava-view.viewnior.desktop" \
      "-rw-r--r-- root/root ./usr/share/man/man1/dadazava-thumbnailer.1.gz" \
      "-rw-r--r-- root/root ./usr/share/man/man1/dadazava-view.1.gz" \
      "-rw-r--r-- root/root ./usr/share/thumbnailers/ebm.thumbnailer" ;;
    qt|qt6)  # the Qt plug-in: what cmake --install puts below a prefix for the component
      local prefix="$work/$1-prefix"
      cmake --install build/dev --prefix "$prefix/usr" --component "$1" >/dev/null
      (cd "$prefix" && find . -type f ! -path './usr/share/doc/*' -printf '%M root/root %p\n') ;;
  esac
}
expected_depends() {
  case $1 in
    spihost) echo "libc6 libgcc-s1 libssl3 libstdc++6 zlib1g" ;;
    mime) echo "" ;;
    pixbuf) echo "dadazava-mime libc6 libgcc-s1 libgdk-pixbuf-2.0-0 libglib2.0-0 libstdc++6 zlib1g" ;;
  esac
}
depends_names() {  # the package names of a Depends line, sorted
  tr ',' '\n' <<<"$1" | sed -e 's/^ *//' -e 's/ .*//' | grep . | line || true
}

while read -r component package deb; do
  echo "== check-packages: $deb"
  dir="$work/deb-$component"
  mkdir -p "$dir"
  field() { dpkg-deb --field "$deb" "$1"; }
  same "$package: Package" "$(field Package)" "$package"
  same "$package: Version" "$(field Version)" "$version"
  [ "$component" = mime ] && want_arch=all || want_arch=$arch
  same "$package: Architecture" "$(field Architecture)" "$want_arch"
  [[ "$(field Maintainer)" =~ ^[^\<\>@,]+\ \<[^\<\>@\ ]+@[^\<\>@\ ]+\.[a-z]+\>$ ]] ||
    fail "$package: Maintainer is not a name and an address: $(field Maintainer)"
  [ -n "$(field Description)" ] || fail "$package: no Description"
  depends=$(field Depends)
  if [ "$component" = qt ] || [ "$component" = qt6 ]; then
    # The Qt plug-in links Qt's libraries, and nothing of GTK's.
    grep -qE '(^|, )libqt[56]gui[56]' <<<"$depends" || fail "$package: Depends names no Qt library: $depends"
    if grep -qE 'gdk-pixbuf|libglib|libgtk|libpng' <<<"$depends"; then
      fail "$package: Depends names a library it does not use: $depends"
    fi
  else
    same "$package: the packages Depends names" "$(depends_names "$depends")" "$(expected_depends "$component")"
  fi
  case $component in
    pixbuf|qt|qt6) grep -qE "(^|, )dadazava-mime \(= $version\)(,|$)" <<<"$depends" ||
      fail "$package: Depends does not name dadazava-mime (= $version): $depends" ;;
  esac
  for relation in Pre-Depends Recommends Conflicts Breaks Replaces Provides; do
    same "$package: $relation" "$(field "$relation")" ""
  done

  # No maintainer scripts: the caches are refreshed by the triggers of
  # gdk-pixbuf, shared-mime-info, desktop-file-utils and man-db, which watch
  # the folders the files go into.
  dpkg-deb -e "$deb" "$dir/control"
  same "$package: control files" "$(cd "$dir/control" && ls | line)" "control md5sums"

  # Exactly these files, with these modes and owners, all with the commit's time.
  TZ=UTC dpkg-deb --contents "$deb" >"$dir/contents.txt" || fail "$package: dpkg-deb --contents fails"
  same "$package: files (mode owner path)" \
    "$(awk '$1 !~ /^d/ { print $1, $2, $6 }' "$dir/contents.txt" | line)" \
    "$( (expected_files "$component"
         printf '%s\n' "-rw-r--r-- root/root ./usr/share/doc/$package/changelog.gz" \
                       "-rw-r--r-- root/root ./usr/share/doc/$package/copyright") | line)"
  same "$package: the times of its files and folders" \
    "$(awk '{ print $4, $5 }' "$dir/contents.txt" | sort -u | paste -sd' ')" "$stamp_text"
  same "$package: the times of its archive members" \
    "$(TZ=UTC ar tv "$deb" | awk '{ print $4, $5, $6, $7 }' | sort -u | paste -sd' ')" \
    "$(TZ=UTC date -d "@$stamp" '+%b %e %H:%M %Y' | tr -s ' ')"
  same "$package: made again, the same bytes" "$(sha256sum <"$work/again/$(basename "$deb")" 2>/dev/null)" \
    "$(sha256sum <"$deb")"

  # lintian, errors and warnings (as root it warns that it runs as root; that
  # line is not about the package).
  lintian --fail-on error,warning "$deb" >"$dir/lintian.txt" 2>&1 ||
    fail "$package: lintian: $(grep -v 'root privileges' "$dir/lintian.txt")"

  # Unpacked alone: the copyright is the licence, the changelog the
  # project's, every binary stripped, every manual page renders.
  dpkg-deb -x "$deb" "$dir/root"
  doc="$dir/root/usr/share/doc/$package"
  same "$package: copyright against LICENSE" "$(sha256sum <"$doc/copyright")" "$(sha256sum <LICENSE)"
  same "$package: the changelog's version" \
    "$(zcat "$doc/changelog.gz" | dpkg-parsechangelog -l - -S Version 2>/dev/null)" "$version"
  same "$package: the changelog against packaging/changelog" "$(zcat "$doc/changelog.gz" | sha256sum)" \
    "$(sha256sum <packaging/changelog)"
  while IFS= read -r -d '' binary; do
    if file -b "$binary" | grep -q '^ELF'; then
      file -b "$binary" | grep -q ', stripped' || fail "$package: ${binary#"$dir/root"} is not stripped"
    fi
  done < <(find "$dir/root" -type f -print0)
  for page in "$dir"/root/usr/share/man/man1/*.1.gz; do
    [ -e "$page" ] || continue
    MANWIDTH=80 man --warnings -l "$page" >"$dir/man.txt" 2>"$dir/man-warnings.txt" ||
      fail "$package: man -l cannot render $(basename "$page")"
    [ ! -s "$dir/man-warnings.txt" ] || fail "$package: man -l warns on $(basename "$page"): $(cat "$dir/man-warnings.txt")"
    grep -qE "(Dadazava|spihost) $version" "$dir/man.txt" || fail "$package: $(basename "$page") does not state version $version"
  done
done <<<"$packages"

deb_root() { echo "$work/deb-$1/root"; }

# dadazava-spihost, alone: spihost finds the module at its place below the
# same prefix and converts every sample as the build folder's spihost does.
root="$(deb_root spihost)/usr"
samples=(samples/*.ebm)
convert_samples() {  # convert_samples SPIHOST OUT_DIR
  "$1" convert -q "${samples[@]}" -o "$2/" || fail "$1 could not convert the samples"
}
same "spihost --version" "$("$root/bin/spihost" --version)" "spihost $version"
convert_samples build/dev/spihost "$work/png-build"
convert_samples "$root/bin/spihost" "$work/png-deb"
same "PNGs from the unpacked spihost" "$(cd "$work/png-deb" 2>/dev/null && ls | line)" \
  "$(for s in "${samples[@]}"; do basename "${s%.ebm}.png"; done | line)"
diff -r "$work/png-build" "$work/png-deb" >/dev/null || fail "the unpacked spihost writes other PNGs than the build folder's"
"$root/bin/spihost" plugin >"$work/plugin.txt" || fail "the unpacked spihost cannot load its module"
grep -q '00IN' "$work/plugin.txt" || fail "the unpacked spihost's module is not the import filter"
man_out=$(MANWIDTH=80 man -l "$root/share/man/man1/spihost.1.gz" 2>/dev/null || true)
for word in NAME SYNOPSIS OPTIONS COMMANDS FILES "spihost $version" convert info plugin lib/dadazava/Dadazava.spi; do
  grep -qF -- "$word" <<<"$man_out" || fail "the manual page spihost.1 does not show $word"
done

# dadazava-mime and dadazava-gdk-pixbuf: their files are the repository's;
# gdk-pixbuf-query-loaders lists the unpacked loader; the unpacked
# thumbnailer makes a thumbnail of 120 x 120 for 128.
root="$(deb_root mime)/usr"
same "the package's MIME file" "$(sha256sum <"$root/share/mime/packages/dadazava-ebm.xml")" \
  "$(sha256sum <desktop/dadazava-ebm.xml)"
root="$(deb_root pixbuf)/usr"
"$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)" "$(deb_root pixbuf)$loaders/libpixbufloader-ebm.so" \
  >"$work/loaders.cache" 2>"$work/query.txt" || fail "gdk-pixbuf-query-loaders cannot load the unpacked loader"
grep -qx '"image/x-ebm" ""' "$work/loaders.cache" || fail "the unpacked loader does not register image/x-ebm"
"$root/bin/dadazava-thumbnailer" -s 128 samples/heart-24bit.ebm "$work/thumbnail.png" ||
  fail "the unpacked dadazava-thumbnailer makes no thumbnail"
file -b "$work/thumbnail.png" 2>/dev/null | grep -q '^PNG image data, 120 x 120' ||
  fail "the unpacked thumbnailer's thumbnail of a 24 x 24 emblem for 128 is not a 120 x 120 PNG"
"$root/bin/dadazava-view" --help >/dev/null || fail "the unpacked dadazava-view does not run"
same "the package's thumbnailer entry" "$(sha256sum <"$root/share/thumbnailers/ebm.thumbnailer")" \
  "$(sha256sum <desktop/ebm.thumbnailer)"
same "the package's desktop entry" "$(sha256sum <"$root/share/applications/dadazava-view.desktop")" \
  "$(sha256sum <desktop/dadazava-view.desktop)"

# ---- cmake --install: the same layout under any prefix -------------------
echo "== check-packages: cmake --install into a temporary prefix"
prefix="$work/prefix with space"
cmake --install build/dev --prefix "$prefix" >/dev/null || fail "cmake --install fails"
same "files installed under the prefix" "$(cd "$prefix" && find . -type f | line)" \
  "$(for component in $(awk '{print $1}' <<<"$packages"); do (cd "$(deb_root "$component")/usr" && find . -type f); done | line)"
convert_samples "$prefix/bin/spihost" "$work/png-prefix"
diff -r "$work/png-build" "$work/png-prefix" >/dev/null || fail "the installed spihost writes other PNGs than the build folder's"

# ---- the README states the same version -----------------------------------
readme_versions=$(grep -oE 'Dadazava-[0-9]+\.[0-9]+\.[0-9]+-windows\.zip|dadazava-[a-z-]+_[0-9]+\.[0-9]+\.[0-9]+_|[Vv]ersion [0-9]+\.[0-9]+\.[0-9]+' README.md |
  grep -oE '[0-9]+\.[0-9]+\.[0-9]+' | sort -u | paste -sd' ' || true)
same "versions named in README.md" "$readme_versions" "$version"

if [ "$failures" -ne 0 ]; then
  echo "check-packages: $failures failure(s)" >&2
  exit 1
fi
echo "check-packages: every package passes: $(for f in "$zip_file" $(awk '{print $3}' <<<"$packages"); do
  printf '%s (%s bytes) ' "$(basename "$f")" "$(stat -c %s "$f")"; done)"
