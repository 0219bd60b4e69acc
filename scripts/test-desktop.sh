#!/usr/bin/env bash
# The viewer check: desktop programs open emblems under Xvfb through the
# files the dev build made, nothing installed on the machine:
#   - GDK_PIXBUF_MODULE_FILE names a cache that gdk-pixbuf-query-loaders
#     writes for the system's loaders and the built one;
#   - XDG_DATA_DIRS starts with a folder holding the MIME database that
#     update-mime-database builds from desktop/dadazava-ebm.xml, and the
#     desktop entry desktop/dadazava-view.desktop with the mimeinfo.cache
#     that update-desktop-database writes for it; PATH starts with the build
#     folder, where the entry's dadazava-view is.
# Each viewer shows one sample; a screenshot of the screen is taken each
# second, and the emblem's pixels, as GetPicture gives them, are looked for
# in it at their own size:
#   eog       Eye of GNOME, given the file
#   gthumb    gThumb, given the file (it decides by the bytes it reads)
#   geeqie    Geeqie, given the file (it reads through a GdkPixbufLoader and
#             clears the pixbuf in its area-prepared handler)
#   geeqie-thumbnails  Geeqie, given the emblem's folder, with thumbnails
#             turned on in its configuration: a PNG of the same picture
#             beside the emblem, the emblem is found three times, in the
#             image pane and as each file's thumbnail (24 x 24 is below
#             Geeqie's thumbnail size, so they are drawn unscaled)
#   gio-open  `gio open FILE`, as a double-click: the desktop entry starts
#             dadazava-view, which starts the desktop's viewer
#   gio-open-kde, gio-open-lxde  the same with XDG_CURRENT_DESKTOP=KDE (Gwenview,
#             through the built Qt plug-in) and LXDE (GPicView)
#   gio-open-no-eog  the same on Xfce with Eye of GNOME's entry hidden
#             (gThumb, the first viewer installed)
#   thunar-open-with  Thunar in the emblem's folder: the emblem selected, its
#             menu, Open With, the fourth viewer there (gThumb, through the
#             package's entry for it; a double-click would open Eye of
#             GNOME), all from the keyboard
#   gwenview, through the Qt image plug-in (scripts/test-gwenview.sh)
#
#   scripts/test-desktop.sh [BUILD_DIR]     default build/desktop (the desktop preset; it and
#                                           build/dev are built if need be)
#
# Keeps the screenshots as BUILD_DIR/desktop/viewer/VIEWER.png. Exits 1
# when a viewer shows no emblem within 30 seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh desktop
. scripts/common.sh
build_preset "${1:-build/desktop}" desktop dev -- pixbufloader-ebm desktop_reference dadazava-view ebm_Qt5_plugin
loader="$build/desktop/loaders/libpixbufloader-ebm.so"
[ -f "$loader" ] || { echo "no loader in $build/desktop/loaders/" >&2; exit 2; }
[ -x "$build/dadazava-view" ] || { echo "no dadazava-view in $build" >&2; exit 2; }

out="$build/desktop/viewer"
rm -rf "$out"
mkdir -p "$out/data/applications"
query=$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)
moduledir=$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)
"$query" "$moduledir"/*.so "$loader" >"$out/loaders.cache" 2>"$out/query-loaders.log"
scratch_session "$out"
# The package's Open With entries of the viewers installed here alone, so
# that Thunar's Open With menu is the same on every machine.
cp desktop/dadazava-view.desktop "$out/data/applications/"
for viewer in eog geeqie gpicview gthumb gwenview; do
  cp "$build/desktop/applications/dadazava-view.$viewer.desktop" "$out/data/applications/"
done
update-desktop-database "$out/data/applications"

export GDK_PIXBUF_MODULE_FILE="$out/loaders.cache"
export PATH="$build:$PATH" GSETTINGS_BACKEND=memory
unset XDG_CURRENT_DESKTOP XDG_CONFIG_DIRS
# The user opens PNG pictures in Eye of GNOME: with no desktop named,
# dadazava-view takes it; KDE and LXDE get their own viewer all the same.
mkdir -p "$XDG_CONFIG_HOME"
printf '[Default Applications]\nimage/png=org.gnome.eog.desktop\n' >"$XDG_CONFIG_HOME/mimeapps.list"

xvfb_pid=
group=
stop_group() {  # the viewer's process group: the bus, the viewer, what it started
  if [ -n "$group" ]; then
    kill -- "-$group" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 -- "-$group" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 -- "-$group" 2>/dev/null || true
    group=
  fi
}
cleanup() {
  stop_group
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

start_xvfb "$out" || exit 1

screenshot() {  # screenshot PNG
  xwd -root -silent >"$out/screen.xwd"
  /usr/bin/python3 desktop/tests/xwd_to_png.py "$out/screen.xwd" "$1"
  rm -f "$out/screen.xwd"
}

failures=0
# view NAME SAMPLE VIEWER COMMAND...: COMMAND (with the sample's path last)
# in a session bus of its own and a process group of its own; passes when a
# screenshot within 30 seconds holds the emblem pixel for pixel (at $places
# places or more, default 1) and the program VIEWER (a pattern) is among
# those that came up in the group.
view() {
  local name=$1 sample=$2 viewer=$3 places=${places:-1}
  shift 3
  local emblem="$out/files/$name/$(basename "$sample")"  # alone in its folder, which gThumb lists
  mkdir -p "$(dirname "$emblem")"
  cp "$sample" "$emblem"
  "$build/desktop/desktop_reference" dump "$emblem" >"$out/$name.json"
  # The screen is empty before: no window of the last viewer is left.
  screenshot "$out/$name-before.png"
  if /usr/bin/python3 desktop/tests/find_in_screenshot.py "$out/$name-before.png" "$out/$name.json" >/dev/null; then
    echo "!! $name: the emblem is on the screen before the viewer starts" >&2
    failures=$((failures + 1))
    return
  fi
  rm -f "$out/$name-before.png"
  setsid dbus-run-session -- "$@" "$emblem" >"$out/$name.log" 2>&1 &
  group=$!
  echo "== desktop: $name opens $(basename "$sample") on $DISPLAY"
  local found=1
  for _ in $(seq 30); do
    sleep 1
    screenshot "$out/$name.png"
    if /usr/bin/python3 desktop/tests/find_in_screenshot.py "$out/$name.png" "$out/$name.json" "$places" \
        >"$out/$name-found.txt"; then
      found=0
      break
    fi
  done
  local programs
  programs=$(ps -o comm= -g "$group" 2>/dev/null | grep -vx -e dbus-run-sessio -e dbus-run-session -e dbus-daemon \
    -e sh -e sleep | sort -u | paste -sd' ' || true)
  stop_group
  cat "$out/$name-found.txt"
  if [ "$found" -ne 0 ]; then
    echo "!! $name showed no emblem; its output:" >&2
    cat "$out/$name.log" >&2
    failures=$((failures + 1))
    return
  fi
  if ! grep -qwE "$viewer" <<<"$programs"; then
    echo "!! $name: the emblem is shown, but $viewer is not among the programs that came up: $programs" >&2
    failures=$((failures + 1))
    return
  fi
  echo "desktop: $name shows the emblem in $(grep -owE "$viewer" <<<"$programs" | paste -sd' '): $out/$name.png"
}

view eog samples/shield-8bit.ebm eog eog --new-instance
view gthumb samples/heart-24bit.ebm gthumb gthumb
# Geeqie clears the pixbuf when the loader hands it over, and draws what
# the loader writes after that.
view geeqie samples/shield-8bit.ebm geeqie geeqie
# Geeqie's file list with thumbnails, as a user who turned them on sees it,
# in a configuration and a cache of its own. Geeqie makes them itself,
# through the loader (the cache is empty, and stays so: a picture smaller
# than the thumbnail size gets no cached thumbnail). With no filter
# section in the file every thumbnail stays Geeqie's placeholder; with an
# empty one Geeqie lists the types gdk-pixbuf reads, as in a configuration
# it wrote itself.
thumbnails="$out/files/geeqie-thumbnails"
mkdir -p "$thumbnails" "$out/geeqie-thumbnails/geeqie"
"$build/desktop/desktop_reference" dump samples/shield-8bit.ebm >"$out/geeqie-thumbnails/shield-8bit.json"
/usr/bin/python3 desktop/tests/find_in_screenshot.py --write-png "$out/geeqie-thumbnails/shield-8bit.json" \
  "$thumbnails/shield-8bit.png"
cat >"$out/geeqie-thumbnails/geeqie/geeqierc.xml" <<'EOF'
<gq>
    <global>
        <filter>
        </filter>
    </global>
    <layout id = "lw1" show_thumbnails = "true" >
    </layout>
</gq>
EOF
places=3 view geeqie-thumbnails samples/shield-8bit.ebm geeqie env XDG_CONFIG_HOME="$out/geeqie-thumbnails" \
  XDG_CACHE_HOME="$out/geeqie-thumbnails/cache" sh -c 'exec geeqie "$(dirname "$1")"' sh
# A double-click: gio open returns once dadazava-view has started the
# viewer, so the session is kept open for it.
view gio-open samples/star-rle8.ebm eog sh -c 'gio open "$1" && exec sleep 60' sh
# The same on other desktops, which dadazava-view gives their own viewer:
# KDE's Gwenview (through the built Qt plug-in) and LXDE's GPicView, both
# with Eye of GNOME installed and the user's viewer for PNG pictures.
view gio-open-kde samples/shield-8bit.ebm gwenview env XDG_CURRENT_DESKTOP=KDE QT_QPA_PLATFORM=xcb \
  QT_PLUGIN_PATH="$build/desktop/qt/qt5/plugins" sh -c 'gio open "$1" && exec sleep 60' sh
view gio-open-lxde samples/heart-24bit.ebm gpicview env XDG_CURRENT_DESKTOP=LXDE \
  sh -c 'gio open "$1" && exec sleep 60' sh

# A desktop without Eye of GNOME (Xfce, whose own viewer refuses emblems,
# the user's viewer for PNG pictures being Eye of GNOME): its entry is
# hidden as a user removes one (Hidden=true in the user's applications
# folder), and dadazava-view takes the first viewer installed, gThumb.
no_eog="$out/no-eog/data"
mkdir -p "$no_eog/applications"
printf '[Desktop Entry]\nType=Application\nName=Eye of GNOME\nHidden=true\n' \
  >"$no_eog/applications/org.gnome.eog.desktop"
view gio-open-no-eog samples/moon-1bit.ebm gthumb env XDG_CURRENT_DESKTOP=XFCE XDG_DATA_HOME="$no_eog" \
  XDG_DATA_DIRS="$out/data:/usr/share" sh -c 'gio open "$1" && exec sleep 60' sh

# Open With in a file manager: Thunar lists the viewers of the package's
# entries under Open With by name (Eye of GNOME, Geeqie, GPicView, gThumb,
# Gwenview); choosing gThumb opens the emblem there.
view thunar-open-with samples/star-rle8.ebm gthumb sh -c '
  thunar "$(dirname "$1")" &
  for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --class Thunar 2>/dev/null | head -1)
    [ -n "$window" ] && break
    sleep 0.1
  done
  xdotool windowfocus --sync "$window"
  sleep 0.5
  xdotool key --window "$window" ctrl+a && sleep 0.3 && xdotool key --window "$window" shift+F10 &&
    sleep 1 && xdotool key Down Down Right && sleep 0.5 && xdotool key Down Down Down && sleep 0.3 &&
    xdotool key Return
  exec sleep 60' sh

# Gwenview (KDE), through the Qt image plug-in, in a session of its own.
scripts/test-gwenview.sh "$build" || failures=$((failures + 1))

if [ "$failures" -ne 0 ]; then
  echo "desktop: $failures viewer(s) showed no emblem" >&2
  exit 1
fi
echo "desktop: every viewer shows its emblem pixel for pixel"
