#!/usr/bin/env bash
# Cross-builds fernquill.exe (the dialog), fernquill-cli.exe and the core tests (core_tests.exe)
# for 64-bit Windows with mingw-w64, into build/windows (or the folder given). Needs
# scripts/install-deps.sh --windows. FERNQUILL_JOBS limits the parallel compiles.
#   scripts/build-windows.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/windows}
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  echo "x86_64-w64-mingw32-g++-posix not found: run scripts/install-deps.sh --windows" >&2
  exit 1
fi
# The header-only libraries, and nothing else of /usr/include, in a folder of the build's own.
headers=$out/header-libs
mkdir -p "$headers"
for d in CLI nlohmann; do
  [ -d /usr/include/$d ] || { echo "/usr/include/$d missing: install libcli11-dev and nlohmann-json3-dev" >&2; exit 1; }
  rm -rf "${headers:?}/$d"
  cp -r /usr/include/$d "$headers/$d"
done
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$out" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DFERNQUILL_WERROR=ON \
  -DFERNQUILL_GUI=OFF -DFERNQUILL_BENCH=OFF \
  -DFERNQUILL_HEADER_LIBS="$headers" "${launcher[@]}" >/dev/null
jobs=()
[ -n "${FERNQUILL_JOBS:-}" ] && jobs=(-j "$FERNQUILL_JOBS")
ninja "${jobs[@]}" -C "$out" fernquill fernquill-cli core_tests
echo "built: $out/fernquill.exe $out/fernquill-cli.exe $out/tests/windows/core_tests.exe"
