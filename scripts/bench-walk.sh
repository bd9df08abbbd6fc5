#!/usr/bin/env bash
# The file walk's benchmark: generates a profile (KESTREL_BENCH_FILES files,
# default 100000, of which KESTREL_BENCH_JARS JARs, default 300, of 50 KiB to
# 5 MiB) and prints, in one run:
#   - the scan's wall time and files per second against `find` listing and
#     stat'ing the same tree (both with a warm cache), for the profile with
#     its JARs and for the same tree without them (the walk's own cost per
#     file); each also for the file walk alone, without the trace phases
#     that follow it (they walk some of the same folders again);
#   - archive megabytes inflated per second by the reader against `unzip -p`
#     of the same JARs.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
exe="$top/build/native/kestrelchecker"
helper="$top/build/native/bench/kestrel_walk_bench"
for f in "$exe" "$helper"; do
  [ -x "$f" ] || { echo "bench-walk: $f is missing; run make native first" >&2; exit 1; }
done
files="${KESTREL_BENCH_FILES:-100000}"
jars="${KESTREL_BENCH_JARS:-300}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

"$helper" generate "$work/home" "$files" "$jars" > "$work/jars.txt"
roots=("$work/home/AppData/Roaming/.minecraft" "$work/home/Downloads" "$work/home/Desktop" "$work/home/Documents")

# One scan and one find, each after a warm-up run; prints "scan_s files find_s found".
measure() {
  HOME="$work/home" "$exe" --cli "$work/out.json" >/dev/null 2>&1
  find "${roots[@]}" -type f -printf '%s\n' >/dev/null
  local t0 t1 t2 checked found
  t0=$(now)
  HOME="$work/home" "$exe" --cli "$work/out.json" >/dev/null 2>&1
  t1=$(now)
  found=$(find "${roots[@]}" -type f -printf '%s\n' | wc -l)
  t2=$(now)
  checked=$(sed -n 's/.*"files_checked": \([0-9]*\).*/\1/p' "$work/out.json" | head -1)
  echo "$(awk -v a="$t0" -v b="$t1" 'BEGIN{print b-a}') $checked $(awk -v a="$t1" -v b="$t2" 'BEGIN{print b-a}') $found"
}

report() {
  local label="$1" scan_s="$2" checked="$3" find_s="$4" found="$5"
  printf '%-22s scan %7.2f s, %6d files, %8.0f files/s | find %6.2f s, %6d files, %8.0f files/s | scan/find time %sx\n' \
    "$label" "$scan_s" "$checked" "$(awk -v n="$checked" -v s="$scan_s" 'BEGIN{print n/s}')" \
    "$find_s" "$found" "$(awk -v n="$found" -v s="$find_s" 'BEGIN{print n/s}')" "$(ratio "$scan_s" "$find_s")"
}

echo "machine: $(nproc) hardware threads; the walk uses $( [ "$(nproc)" -ge 3 ] && echo $(( $(nproc) / 2 > 3 ? 3 : $(nproc) / 2 )) || echo 1) worker(s)"
read -r s c f n < <(measure)
report "with $jars JARs" "$s" "$c" "$f" "$n"
read -r wc ws < <("$helper" walk "$work/home")
report "  the walk alone" "$ws" "$wc" "$f" "$n"

# The archive reader against unzip -p over the same JARs (warm cache).
mapfile -t jar_list < "$work/jars.txt"
"$helper" inflate "${jar_list[@]}" >/dev/null
read -r inflated reader_s < <("$helper" inflate "${jar_list[@]}")
t0=$(now)
for j in "${jar_list[@]}"; do unzip -p "$j"; done | wc -c > "$work/unzip-bytes"
t1=$(now)
unzip_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN{print b-a}')
mb=$(awk -v b="$inflated" 'BEGIN{print b/1048576}')
printf 'inflate: %.0f MB from %d JARs | reader %.2f s, %.0f MB/s | unzip -p %.2f s, %.0f MB/s (%s bytes) | reader/unzip speed %sx\n' \
  "$mb" "${#jar_list[@]}" "$reader_s" "$(awk -v m="$mb" -v s="$reader_s" 'BEGIN{print m/s}')" "$unzip_s" \
  "$(awk -v m="$mb" -v s="$unzip_s" 'BEGIN{print m/s}')" "$(cat "$work/unzip-bytes")" "$(ratio "$unzip_s" "$reader_s")"

# The same tree without its JARs: the walk's own cost per file.
while read -r j; do rm -f "$j"; done < "$work/jars.txt"
read -r s c f n < <(measure)
report "without JARs" "$s" "$c" "$f" "$n"
read -r wc ws < <("$helper" walk "$work/home")
report "  the walk alone" "$ws" "$wc" "$f" "$n"
