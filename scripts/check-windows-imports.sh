#!/usr/bin/env bash
# Fails when a Windows executable imports a DLL that Windows does not ship.
#
#   scripts/check-windows-imports.sh [--allowed LIST] EXE...
#
# Reads each executable's import and delay-import tables with MinGW's
# objdump and compares every DLL name (without regard to case) with the
# allowed list (scripts/windows-system-dlls.txt). Wine carries builtin DLLs
# that Windows lacks (zlib1.dll among them), so a program that runs under
# Wine may still fail to start on Windows: this check is what catches it.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
allowed_file="$top/scripts/windows-system-dlls.txt"
if [ "${1:-}" = "--allowed" ]; then
  allowed_file="$2"
  shift 2
fi
if [ "$#" -eq 0 ]; then
  echo "usage: $0 [--allowed LIST] EXE..." >&2
  exit 2
fi
objdump=x86_64-w64-mingw32-objdump
command -v "$objdump" >/dev/null || { echo "$objdump not found (package binutils-mingw-w64-x86-64)" >&2; exit 2; }

mapfile -t allowed < <(sed -e 's/#.*//' "$allowed_file" | awk 'NF { print tolower($1) }')

status=0
for exe in "$@"; do
  if [ ! -f "$exe" ]; then
    echo "$exe: no such file" >&2
    status=1
    continue
  fi
  dump="$("$objdump" -p "$exe")" || { echo "$exe: not a PE file objdump can read" >&2; status=1; continue; }
  mapfile -t imports < <(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' | tr -d '\r' | sort -fu)
  if [ "${#imports[@]}" -eq 0 ]; then
    echo "$exe: no import table found" >&2
    status=1
    continue
  fi
  bad=()
  for dll in "${imports[@]}"; do
    lower="$(printf '%s' "$dll" | tr '[:upper:]' '[:lower:]')"
    ok=0
    for a in "${allowed[@]}"; do
      if [ "$a" = "$lower" ]; then ok=1; break; fi
    done
    [ "$ok" -eq 1 ] || bad+=("$dll")
  done
  if [ "${#bad[@]}" -gt 0 ]; then
    echo "$(basename "$exe") imports DLLs that Windows does not ship: ${bad[*]}" >&2
    status=1
  else
    echo "$(basename "$exe"): ${#imports[@]} imports, all system DLLs (${imports[*]})"
  fi
done
exit "$status"
