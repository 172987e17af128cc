#!/usr/bin/env bash
# Builds the fuzz targets (clang + libFuzzer, ASan + UBSan) and runs each one for a while.
#   fuzz/run.sh [SECONDS] [TARGET...]     SECONDS per target, 10 by default; all targets unless named
# Each target keeps its growing corpus in build/fuzz/corpus/<target>/ and starts from the
# committed seeds in fuzz/corpus/<target>/ too. A crash leaves its input in build/fuzz/artifacts/
# and makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."

run_seconds=${1:-10}
shift || true

cxx=${FUZZ_CXX:-$(command -v clang++ || command -v clang++-14 || true)}
if [[ -z "$cxx" ]]; then
  echo "fuzz/run.sh: clang++ not found" >&2
  exit 1
fi

build=build/fuzz
cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" >/dev/null

if (($# > 0)); then
  targets=("$@")
else
  targets=()
  for src in fuzz/fuzz_*.cpp; do
    targets+=("$(basename "$src" .cpp)")
  done
fi
cmake --build "$build" -j2 --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}:abort_on_error=1
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}:halt_on_error=1
mkdir -p "$build/artifacts"
failed=0
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  # The corpus a long run left, minimised and kept packed: unpacked once into the growing one.
  if [[ -f "fuzz/corpus/$t.tar.xz" && ! -f "$build/corpus/.$t.unpacked" ]]; then
    tar -xJf "fuzz/corpus/$t.tar.xz" -C "$corpus" && touch "$build/corpus/.$t.unpacked"
  fi
  dirs=("$corpus")
  [[ -d "fuzz/corpus/$t" ]] && dirs+=("fuzz/corpus/$t")
  # Extra libFuzzer flags for one target, one or more on a single line (e.g. -max_len=70000).
  flags=()
  [[ -f "fuzz/$t.flags" ]] && read -r -a flags <"fuzz/$t.flags"
  log="$build/$t.log"
  if "$build/$t" -max_total_time="$run_seconds" -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$t-" "${flags[@]}" "${dirs[@]}" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 || true)
    echo "fuzz $t: ok, ${runs:-?} runs in ${run_seconds}s, ${cov:-cov: ?}, corpus $(ls "$corpus" | wc -l) files"
  else
    echo "fuzz $t: FAILED (log $log, inputs in $build/artifacts/)"
    grep -E 'ERROR|SUMMARY|Test unit written' "$log" | head -20 || tail -30 "$log"
    failed=1
  fi
done
exit "$failed"
