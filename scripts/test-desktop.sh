#!/usr/bin/env bash
# The viewer check: Eye of GNOME (eog), Debian's GTK image viewer, opens an
# emblem under Xvfb with the loader the dev build made, nothing installed:
# GDK_PIXBUF_MODULE_FILE names a cache that gdk-pixbuf-query-loaders writes
# for the system's loaders and the built one, XDG_DATA_HOME a MIME database
# that update-mime-database builds from desktop/dadazava-ebm.xml. Then a
# screenshot of the screen is taken, and the emblem's pixels, as GetPicture
# gives them, are looked for in it at their own size.
#
#   scripts/test-desktop.sh [BUILD_DIR]     default build/dev (built if need be)
#
# Keeps the screenshot as BUILD_DIR/desktop/viewer/screenshot.png. Exits 1
# when the viewer shows no emblem within 30 seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh desktop
build=${1:-build/dev}
if [ "$build" = build/dev ]; then
  cmake --preset dev >/dev/null
  cmake --build --preset dev --target pixbufloader-ebm desktop_reference
fi
loader="$(pwd)/$build/desktop/loaders/libpixbufloader-ebm.so"
[ -f "$loader" ] || { echo "no loader in $build/desktop/loaders/" >&2; exit 2; }

out="$(pwd)/$build/desktop/viewer"
rm -rf "$out"
mkdir -p "$out/data/mime/packages" "$out/home" "$out/run"
chmod 700 "$out/run"
query=$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)
moduledir=$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)
"$query" "$moduledir"/*.so "$loader" >"$out/loaders.cache" 2>"$out/query-loaders.log"
cp desktop/dadazava-ebm.xml "$out/data/mime/packages/"
update-mime-database "$out/data/mime" >/dev/null 2>&1

emblem="$out/shield-8bit.ebm"
cp samples/shield-8bit.ebm "$emblem"
"$build/desktop/desktop_reference" dump "$emblem" >"$out/reference.json"

export GDK_PIXBUF_MODULE_FILE="$out/loaders.cache"
export XDG_DATA_HOME="$out/data" XDG_DATA_DIRS="$out/data:/usr/share"
export HOME="$out/home" XDG_RUNTIME_DIR="$out/run" XDG_CONFIG_HOME="$out/home/.config"
export XDG_CACHE_HOME="$out/home/.cache" GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1

xvfb_pid=
eog_pid=
cleanup() {
  if [ -n "$eog_pid" ]; then  # eog, then dbus-run-session, which ends its bus
    for child in $(ps -o pid= --ppid "$eog_pid" 2>/dev/null); do
      kill "$child" 2>/dev/null || true
    done
    kill "$eog_pid" 2>/dev/null || true
  fi
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number.
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$out/display" >"$out/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do
  [ -s "$out/display" ] && break
  sleep 0.1
done
[ -s "$out/display" ] || { echo "Xvfb did not start:" >&2; cat "$out/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(tr -d '\n' <"$out/display")"

dbus-run-session -- eog --new-instance "$emblem" >"$out/eog.log" 2>&1 &
eog_pid=$!
echo "== desktop: eog opens $(basename "$emblem") on $DISPLAY"
status=1
for _ in $(seq 30); do
  sleep 1
  xwd -root -silent >"$out/screenshot.xwd"
  /usr/bin/python3 desktop/tests/xwd_to_png.py "$out/screenshot.xwd" "$out/screenshot.png"
  if /usr/bin/python3 desktop/tests/find_in_screenshot.py "$out/screenshot.png" "$out/reference.json" \
      >"$out/found.txt"; then
    status=0
    break
  fi
done
rm -f "$out/screenshot.xwd"
cat "$out/found.txt"
if [ "$status" -ne 0 ]; then
  echo "!! eog showed no emblem; its output:" >&2
  cat "$out/eog.log" >&2
  exit 1
fi
echo "desktop: the viewer shows the emblem: $out/screenshot.png"
