#!/usr/bin/env bash
# Runs the benchmarks of the native build and prints, for every pair
# BM_<Name>_Fast / BM_<Name>_Reference, how many times faster the program's
# form is (CPU time; the median with --benchmark_repetitions=N). Extra
# arguments go to the benchmark program.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bench="$top/build/native/bench/kestrel_matcher_bench"
if [ ! -x "$bench" ]; then
  echo "bench: $bench is missing; run make native first" >&2
  exit 1
fi
csv="$(mktemp)"
trap 'rm -f "$csv"' EXIT
"$bench" --benchmark_format=csv "$@" 2>/dev/null > "$csv"
awk -F, '
  function unit_ns(u) { return u == "ns" ? 1 : u == "us" ? 1e3 : u == "ms" ? 1e6 : 1e9 }
  /^"?BM_/ {
    name = $1; gsub(/"/, "", name)
    # With --benchmark_repetitions: the median stands for the run.
    if (name ~ /_(mean|stddev|cv)$/) next
    sub(/_median$/, "", name)
    printf "%-26s %12.4g %s CPU\n", name, $4, $5
    ns = $4 * unit_ns($5)
    if (name ~ /_Fast$/) { sub(/_Fast$/, "", name); fast[name] = ns }
    else if (name ~ /_Reference$/) { sub(/_Reference$/, "", name); ref[name] = ns; order[++n] = name }
  }
  END {
    print ""
    for (i = 1; i <= n; i++) {
      k = order[i]
      if (k in fast && fast[k] > 0) printf "%-14s %8.1fx faster than the reference form\n", substr(k, 4), ref[k] / fast[k]
    }
  }' "$csv"
