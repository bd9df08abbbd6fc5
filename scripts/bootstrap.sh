#!/usr/bin/env bash
# Brings a Debian machine to the point where both targets build and every
# suite runs: installs the missing packages, then builds into a cache outside
# the tree what Debian ships no Windows build of (SQLite, GoogleTest,
# libdeflate).
# Idempotent: a second run only checks and returns within seconds.
set -euo pipefail

CACHE="${KESTREL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrelchecker}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
top="$(dirname "$here")"

packages=(
  # native build and tests
  build-essential cmake ninja-build pkg-config clang-14 libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3 libssl-dev libcurl4-openssl-dev zlib1g-dev nlohmann-json3-dev
  # the panel's deflated texts (request bodies, stored findings), whole in memory
  libdeflate-dev
  # the panel's HTTP server: Boost.Asio and Boost.Beast, header-only, for both targets
  libboost1.81-dev
  # Windows cross build; tcl builds the SQLite amalgamation from its source package
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev tcl8.6
  dpkg-dev
  # running the Windows build, its window and the panel tests
  wine wine64 xvfb xauth xdotool imagemagick curl
  # load figures of the panel (scripts/bench-panel.sh)
  wrk
  # the panel's PostgreSQL store (libpq) and a real server for its tests;
  # the panel itself keeps using its embedded SQLite unless told otherwise
  libpq-dev postgresql
  # archive oracles for the tests and the benchmarks; a real JVM for the Java phase
  default-jdk-headless zip unzip
  # browsers that write real history databases for the browser suite
  chromium firefox-esr
  # the English word list the unit tests hold the ordinary-word table against
  wamerican
  # the accuracy harness's clean corpus (tests/accuracy/clean.py): real
  # third-party files that Debian ships, Java libraries first
  libantlr4-runtime-java libasm-java libaspectj-java libbcprov-java libbyte-buddy-java
  libcommons-cli-java libcommons-codec-java libcommons-collections4-java libcommons-compress-java
  libcommons-io-java libcommons-lang3-java libcommons-logging-java libcommons-math3-java
  libcommons-text-java libecj-java libfastutil-java libgoogle-gson-java libguava-java
  libguice-java libhttpclient-java libhttpcore-java libjackson2-annotations-java
  libjackson2-core-java libjackson2-databind-java libjavassist-java libjetty9-java
  libjline3-java libjna-java libjoda-time-java libjoptsimple-java libjsoup-java
  liblog4j2-java liblwjgl-java liblz4-java libmaven-resolver-java libmaven3-core-java
  libnetty-java libplexus-utils2-java libslf4j-java libspring-core-java libtomcat9-java
  libxerces2-java libxz-java
  python3-pip python3-setuptools python3-wheel cmake-data cppcheck iso-codes
  base-files bash coreutils git openssl tar zlib1g
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then sudo_cmd=(sudo); fi
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node.js runs the panel-page tests. A node installed some other way will do;
# without one, Debian's nodejs and npm.
if ! command -v node >/dev/null 2>&1; then
  missing+=(nodejs npm)
elif ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi
# A JDK may already come from elsewhere; the tests only need java and javac.
if command -v javac >/dev/null 2>&1 && command -v jar >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do [ "$p" = default-jdk-headless ] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

apt_updated=0
apt_update() {
  if [ "$apt_updated" -eq 0 ]; then
    "${sudo_cmd[@]}" apt-get update -qq
    apt_updated=1
  fi
}

if [ "${#missing[@]}" -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  apt_update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# ---------------------------------------------------------------------------
# SQLite for MinGW, from Debian's own source package of the installed version.

sqlite_ver="$(dpkg-query -W -f='${Version}' libsqlite3-dev)"
gtest_ver="$(dpkg-query -W -f='${Version}' googletest)"
prefix="$CACHE/mingw-sqlite-${sqlite_ver}-gtest-${gtest_ver}"
mingw_cc=x86_64-w64-mingw32-gcc-posix
mingw_cxx=x86_64-w64-mingw32-g++-posix

ensure_deb_src() {
  if apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -q '^Sources$'; then
    return
  fi
  # Mirror every deb entry of the machine as a deb-src entry (same URIs,
  # suites, components and keyring).
  local out=/etc/apt/sources.list.d/kestrel-deb-src.sources
  echo "bootstrap: adding deb-src entries ($out)"
  local tmp
  tmp="$(mktemp)"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    [ "$f" = "$out" ] && continue
    awk 'BEGIN{RS=""; ORS="\n\n"} /(^|\n)Types:[^\n]*deb([ \n]|$)/ && /debian/ {
           sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" >> "$tmp"
  done
  if [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' > "${tmp}.list" || true
    if [ -s "${tmp}.list" ]; then
      "${sudo_cmd[@]}" cp "${tmp}.list" /etc/apt/sources.list.d/kestrel-deb-src.list
    fi
    rm -f "${tmp}.list"
  fi
  if [ -s "$tmp" ]; then
    "${sudo_cmd[@]}" cp "$tmp" "$out"
  fi
  rm -f "$tmp"
  apt_updated=0
}

# Unpacks Debian's source package $2 at version $3 into "$1/src", without
# Debian's patches (the upstream source) when it unpacks so.
unpack_source() {
  local work="$1" package="$2" version="$3"
  chmod 777 "$work"   # apt downloads as its own _apt user
  ensure_deb_src
  apt_update
  (
    cd "$work"
    apt-get source --download-only -qq "${package}=${version}" >/dev/null
    dpkg-source -x --skip-patches "${package}"_*.dsc src >/dev/null 2>&1 ||
      dpkg-source -x "${package}"_*.dsc src >/dev/null
  )
}

build_sqlite() {
  local work
  work="$(mktemp -d)"
  unpack_source "$work" sqlite3 "$sqlite_ver"
  echo "bootstrap: building the SQLite amalgamation ${sqlite_ver} for MinGW"
  (
    cd "$work"
    mkdir bld && cd bld
    ../src/configure --disable-tcl >/dev/null
    make -s sqlite3.c >/dev/null
    mkdir -p "$prefix/include" "$prefix/lib"
    cp sqlite3.h "$prefix/include/"
    cp sqlite3ext.h "$prefix/include/" 2>/dev/null || true
    "$mingw_cc" -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_DEFAULT_FOREIGN_KEYS=0 \
      -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_DQS=0 -c sqlite3.c -o sqlite3.o
    x86_64-w64-mingw32-ar rcs "$prefix/lib/libsqlite3.a" sqlite3.o
  )
  rm -rf "$work"
}

# libdeflate for MinGW, from Debian's source package of the installed
# version: its library is a handful of C files with no dependencies. The
# version built is kept beside it, so that a newer Debian package is built
# again.
deflate_ver="$(dpkg-query -W -f='${Version}' libdeflate-dev)"
build_deflate() {
  local work
  work="$(mktemp -d)"
  unpack_source "$work" libdeflate "$deflate_ver"
  echo "bootstrap: building libdeflate ${deflate_ver} for MinGW"
  (
    cd "$work"
    mkdir obj
    for c in src/lib/*.c src/lib/x86/*.c; do
      "$mingw_cc" -O2 -I src -c "$c" -o "obj/$(basename "$(dirname "$c")")_$(basename "$c" .c).o"
    done
    mkdir -p "$prefix/include" "$prefix/lib"
    rm -f "$prefix/lib/libdeflate.a"
    x86_64-w64-mingw32-ar rcs "$prefix/lib/libdeflate.a" obj/*.o
    cp src/libdeflate.h "$prefix/include/"
    echo "$deflate_ver" > "$prefix/lib/libdeflate.version"
  )
  rm -rf "$work"
}

build_gtest() {
  local work
  work="$(mktemp -d)"
  echo "bootstrap: building GoogleTest ${gtest_ver} for MinGW"
  cmake -S /usr/src/googletest -B "$work" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -Dgtest_disable_pthreads=OFF -DBUILD_GMOCK=ON >/dev/null
  cmake --build "$work" >/dev/null
  cmake --install "$work" >/dev/null
  rm -rf "$work"
}

mkdir -p "$CACHE"
if [ ! -f "$prefix/lib/libsqlite3.a" ]; then
  build_sqlite
fi
if [ ! -f "$prefix/lib/libgtest.a" ]; then
  build_gtest
fi
if [ "$(cat "$prefix/lib/libdeflate.version" 2>/dev/null)" != "$deflate_ver" ]; then
  build_deflate
fi

mkdir -p "$top/build"
echo "$prefix" > "$top/build/mingw-prefix"

# ---------------------------------------------------------------------------
# Playwright for the panel-page tests, exactly as the lock file names it. Only
# the library: the browser is Debian's chromium, never a downloaded one.

pages_tests="$top/tests/panel-pages"
if ! cmp -s "$pages_tests/package-lock.json" "$pages_tests/node_modules/.kestrel-lock" 2>/dev/null; then
  echo "bootstrap: installing the panel-page tests' packages (npm ci)"
  (cd "$pages_tests" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  cp "$pages_tests/package-lock.json" "$pages_tests/node_modules/.kestrel-lock"
fi
