#!/usr/bin/env bash
# The layering check (cmake/check_layering.cmake) passes the real tree and
# refuses, naming file and include, a tree with an include that points up
# the folder order, one that climbs out with "..", and a folder table with a
# cycle.
set -uo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0

check() {  # check <name> <expected: pass|fail> <source dir> [layers file] [expected text]
  local name="$1" expected="$2" dir="$3" layers="${4:-}" text="${5:-}"
  local args=(-DSOURCE_DIR="$dir")
  [ -n "$layers" ] && args+=(-DLAYERS="$layers")
  local out rc
  out="$(cmake "${args[@]}" -P "$top/cmake/check_layering.cmake" 2>&1)"
  rc=$?
  if { [ "$expected" = pass ] && [ $rc -ne 0 ]; } || { [ "$expected" = fail ] && [ $rc -eq 0 ]; }; then
    echo "FAIL: $name (exit $rc)"; echo "$out"; failed=1; return
  fi
  if [ -n "$text" ] && ! grep -qF -- "$text" <<<"$out"; then
    echo "FAIL: $name: the message does not name \"$text\""; echo "$out"; failed=1; return
  fi
  echo "ok: $name"
}

tree() {  # a copy of src/ to break
  local dir="$work/$1"
  mkdir -p "$dir"
  cp -r "$top/src/." "$dir"
  echo "$dir"
}

check "the real tree" pass "$top/src"

upward="$(tree upward)"
printf '#include "scan/engine.h"\n' >>"$upward/detect/rules.h"
check "detect including scan" fail "$upward" "" 'detect/rules.h: #include "scan/engine.h": detect may not use scan'

sideways="$(tree sideways)"
printf '#include "panel/panel.h"\n' >>"$sideways/client/submit.h"
check "client including panel" fail "$sideways" "" 'client/submit.h: #include "panel/panel.h"'

gui="$(tree gui)"
printf '#include "gui/gui.h"\n' >>"$gui/app/check.cpp"
check "app including the window" fail "$gui" "" 'app/check.cpp: #include "gui/gui.h"'

climb="$(tree climb)"
printf '#include "../app/settings.h"\n' >>"$climb/base/text.cpp"
check "an include that climbs out" fail "$climb" "" 'base/text.cpp: #include "../app/settings.h" climbs'

cycle="$work/cycle.cmake"
sed 's/^set(kestrel_uses_base platform)$/set(kestrel_uses_base platform scan)/' "$top/cmake/layers.cmake" >"$cycle"
check "a cycle in the folder table" fail "$top/src" "$cycle" "cycle"

exit $failed
