#!/usr/bin/env bash
# The Java phase's memory scan: runs kestrel_memory_bench and prints, for
# each pair BM_<Name>_Read / BM_<Name>_Scan, the time of merely reading the
# memory (the floor), the time of reading and scanning it, their ratio and
# the bytes per second scanned; then the marker search alone per kernel.
# Wall time (the reads of another process's memory are system time).
# Extra arguments go to the benchmark program.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bench="$top/build/native/bench/kestrel_memory_bench"
if [ ! -x "$bench" ]; then
  echo "bench-memory: $bench is missing; run make native first" >&2
  exit 1
fi
csv="$(mktemp)"
trap 'rm -f "$csv"' EXIT
"$bench" --benchmark_format=csv "$@" 2>/dev/null > "$csv" || true
awk -F, '
  function unit_ms(u) { return u == "ns" ? 1e-6 : u == "us" ? 1e-3 : u == "ms" ? 1 : 1000 }
  /^"?BM_/ {
    name = $1; gsub(/"/, "", name); sub(/\/.*/, "", name)
    if ($0 ~ /error_occurred|,true,/ && $3 == "") next
    ms = $3 * unit_ms($5); bps = $6
    if (name ~ /_Read$/) { k = name; sub(/_Read$/, "", k); read[k] = ms; order[++n] = k }
    else if (name ~ /_Scan$/) { k = name; sub(/_Scan$/, "", k); scan[k] = ms; rate[k] = bps }
    else if (name ~ /^BM_Scanner1G_/ && ms > 0) { kern[++m] = name; kms[m] = ms; kbps[m] = bps }
  }
  END {
    printf "%-16s %12s %12s %7s %14s\n", "memory", "read (ms)", "scan (ms)", "ratio", "scanned/s"
    for (i = 1; i <= n; i++) {
      k = order[i]
      if (!(k in scan) || read[k] <= 0 || scan[k] <= 0) { printf "%-16s %12s\n", substr(k, 4), "skipped"; continue }
      printf "%-16s %12.0f %12.0f %6.2fx %11.2f GB\n", substr(k, 4), read[k], scan[k], scan[k] / read[k], rate[k] / 1e9
    }
    print ""
    for (i = 1; i <= m; i++) printf "%-26s %8.0f ms %8.2f GB/s\n", substr(kern[i], 4), kms[i], kbps[i] / 1e9
  }' "$csv"
