#!/usr/bin/env bash
# Makes a fresh Wine prefix and a Japanese locale for the host-check:
#   wine-prefix.sh PREFIX_DIR LOCALE_DIR ARCH     (ARCH: win32 or win64)
# Any Wine server still running on the old prefix is stopped first.
set -euo pipefail
prefix=$1
locale_dir=$2
arch=$3

export WINEDEBUG=-all
# No Mono or Gecko: nothing the host-check needs, and nothing to download.
export WINEDLLOVERRIDES="mscoree,mshtml="

if [ -d "$prefix" ]; then
  WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
  rm -rf "$prefix"
fi
mkdir -p "$(dirname "$prefix")"
WINEPREFIX="$prefix" WINEARCH="$arch" wineboot -i >/dev/null 2>&1
WINEPREFIX="$prefix" wineserver -w

# With LOCPATH pointing here and LC_ALL=ja_JP.UTF-8, Wine's ANSI code page
# is 932 (Shift_JIS), without touching the system's locales.
if [ ! -f "$locale_dir/ja_JP.UTF-8/LC_CTYPE" ]; then
  mkdir -p "$locale_dir"
  localedef -i ja_JP -f UTF-8 "$locale_dir/ja_JP.UTF-8"
fi
echo "wine prefix ${prefix} (${arch}) ready"
