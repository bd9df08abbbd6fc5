#!/usr/bin/env bash
# Runs every test suite against the builds in build/ and fails if any fails.
# Called by `make test` after both targets (and the sanitizer build) are built.
set -uo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"

failed=()
suite() {
  local name="$1"; shift
  echo
  echo "=== $name"
  local start=$SECONDS
  if "$@"; then
    echo "=== $name: passed ($((SECONDS - start)) s)"
  else
    echo "=== $name: FAILED ($((SECONDS - start)) s)"
    failed+=("$name")
  fi
}

prefix="$(scripts/wine-prefix.sh)"
export WINEPREFIX="$prefix" WINEDEBUG=-all
# One wineserver for the whole run instead of one per program.
( unset DISPLAY; wineserver -p 600 ) || true
trap 'WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true' EXIT

gtest_flags=(--gtest_brief=1)

suite "signature catalogue generator" scripts/test-signature-generator.sh
suite "source layering (includes go down the folder order)" scripts/test-layering.sh
suite "unit tests (native)" build/native/tests/kestrel_tests "${gtest_flags[@]}"
suite "unit tests (native, ASan+UBSan)" \
  env ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  build/asan/tests/kestrel_tests "${gtest_flags[@]}"
# What Windows demands of the program a player runs and Wine forgives: only
# system DLLs imported, a header for Windows 10, a manifest the loader takes.
suite "Windows executable (imports, header, manifest)" scripts/test-windows-exe.sh build/windows/KestrelChecker.exe
suite "unit tests (Windows, under Wine)" scripts/wine-run.sh build/windows/tests/kestrel_tests.exe "${gtest_flags[@]}"
# The code that runs on several threads at once, under ThreadSanitizer.
suite "concurrency (native, TSan)" build/tsan/tests/kestrel_tests "${gtest_flags[@]}" --gtest_filter='*Concurrency*'
suite "archive reader against the JVM" build/native/tests/kestrel_oracle "${gtest_flags[@]}"
suite "end-to-end (both targets)" env \
  KESTREL_NATIVE_EXE="$top/build/native/kestrelchecker" \
  KESTREL_WINDOWS_EXE="$top/build/windows/KestrelChecker.exe" \
  KESTREL_WINE_PREFIX="$prefix" \
  build/native/tests/kestrel_e2e "${gtest_flags[@]}" --gtest_filter='-Targets/Hostile*:Network.*'
# The panel on a real PostgreSQL server: the API suite, two instances on one
# database (one key consumed once, the per-key cap, a removed moderator
# refused by both), --migrate-db.
suite "panel on PostgreSQL (two instances, one server)" scripts/test-postgres.sh "${gtest_flags[@]}"
# The panel against hostile clients: idle floods, slowloris, stalled and cut
# uploads, the framing table, limits, malformed reports; the moderator's
# latency measured meanwhile. The framing cases run on both builds.
suite "panel under hostile clients" env \
  KESTREL_NATIVE_EXE="$top/build/native/kestrelchecker" \
  KESTREL_WINDOWS_EXE="$top/build/windows/KestrelChecker.exe" \
  KESTREL_WINE_PREFIX="$prefix" \
  build/native/tests/kestrel_e2e "${gtest_flags[@]}" --gtest_filter='Targets/Hostile*'
# Both executables on a profile of real third-party files (no finding may
# appear) and on artifacts made from the catalogue (each must be reported).
suite "accuracy (fast form, both executables)" scripts/accuracy.sh --form fast
suite "browser histories (real Chromium and Firefox)" env \
  KESTREL_NATIVE_EXE="$top/build/native/kestrelchecker" \
  KESTREL_WINDOWS_EXE="$top/build/windows/KestrelChecker.exe" \
  KESTREL_WINE_PREFIX="$prefix" \
  build/native/tests/kestrel_browser_tests "${gtest_flags[@]}"
suite "panel pages (headless Chromium)" env \
  KESTREL_NATIVE_EXE="$top/build/native/kestrelchecker" \
  KESTREL_WINDOWS_EXE="$top/build/windows/KestrelChecker.exe" \
  KESTREL_WINE_PREFIX="$prefix" \
  tests/panel-pages/run.sh
# The player window: the Windows build under Wine on a virtual X display,
# driven with xdotool against a real panel; screenshots in build/artifacts/gui.
suite "player window (Wine, Xvfb, xdotool)" env \
  KESTREL_NATIVE_EXE="$top/build/native/kestrelchecker" \
  KESTREL_WINDOWS_EXE="$top/build/windows/KestrelChecker.exe" \
  KESTREL_WINE_PREFIX="$prefix" \
  KESTREL_ARTIFACTS_DIR="$top/build/artifacts/gui" \
  build/native/tests/kestrel_window_tests "${gtest_flags[@]}"

# Each libFuzzer target of the fuzz build runs briefly (the archive reader,
# the largest parser of hostile input, for three minutes); new inputs it
# finds stay in build/fuzz/corpus, inputs that once crashed it are in
# fuzz/corpus, seeds written by the build are in build/fuzz/seeds.
fuzz_seconds_for() {
  case "$1" in
    zip_reader_fuzz) echo "${KESTREL_FUZZ_SECONDS:-180}" ;;
    *) echo "${KESTREL_FUZZ_SECONDS:-20}" ;;
  esac
}
rm -rf build/fuzz/seeds/zip_reader_fuzz
build/fuzz/fuzz/zip_seed_writer build/fuzz/seeds/zip_reader_fuzz >/dev/null
run_fuzzer() {
  local log="$1"; shift
  if "$@" >"$log" 2>&1; then
    tail -n 1 "$log"
  else
    tail -n 40 "$log"
    return 1
  fi
}
for fuzzer in build/fuzz/fuzz/*_fuzz; do
  [ -x "$fuzzer" ] || continue
  name="$(basename "$fuzzer")"
  corpus=(build/fuzz/corpus/"$name")
  mkdir -p "${corpus[0]}"
  [ -d "fuzz/corpus/$name" ] && corpus+=("fuzz/corpus/$name")
  [ -d "build/fuzz/seeds/$name" ] && corpus+=("build/fuzz/seeds/$name")
  seconds="$(fuzz_seconds_for "$name")"
  suite "fuzz $name (${seconds} s)" run_fuzzer "build/fuzz/$name.log" \
    "$fuzzer" -max_total_time="$seconds" "${corpus[@]}"
done

echo
if [ "${#failed[@]}" -gt 0 ]; then
  echo "FAILED suites: ${failed[*]}"
  exit 1
fi
echo "All suites passed."
