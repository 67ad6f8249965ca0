#!/bin/sh
# Makes the Wine prefix the PC-side tests clone: wineboot's first run, without the .NET (Mono) and
# HTML (Gecko) engines, which it would otherwise offer to download.
# Usage: make_wine_prefix.sh WINE_LOADER WINE_SERVER PREFIX DONE_FILE
set -eu
loader=$1 server=$2 prefix=$3 done=$4
rm -rf "$prefix" "$done"
export WINEPREFIX="$prefix" WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG="${WINEDEBUG:--all}"
# No display is needed to make it: wineboot without a window.
unset DISPLAY
"$loader" wineboot -i
# The registry is written when the server ends.
"$server" -w
# wineboot links the user's folders (Desktop, Documents...) to the home folder: a test's program
# must write inside its own clone, so they become folders of the prefix.
find "$prefix/drive_c/users" -mindepth 2 -maxdepth 2 -type l | while read -r link; do
  rm "$link" && mkdir "$link"
done
touch "$done"
