#!/usr/bin/env bash
# Runs a Windows program of the build under Wine in the build's prefix and
# returns its exit code.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
prefix="$("$top/scripts/wine-prefix.sh")"
export WINEPREFIX="$prefix" WINEDEBUG=-all
if [ -z "${KESTREL_WINE_DISPLAY:-}" ]; then unset DISPLAY; else export DISPLAY="$KESTREL_WINE_DISPLAY"; fi
exec wine "$@"
