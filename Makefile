# KestrelChecker: the two commands of a fresh Debian machine.
#
#   make run    install what is missing, build, start the program's main job
#   make test   install what is missing, build both targets, run every suite
#   make bench  build natively, run the benchmarks, print the speed-ups and ratios
#   make bench-panel  the panel's requests per second and p99 latency under wrk
#   make eval   the accuracy harness, full form: false findings on real files,
#               misses on artifacts made from the catalogue (tests/accuracy)
#
# Both are idempotent; a second run only rebuilds what changed.

SHELL := /bin/bash
CMAKE_GEN := -G Ninja
NATIVE := build/native
ASAN := build/asan
TSAN := build/tsan
WINDOWS := build/windows
FUZZ := build/fuzz

.PHONY: run test bench bench-panel eval eval-fast deps native asan tsan windows fuzz clean

deps:
	@bash scripts/bootstrap.sh

native: deps
	@cmake -S . -B $(NATIVE) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_TESTS=ON -DKESTREL_BENCH=ON >/dev/null
	@cmake --build $(NATIVE)

asan: deps
	@cmake -S . -B $(ASAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKESTREL_SANITIZE=ON -DKESTREL_TESTS=ON >/dev/null
	@cmake --build $(ASAN) --target kestrel_tests

tsan: deps
	@cmake -S . -B $(TSAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_TSAN=ON -DKESTREL_TESTS=ON >/dev/null
	@cmake --build $(TSAN) --target kestrel_tests

windows: deps
	@cmake -S . -B $(WINDOWS) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_TESTS=ON \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
	@cmake --build $(WINDOWS)

# The libFuzzer targets (fuzz/), built with clang under ASan and UBSan.
fuzz: deps
	@cmake -S . -B $(FUZZ) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
	  -DCMAKE_CXX_COMPILER=clang++-14 -DKESTREL_FUZZ=ON -DKESTREL_SANITIZE=ON -DKESTREL_TESTS=OFF >/dev/null
	@cmake --build $(FUZZ)

test: native asan tsan windows fuzz
	@bash scripts/run-tests.sh

run: native
	@bash scripts/run.sh

# Times the matchers against their plain form and prints the speed-ups, then
# the Java phase's memory scan against merely reading the memory, then the
# file walk and the archive reader against find and unzip.
bench: native
	@bash scripts/bench.sh
	@bash scripts/bench-memory.sh
	@bash scripts/bench-walk.sh

bench-panel: native
	@bash scripts/bench-panel.sh

# The accuracy harness on both executables: every false finding on a profile
# of real third-party files and every miss on the generated artifacts, per
# evidence route. eval-fast is the form sized for a test run.
eval: native windows
	@bash scripts/accuracy.sh --form full --verbose

eval-fast: native windows
	@bash scripts/accuracy.sh --form fast

clean:
	rm -rf build
