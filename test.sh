#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: a plain build and an
# AddressSanitizer + UndefinedBehaviorSanitizer build, both against the same fixture images,
# the Windows build under wine (against the plain build's CLI and fixtures), then a short pass
# of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh

JOBS=$(nproc)
# The fixture images and the compiled objects are kept between runs on this machine, in
# FERNQUILL_CACHE (default /var/cache/fernquill, else inside build/): each fixture set is made
# again when a script or a tool that makes it changed, and ccache compiles again what changed.
# A fresh machine makes them all once.
CACHE=${FERNQUILL_CACHE:-/var/cache/fernquill}
mkdir -p "$CACHE/fixtures" 2>/dev/null && [ -w "$CACHE/fixtures" ] || CACHE=$PWD/build/cache
FIXTURES="$CACHE/fixtures"
mkdir -p "$FIXTURES"
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_DIR=${CCACHE_DIR:-$CACHE/ccache} CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true
fi
START=$SECONDS
stage() { echo "== $1 ($(( (SECONDS - START) / 60 )) min $(( (SECONDS - START) % 60 )) s in)"; }

configure() {  # dir, extra args
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DFERNQUILL_WERROR=ON -DFERNQUILL_FIXTURE_DIR="$FIXTURES" "$@" >/dev/null
}

stage "plain build"
configure build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/test -j "$JOBS"
(cd build/test && ctest --output-on-failure -j "$JOBS") 2>&1 | tee build/test/ctest-output.log

stage "Windows build (mingw-w64) and its tests under wine"
bash scripts/build-windows.sh build/windows
bash tests/windows/run.sh build/windows build/test/fernquill-cli "$FIXTURES"

stage "sanitizer build (ASan + UBSan)"
configure build/asan -DCMAKE_BUILD_TYPE=Debug -DFERNQUILL_SANITIZE=ON -DFERNQUILL_BENCH=OFF
cmake --build build/asan -j "$JOBS"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan-suppressions.txt
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build/asan && ctest --output-on-failure -j "$JOBS")

stage "fuzzing smoke pass (clang + libFuzzer, 5 s per target)"
bash fuzz/run.sh 5

stage "the .deb installed and started on a clean Debian 12"
if [ "${FERNQUILL_SKIP_DEB:-0}" = 1 ]; then echo "skipped (FERNQUILL_SKIP_DEB=1)"; else bash scripts/deb-test.sh; fi
stage "done"
# The FUSE mount tests skip (exit 77) on a machine without /dev/fuse or where a mount is refused:
# say which it was, with the reason the test gave.
mount_summary() {
  local log=build/test/ctest-output.log
  if grep -qE "cli_mount .*Passed" "$log"; then
    echo "FUSE mount tests (cli_mount): ran and passed"
  elif grep -qE "cli_mount .*Skipped" "$log"; then
    echo "FUSE mount tests (cli_mount): SKIPPED — $(grep -m1 -ho 'SKIP: no FUSE.*' build/test/Testing/Temporary/LastTest*.log || echo 'no reason given')"
  else
    echo "FUSE mount tests (cli_mount): not run"
  fi
}
mount_summary
