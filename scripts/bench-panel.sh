#!/usr/bin/env bash
# Load figures of the panel on loopback, measured with wrk (2 threads, 32
# connections): requests per second and the 99th percentile latency of
#   GET  /api/scans         with 200 stored reports of 800 findings each
#   POST /api/scans/submit  with 800 findings per report, each under a key
#                           of its own turn (five reports per key at most),
#                           sent deflated as the checker sends it
#                           (Content-Encoding: deflate) and plain as older
#                           checkers send it
# for each of the panel's databases: its embedded SQLite file, and a
# throw-away PostgreSQL server on a local socket (scripts/lib-postgres.sh).
# The panel runs natively (build/native) with a throw-away profile; nothing
# outside this machine's loopback is contacted. Not part of `make test`.
# First, kestrel_history_bench prints the time of the history's questions
# (a search by hardware id, a page, one report by id, the related reports,
# the counters) over an SQLite file holding 100 000 reports.
#
#   scripts/bench-panel.sh [seconds per run, default 5]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
exe="$top/build/native/kestrelchecker"
duration="${1:-5}"
[ -x "$exe" ] || { echo "build first: make native" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is missing: scripts/bootstrap.sh installs it" >&2; exit 1; }
# What the build left unwritten in the page cache goes to the disk first, so
# that the runs' waits for the disk are their own.
sync

# shellcheck source=lib-postgres.sh
source "$top/scripts/lib-postgres.sh"
work="$(mktemp -d)"
panel_pid=""
stop_panel() {
  if [ -n "$panel_pid" ]; then kill "$panel_pid" 2>/dev/null || true; wait "$panel_pid" 2>/dev/null || true; fi
  panel_pid=""
}
cleanup() {
  stop_panel
  pg_scratch_stop
  rm -rf "$work"
}
trap cleanup EXIT

token="bench-$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')"
auth="Authorization: Bearer $token"

# Starts the panel over the database (empty: SQLite in a fresh profile);
# sets port and base.
start_panel() {
  rm -rf "$work/home"
  mkdir -p "$work/home"
  HOME="$work/home" KESTREL_PANEL_TOKEN="$token" KESTREL_DATABASE_URL="$1" DISPLAY= WAYLAND_DISPLAY= \
    "$exe" --web 0 >"$work/out" 2>"$work/err" &
  panel_pid=$!
  port=""
  for _ in $(seq 1 100); do
    port="$(grep -o '127\.0\.0\.1:[0-9]*' "$work/out" 2>/dev/null | head -1 | cut -d: -f2 || true)"
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "the panel did not start:" >&2; cat "$work/err" >&2; exit 1; }
  base="http://127.0.0.1:$port"
}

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

# Reports are admitted five per key, as a check needs: the keys the runs use
# are written into the panel's database directly, already consumed, in one
# transaction (the panel creates the schema at start). sql_into runs SQL
# from standard input against the database under test.
now="$(date -u +%Y-%m-%dT%H:%M:%SZ)"
later="$(date -u -d '+1 hour' +%Y-%m-%dT%H:%M:%SZ)"
nkeys=16000
for i in $(seq 1 "$nkeys"); do printf 'KC-BEN%05d\n' "$i"; done >"$work/keys.txt"
# The plain submission run takes its keys from the 41st to the 8000th, one
# report each; the deflated run the rest, five reports each.
sed -n '41,8000p' "$work/keys.txt" >"$work/submit-keys.txt"
sed -n '8001,$p' "$work/keys.txt" >"$work/deflated-keys.txt"
payload "@@KEY@@" 800 >"$work/submit.json"

# The deflated bodies, one per key, as the checker makes them (one zlib
# stream at zlib's default level), with their lengths.
python3 - "$work" "$((duration * 800 < 8000 ? duration * 800 : 8000))" <<'PY'
import sys, zlib
work, count = sys.argv[1], int(sys.argv[2])
template = open(work + "/submit.json", "rb").read()
keys = [line.strip() for line in open(work + "/deflated-keys.txt")][:count]
with open(work + "/deflated.bin", "wb") as bodies, open(work + "/deflated.len", "w") as lengths:
    for key in keys:
        body = zlib.compress(template.replace(b"@@KEY@@", key.encode()), 6)
        bodies.write(body)
        lengths.write("%d\n" % len(body))
PY

seed_keys() {
  {
    echo "BEGIN;"
    for i in $(seq 1 "$nkeys"); do
      printf "INSERT INTO access_keys (key_code, created_at, expires_at, used_at, consumed) VALUES ('KC-BEN%05d', '%s', '%s', '%s', 1);\n" "$i" "$now" "$later" "$now"
    done
    echo "COMMIT;"
  } | sql_into
}

seed_reports() {
  for k in $(seq 1 40); do
    sed "s/@@KEY@@/$(printf 'KC-BEN%05d' "$k")/" "$work/submit.json" >"$work/seed.json"
    for _ in 1 2 3 4 5; do
      curl -s -o /dev/null -H 'Expect:' -X POST --data-binary "@$work/seed.json" "$base/api/scans/submit"
    done
  done
}

cat >"$work/submit.lua" <<LUA
-- Each request is the checker's report of 800 findings under the next key;
-- the two wrk threads take alternate keys.
local f = assert(io.open("$work/submit.json", "rb"))
local template = f:read("*a")
f:close()
local at = string.find(template, "@@KEY@@", 1, true)
local head, tail = string.sub(template, 1, at - 1), string.sub(template, at + 7)
local keys = {}
for line in io.lines("$work/submit-keys.txt") do keys[#keys + 1] = line end
local threads = 0
function setup(thread)
  thread:set("offset", threads)
  threads = threads + 1
end
local n = 0
function request()
  local key = keys[(offset + n * 2) % #keys + 1]
  n = n + 1
  return wrk.format("POST", "/api/scans/submit", {["Content-Type"] = "application/json"}, head .. key .. tail)
end
LUA

cat >"$work/deflated.lua" <<LUA
-- The same report deflated, as the checker sends it: the requests are made
-- once, each key's used five times; the two wrk threads take alternate keys.
local f = assert(io.open("$work/deflated.bin", "rb"))
local all = f:read("*a")
f:close()
local requests = {}
local at = 1
for line in io.lines("$work/deflated.len") do
  local n = tonumber(line)
  requests[#requests + 1] = wrk.format("POST", "/api/scans/submit",
    {["Content-Type"] = "application/json", ["Content-Encoding"] = "deflate"}, string.sub(all, at, at + n - 1))
  at = at + n
end
local threads = 0
function setup(thread)
  thread:set("offset", threads)
  threads = threads + 1
end
local n = 0
function request()
  local r = requests[(offset + math.floor(n / 5) * 2) % #requests + 1]
  n = n + 1
  return r
end
LUA

# Prints "requests/s  p99" from a wrk --latency report.
figures() {
  local rps p99 errors
  rps="$(awk '/^Requests\/sec:/ {print $2}' "$1")"
  p99="$(awk '$1 == "99%" {print $2}' "$1")"
  errors="$(grep -E 'Non-2xx|Socket errors' "$1" | tr -s ' ' | tr '\n' ';' || true)"
  printf '%-40s %10s req/s   p99 %8s   %s\n' "$2" "$rps" "$p99" "$errors"
}

# bench_database LABEL DATABASE: one list run and one submission run.
bench_database() {
  local label="$1" database="$2"
  start_panel "$database"
  seed_keys
  echo "[$label] seeding 200 reports of 800 findings each (5 per key)..."
  seed_reports
  echo "[$label] wrk: 2 threads, 32 connections, ${duration} s per run, 127.0.0.1:$port"
  wrk -t2 -c32 -d"${duration}s" --latency -H "$auth" "$base/api/scans" >"$work/list.txt"
  figures "$work/list.txt" "[$label] GET /api/scans (200 reports)"
  wrk -t2 -c32 -d"${duration}s" --latency -s "$work/deflated.lua" "$base/api/scans/submit" >"$work/deflated.txt"
  figures "$work/deflated.txt" "[$label] POST /api/scans/submit (800 findings, deflated)"
  wrk -t2 -c32 -d"${duration}s" --latency -s "$work/submit.lua" "$base/api/scans/submit" >"$work/submit.txt"
  figures "$work/submit.txt" "[$label] POST /api/scans/submit (800 findings, plain)"
  printf '[%s] submission body: %s bytes plain, %s deflated; list body: %s bytes; reports stored: %s\n' "$label" \
    "$(wc -c <"$work/seed.json")" "$(head -1 "$work/deflated.len")" \
    "$(curl -s -H "$auth" "$base/api/scans" | wc -c)" "$(echo 'SELECT COUNT(*) FROM scan_logs;' | sql_into | tr -d ' ')"
  stop_panel
}

history_bench="$top/build/native/bench/kestrel_history_bench"
if [ -x "$history_bench" ]; then
  echo "[SQLite] the whole history, 100 000 reports:"
  "$history_bench" 100000
fi

sql_into() { sqlite3 -cmd '.timeout 10000' "$work/home/.kestrelchecker/kestrelchecker.db"; }
bench_database "SQLite" ""

pg_scratch_start
pg_scratch_create kestrel_bench
sql_into() { pg_scratch_psql kestrel_bench -t -A; }
bench_database "PostgreSQL" "$(pg_scratch_url kestrel_bench)"
printf 'targets (SQLite): list >= 10000 req/s, submission p99 <= 30 ms\n'
