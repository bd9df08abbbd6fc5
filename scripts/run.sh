#!/usr/bin/env bash
# The program's main job on this machine: the moderator's panel, natively,
# on port 8080 of every interface (KESTREL_PANEL_PORT to choose another).
# It prints its sign-in address and serves until Ctrl+C.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
exec "$top/build/native/kestrelchecker" --web "${KESTREL_PANEL_PORT:-8080}"
