#!/usr/bin/env bash
# Checks the two packages that scripts/package.sh wrote into dist/:
#   the zip: its exact list of files, SHA256SUMS, the modules inside being
#     the ones the Windows host-check passed, the readmes as Notepad needs them
#     (UTF-8 with a byte-order mark, CRLF), the licence;
#   the Debian package: dpkg-deb --info and --contents, then the package
#     unpacked into a temporary folder (not installed): the unpacked spihost
#     converts the samples with the unpacked module, and man -l renders its page;
#     the desktop files: gdk-pixbuf-query-loaders loads the unpacked loader,
#     the unpacked thumbnailer makes a thumbnail, postinst triggers the loaders' folder;
#   cmake --install into a temporary prefix: the same files as the package;
#   one version: the project's, in both package names, the version blocks of
#     both modules, `spihost --version`, the package's Version and the README.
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
deb_name=dadazava-spihost
deb_file="dist/${deb_name}_${version}_${arch}.deb"
echo "== check-packages: version $version ($short in the version blocks)"

# The package names carry the version: exactly these two packages are there.
same "packages in dist/" "$(cd dist && ls Dadazava-*-windows.zip dadazava-spihost_*.deb 2>/dev/null | line)" \
  "$(printf '%s\n' "$(basename "$zip_file")" "$(basename "$deb_file")" | line)"
[ -f "$zip_file" ] && [ -f "$deb_file" ] || { echo "no packages to check" >&2; exit 1; }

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

# ---- the Debian package ---------------------------------------------------
echo "== check-packages: $deb_file"
dpkg-deb --info "$deb_file" >"$work/info.txt" || fail "dpkg-deb --info fails"
field() { dpkg-deb --field "$deb_file" "$1"; }
same "Package" "$(field Package)" "$deb_name"
same "Version" "$(field Version)" "$version"
same "Architecture" "$(field Architecture)" "$arch"
depends=$(field Depends)
for lib in libc6 libpng16-16 zlib1g libstdc++6 libgdk-pixbuf-2.0-0 libglib2.0-0; do
  case ", $depends," in
    *", $lib "*|*", $lib,"*) ;;
    *) fail "Depends does not name $lib: $depends" ;;
  esac
done
[ -n "$(field Description)" ] || fail "no Description"
same "Recommends" "$(field Recommends)" "shared-mime-info"
# The desktop files: the loader in gdk-pixbuf's folder of loaders, whose
# cache gdk-pixbuf's own trigger rewrites; postinst triggers it once more.
loaders=$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)
dpkg-deb -e "$deb_file" "$work/control"
same "control files" "$(cd "$work/control" && ls | line)" "$(printf '%s\n' control md5sums postinst postrm | line)"
[ -x "$work/control/postinst" ] || fail "postinst is not executable"
sh -n "$work/control/postinst" || fail "postinst is not valid sh"
grep -qx "    dpkg-trigger --no-await $loaders" "$work/control/postinst" ||
  fail "postinst does not trigger $loaders"

# Exactly these files, with these modes and owners.
dpkg-deb --contents "$deb_file" >"$work/contents.txt" || fail "dpkg-deb --contents fails"
same "files in the package (mode owner path)" \
  "$(awk '$1 !~ /^d/ { print $1, $2, $6 }' "$work/contents.txt" | line)" \
  "$(printf '%s\n' \
      "-rwxr-xr-x root/root ./usr/bin/spihost" \
      "-rw-r--r-- root/root ./usr/lib/dadazava/Dadazava.spi" \
      "-rw-r--r-- root/root ./usr/share/doc/$deb_name/copyright" \
      "-rw-r--r-- root/root ./usr/share/man/man1/spihost.1.gz" \
      "-rwxr-xr-x root/root ./usr/bin/dadazava-thumbnailer" \
      "-rw-r--r-- root/root .$loaders/libpixbufloader-ebm.so" \
      "-rw-r--r-- root/root ./usr/share/mime/packages/dadazava-ebm.xml" \
      "-rw-r--r-- root/root ./usr/share/thumbnailers/ebm.thumbnailer" | line)"

# Unpacked, not installed: spihost finds the module at its place below the
# same prefix and converts every sample as the build folder's spihost does.
dpkg-deb -x "$deb_file" "$work/deb"
root="$work/deb/usr"
same "the package's copyright against LICENSE" "$(sha256sum <"$root/share/doc/$deb_name/copyright")" "$(sha256sum <LICENSE)"
file -b "$root/bin/spihost" | grep -q ', stripped' || fail "spihost in the package is not stripped"
file -b "$root/lib/dadazava/Dadazava.spi" | grep -q ', stripped' || fail "Dadazava.spi in the package is not stripped"
same "spihost --version" "$("$root/bin/spihost" --version)" "spihost $version"
samples=(samples/*.ebm)
convert_samples() {  # convert_samples SPIHOST OUT_DIR
  "$1" convert -q "${samples[@]}" -o "$2/" || fail "$1 could not convert the samples"
}
convert_samples build/dev/spihost "$work/png-build"
convert_samples "$root/bin/spihost" "$work/png-deb"
same "PNGs from the unpacked spihost" "$(cd "$work/png-deb" 2>/dev/null && ls | line)" \
  "$(for s in "${samples[@]}"; do basename "${s%.ebm}.png"; done | line)"
diff -r "$work/png-build" "$work/png-deb" >/dev/null || fail "the unpacked spihost writes other PNGs than the build folder's"
"$root/bin/spihost" plugin >"$work/plugin.txt" || fail "the unpacked spihost cannot load its module"
grep -q '00IN' "$work/plugin.txt" || fail "the unpacked spihost's module is not the import filter"

# The unpacked loader: gdk-pixbuf-query-loaders lists it, the unpacked
# thumbnailer makes a thumbnail, the package's files are the repository's.
for binary in "$root/bin/dadazava-thumbnailer" "$work/deb$loaders/libpixbufloader-ebm.so"; do
  file -b "$binary" | grep -q ', stripped' || fail "$binary in the package is not stripped"
done
"$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)" "$work/deb$loaders/libpixbufloader-ebm.so" \
  >"$work/loaders.cache" 2>"$work/query.txt" || fail "gdk-pixbuf-query-loaders cannot load the unpacked loader"
grep -qx '"image/x-ebm" ""' "$work/loaders.cache" || fail "the unpacked loader does not register image/x-ebm"
"$root/bin/dadazava-thumbnailer" -s 128 samples/heart-24bit.ebm "$work/thumbnail.png" ||
  fail "the unpacked dadazava-thumbnailer makes no thumbnail"
file -b "$work/thumbnail.png" 2>/dev/null | grep -q '^PNG image data, 128 x 128' ||
  fail "the unpacked thumbnailer's thumbnail is not a 128 x 128 PNG"
same "the package's MIME file" "$(sha256sum <"$root/share/mime/packages/dadazava-ebm.xml")" "$(sha256sum <desktop/dadazava-ebm.xml)"
same "the package's thumbnailer entry" "$(sha256sum <"$root/share/thumbnailers/ebm.thumbnailer")" "$(sha256sum <desktop/ebm.thumbnailer)"

# The manual page renders without warnings and names every command.
man_out=$(MANWIDTH=80 man --warnings -l "$root/share/man/man1/spihost.1.gz" 2>"$work/man-warnings.txt") ||
  fail "man -l cannot render spihost.1.gz"
[ ! -s "$work/man-warnings.txt" ] || fail "man -l warns: $(cat "$work/man-warnings.txt")"
for word in NAME SYNOPSIS OPTIONS COMMANDS FILES "spihost $version" convert info plugin lib/dadazava/Dadazava.spi; do
  grep -qF -- "$word" <<<"$man_out" || fail "the manual page does not show $word"
done

# ---- cmake --install: the same layout under any prefix -------------------
echo "== check-packages: cmake --install into a temporary prefix"
prefix="$work/prefix with space"
cmake --install build/dev --prefix "$prefix" >/dev/null || fail "cmake --install fails"
same "files installed under the prefix" "$(cd "$prefix" && find . -type f | line)" \
  "$(cd "$work/deb/usr" && find . -type f | line)"
convert_samples "$prefix/bin/spihost" "$work/png-prefix"
diff -r "$work/png-build" "$work/png-prefix" >/dev/null || fail "the installed spihost writes other PNGs than the build folder's"

# ---- the README states the same version -----------------------------------
readme_versions=$(grep -oE 'Dadazava-[0-9]+\.[0-9]+\.[0-9]+-windows\.zip|dadazava-spihost_[0-9]+\.[0-9]+\.[0-9]+_|[Vv]ersion [0-9]+\.[0-9]+\.[0-9]+' README.md |
  grep -oE '[0-9]+\.[0-9]+\.[0-9]+' | sort -u | paste -sd' ' || true)
same "versions named in README.md" "$readme_versions" "$version"

if [ "$failures" -ne 0 ]; then
  echo "check-packages: $failures failure(s)" >&2
  exit 1
fi
echo "check-packages: both packages pass ($(stat -c %s "$zip_file") and $(stat -c %s "$deb_file") bytes)"
