#!/usr/bin/env bash
# Creates (once) the Wine prefix the Windows build is tested in and prints
# its path. The prefix lives in the build tree and is sandboxed: the profile
# folders that Wine links to the Linux home (Desktop, Documents, Downloads,
# ...) become real, empty folders, so a scan under Wine never walks the home
# of whoever runs the tests.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
prefix="${KESTREL_WINE_PREFIX:-$top/build/wine}"
export WINEPREFIX="$prefix" WINEDEBUG=-all
unset DISPLAY
if [ ! -f "$prefix/.kestrel-ready" ]; then
  mkdir -p "$prefix"
  # No Mono or Gecko installers: nothing here needs .NET or an HTML engine.
  WINEDLLOVERRIDES="mscoree=;mshtml=" wineboot -i >/dev/null 2>&1 || true
  wineserver -w || true
  for user_dir in "$prefix"/drive_c/users/*; do
    [ -d "$user_dir" ] || continue
    for entry in "$user_dir"/*; do
      if [ -L "$entry" ]; then
        rm -f "$entry"
        mkdir -p "$entry"
      fi
    done
  done
  touch "$prefix/.kestrel-ready"
fi
echo "$prefix"
