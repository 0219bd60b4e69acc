#!/usr/bin/env bash
# The KDE viewer check: Gwenview, KDE's image viewer, opens an emblem under
# Xvfb through the Qt image plugin the dev build made, nothing installed:
# QT_PLUGIN_PATH names the built plugin's folder, XDG_DATA_DIRS a MIME
# database that update-mime-database builds from desktop/dadazava-ebm.xml
# (so that image/x-ebm is known), and Gwenview runs with a scratch HOME and
# XDG folders on a session bus of its own (dbus-run-session). Then a
# screenshot of the screen is taken, and the emblem's pixels, as GetPicture
# gives them, are looked for in it at their own size.
#
#   scripts/test-gwenview.sh [BUILD_DIR]     default build/desktop (the desktop preset; it and
#                                            build/dev are built if need be)
#
# Keeps the screenshot as BUILD_DIR/desktop/gwenview/screenshot.png. Exits 1
# when the viewer shows no emblem within 40 seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh desktop
. scripts/common.sh
build_preset "${1:-build/desktop}" desktop dev -- ebm_Qt5_plugin desktop_reference
plugins="$build/desktop/qt/qt5/plugins"
[ -f "$plugins/imageformats/dadazava_ebm.so" ] || {
  echo "no Qt 5 plugin in $build/desktop/qt/qt5/plugins/imageformats/" >&2
  exit 2
}

out="$build/desktop/gwenview"
rm -rf "$out"
mkdir -p "$out"

emblem="$out/shield-8bit.ebm"
cp samples/shield-8bit.ebm "$emblem"
"$build/desktop/desktop_reference" dump "$emblem" >"$out/reference.json"

scratch_session "$out"
export QT_PLUGIN_PATH="$plugins" QT_QPA_PLATFORM=xcb KDE_DEBUG=0

xvfb_pid=
viewer_pid=
cleanup() {
  if [ -n "$viewer_pid" ]; then  # gwenview, then dbus-run-session, which ends its bus
    for child in $(ps -o pid= --ppid "$viewer_pid" 2>/dev/null); do
      kill "$child" 2>/dev/null || true
    done
    kill "$viewer_pid" 2>/dev/null || true
  fi
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

start_xvfb "$out" || exit 1

dbus-run-session -- gwenview "$emblem" >"$out/gwenview.log" 2>&1 &
viewer_pid=$!
echo "== desktop: gwenview opens $(basename "$emblem") on $DISPLAY"
status=1
for _ in $(seq 40); do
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
  echo "!! gwenview showed no emblem; its output:" >&2
  cat "$out/gwenview.log" >&2
  exit 1
fi
echo "desktop: gwenview shows the emblem: $out/screenshot.png"
