#!/usr/bin/env bash
# The program's main job on this machine: a windowless deep scan of the
# current user's profile into report.json.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$top/report.json"
echo "Scanning (deep scan of $HOME)..."
"$top/build/native/kestrelchecker" --cli "$out"
echo "Report written to $out"
