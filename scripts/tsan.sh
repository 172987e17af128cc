#!/usr/bin/env bash
# ThreadSanitizer pass over the code that runs on worker threads: the window's scan and
# recovery threads (the GUI tests), the MFT scan and recovery (core tests). A separate Debug
# build in build/tsan; fixture images are shared with the other builds in build/fixtures.
#   scripts/tsan.sh [extra ctest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/tsan
fixtures="$PWD/build/fixtures"
mkdir -p "$fixtures"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFERNQUILL_TSAN=ON \
  -DFERNQUILL_BENCH=OFF -DFERNQUILL_FIXTURE_DIR="$fixtures" >/dev/null

targets=(core_tests)
# The fixture images' NTFS builder, when libntfs-3g is there (the fixture step needs it).
if cmake --build "$build" --target help | grep -q '^ntfs_builder:'; then
  targets+=(ntfs_builder)
fi
if grep -q '^FERNQUILL_GUI:BOOL=ON' "$build/CMakeCache.txt"; then
  while IFS= read -r t; do
    targets+=("gui_$(basename "$t" .cpp)")
  done < <(ls tests/gui/test_*.cpp)
fi
cmake --build "$build" -j2 --target "${targets[@]}"

# Qt's own libraries are not instrumented: their locks and atomics are invisible to TSan, so
# races reported wholly inside them are noise. The suppressions name those libraries only.
export TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
cd "$build"
# A kernel with many bits of mmap randomisation breaks TSan's memory layout; run without ASLR
# when setarch can turn it off.
runner=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  runner=(setarch "$(uname -m)" -R)
fi
"${runner[@]}" ctest --output-on-failure -R 'gui_|NtfsScan|Recover' "$@"
