#!/usr/bin/env bash
# Load figures of the panel on loopback, measured with wrk: requests per
# second and the 99th percentile latency of
#   GET  /api/scans         with 200 stored reports of 800 findings each
#   POST /api/scans/submit  with 800 findings per report
# The panel runs natively (build/native) with a throw-away profile; nothing
# outside this machine's loopback is contacted. Not part of `make test`.
#
#   scripts/bench-panel.sh [seconds per run, default 5]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
exe="$top/build/native/kestrelchecker"
duration="${1:-5}"
[ -x "$exe" ] || { echo "build first: make native" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is missing: scripts/bootstrap.sh installs it" >&2; exit 1; }

work="$(mktemp -d)"
panel_pid=""
cleanup() {
  if [ -n "$panel_pid" ]; then kill "$panel_pid" 2>/dev/null || true; wait "$panel_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

token="bench-$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')"
HOME="$work" KESTREL_PANEL_TOKEN="$token" DISPLAY= WAYLAND_DISPLAY= "$exe" --web 0 >"$work/out" 2>"$work/err" &
panel_pid=$!
port=""
for _ in $(seq 1 100); do
  port="$(grep -o '127\.0\.0\.1:[0-9]*' "$work/out" 2>/dev/null | head -1 | cut -d: -f2 || true)"
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the panel did not start:" >&2; cat "$work/err" >&2; exit 1; }
base="http://127.0.0.1:$port"
auth="Authorization: Bearer $token"

# A submission as the checker sends it, with n findings.
payload() {
  local key="$1" n="$2" i
  printf '{"key":"%s","files_checked":48210,"deep_scan":true,"hostname":"DESKTOP-BENCH","device_ip":"192.168.1.23","hwid":"5f1c2a9e-0b7d-4c6e-9a31-2f8e7d6c5b4a","usernames":["Steve","Alex"],"threats_count":%d,"threats":[' "$key" "$n"
  for ((i = 0; i < n; i++)); do
    [ "$i" -gt 0 ] && printf ','
    printf '{"threat_name":"Wurst","level":"critical","path":"C:\\\\Users\\\\player\\\\AppData\\\\Roaming\\\\.minecraft\\\\mods\\\\cheat%d.jar","match_type":"Содержимое JAR","description":"Чит-клиент: найдены классы модулей","ban_days":30}' "$i"
  done
  printf ']}'
}

key="$(curl -s -X POST -H "$auth" "$base/api/keys/generate" | sed -n 's/.*"key":"\([^"]*\)".*/\1/p')"
curl -s -o /dev/null -X POST -d "{\"key\":\"$key\"}" "$base/api/keys/consume"
payload "$key" 800 >"$work/submit.json"
echo "Seeding 200 reports of 800 findings each..."
for _ in $(seq 1 200); do
  curl -s -o /dev/null -H 'Expect:' -X POST --data-binary "@$work/submit.json" "$base/api/scans/submit"
done

cat >"$work/submit.lua" <<LUA
local f = assert(io.open("$work/submit.json", "rb"))
wrk.method = "POST"
wrk.body = f:read("*a")
f:close()
wrk.headers["Content-Type"] = "application/json"
LUA

# Prints "requests/s  p99" from a wrk --latency report.
figures() {
  local rps p99 errors
  rps="$(awk '/^Requests\/sec:/ {print $2}' "$1")"
  p99="$(awk '$1 == "99%" {print $2}' "$1")"
  errors="$(grep -E 'Non-2xx|Socket errors' "$1" | tr -s ' ' | tr '\n' ';' || true)"
  printf '%-40s %10s req/s   p99 %8s   %s\n' "$2" "$rps" "$p99" "$errors"
}

echo "wrk: 2 threads, 8 connections, ${duration} s per run, 127.0.0.1:$port"
wrk -t2 -c8 -d"${duration}s" --latency -H "$auth" "$base/api/scans" >"$work/list.txt"
figures "$work/list.txt" "GET /api/scans (200 reports)"
wrk -t2 -c8 -d"${duration}s" --latency -s "$work/submit.lua" "$base/api/scans/submit" >"$work/submit.txt"
figures "$work/submit.txt" "POST /api/scans/submit (800 findings)"
printf 'submission body: %s bytes; list body: %s bytes\n' "$(wc -c <"$work/submit.json")" \
  "$(curl -s -H "$auth" "$base/api/scans" | wc -c)"
