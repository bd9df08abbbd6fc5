#!/usr/bin/env bash
# Checks that the signature catalogue generator (cmake/generate_signatures.cmake)
# refuses malformed catalogues with the file's line number and a reason, writes
# nothing then, and keeps the texts of a valid one byte for byte.
set -uo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
generator="$top/cmake/generate_signatures.cmake"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

ok_entry=$'entry 1\nname: A\nlevel: high\ndescription: d\n'

# name ~ catalogue (printf format) ~ expected message
cases=(
  "bad level~entry 1\nname: A\nlevel: severe\ndescription: d\n~:3: level must be critical, high, medium or low"
  "field twice~entry 1\nname: A\nname: B\nlevel: high\ndescription: d\n~:3: name given twice in entry 1"
  "numbering~${ok_entry//$'\n'/\\n}entry 3\nname: B\nlevel: high\ndescription: d\n~:5: entry 3 stands at position 2"
  "missing description~entry 1\nname: A\nlevel: high\n~:1: entry 1 has no description"
  "missing name at the end of an earlier entry~entry 1\nlevel: high\ndescription: d\nentry 2\n~:1: entry 1 has no name"
  "unknown field~entry 1\nname: A\nlevel: high\ndescription: d\nkeyword: x\n~:5: unknown field \"keyword\""
  "empty item~entry 1\nname: A\nlevel: high\ndescription: d\njar_markers: a | | b\n~:5: empty item in jar_markers"
  "too many items~entry 1\nname: A\nlevel: high\ndescription: d\nmod_ids: a|b|c|d|e|f|g\n~:5: mod_ids holds 7 items"
  "empty value~entry 1\nname:\nlevel: high\ndescription: d\n~:2: name is empty"
  "bad ban length~entry 1\nname: A\nlevel: high\nban_days: 7d\ndescription: d\n~:4: ban_days must be a whole number"
  "tab~entry 1\nname:\tA\nlevel: high\ndescription: d\n~:2: control character"
  "field before entry~name: A\n~:1: field name before the first \"entry\" line"
  "not a record line~entry 1\nname A\n~:2: expected \"entry N\" or \"field: value\""
  "no entry~# only a comment\n~:1: the catalogue holds no entry"
)

for c in "${cases[@]}"; do
  IFS='~' read -r name catalogue expected <<<"$c"
  printf "$catalogue" > "$work/in.txt"
  rm -f "$work/out.inc"
  if output="$(cmake -DINPUT="$work/in.txt" -DOUTPUT="$work/out.inc" -P "$generator" 2>&1)"; then
    fail "$name: accepted"
    continue
  fi
  output="$(echo "$output" | tr -s ' \n' ' ')"
  [[ "$output" == *"in.txt$expected"* ]] || fail "$name: expected '$expected' in: $output"
  [ ! -e "$work/out.inc" ] || fail "$name: wrote $work/out.inc"
done

# A valid catalogue: comments, blank lines, CRLF line ends and the characters
# CMake treats specially come through unchanged.
printf '# comment\r\n\r\nentry 1\r\nname: A;b [c] \\x "q"??=\r\nlevel: low\r\nban_days: 3\r\ndescription: Чит\r\nkeywords: a;b | [x] | c\\d\r\n' \
  > "$work/in.txt"
if cmake -DINPUT="$work/in.txt" -DOUTPUT="$work/out.inc" -P "$generator" >/dev/null 2>&1; then
  grep -qF '{"A;b [c] \\x \"q\"\?\?=", ThreatLevel::low, true, 3, {{0, 0}, {0, 0}, {0, 3}, {3, 0}, {3, 0}}, "Чит"},' \
    "$work/out.inc" || fail "valid catalogue: unexpected entry in $(cat "$work/out.inc")"
  grep -qF '"a;b",' "$work/out.inc" && grep -qF '"[x]",' "$work/out.inc" && grep -qF '"c\\d",' "$work/out.inc" ||
    fail "valid catalogue: unexpected list items in $(cat "$work/out.inc")"
else
  fail "valid catalogue refused"
fi

# The real catalogue goes through.
cmake -DINPUT="$top/src/detect/signatures.txt" -DOUTPUT="$work/real.inc" -P "$generator" >/dev/null 2>&1 ||
  fail "src/detect/signatures.txt refused"

if [ "$failures" -gt 0 ]; then
  echo "$failures generator case(s) failed"
  exit 1
fi
echo "generator: ${#cases[@]} malformed catalogues refused, valid ones accepted"
