#!/usr/bin/env bash
# Cross-builds fernquill.exe (the dialog), fernquill-cli.exe and the core tests (core_tests.exe)
# for 64-bit Windows with mingw-w64, into build/windows (or the folder given), and packs the
# programs into build/windows/package: a portable zip and an installer made with NSIS. Needs
# scripts/install-deps.sh. FERNQUILL_JOBS limits the parallel compiles.
#   scripts/build-windows.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/windows}
mkdir -p "$out"
out=$(cd "$out" && pwd)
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

# What a Windows user downloads: a portable zip (the programs, the manual, the licences, in one
# folder) and an installer with the same files (packaging/windows/fernquill.nsi).
for tool in makensis python3; do
  command -v $tool >/dev/null || { echo "$tool not found: run scripts/install-deps.sh" >&2; exit 1; }
done
version=$(sed -n 's/^project(fernquill VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
pkg=$out/package
name=fernquill-$version-windows-x64
stage=$pkg/$name
rm -rf "$pkg"
mkdir -p "$stage"
for exe in fernquill fernquill-cli; do
  x86_64-w64-mingw32-strip -o "$stage/$exe.exe" "$out/$exe.exe"
done
cp "$root/res/win32/岚鹊使用手册.html" "$stage/"
# Text files as Notepad and the installer's licence page read them: UTF-8 with a byte order
# mark, CRLF line ends. The notices of what the programs carry of others: CLI11 and
# nlohmann-json (compiled in from their headers), the mingw-w64 and GCC run-time libraries
# (linked in statically).
windows_text() { printf '\xef\xbb\xbf'; sed 's/$/\r/'; }
windows_text <"$root/packaging/windows/LICENSE.txt" >"$stage/LICENSE.txt"
for p in libcli11-dev nlohmann-json3-dev mingw-w64-x86-64-dev gcc-mingw-w64-base; do
  f=/usr/share/doc/$p/copyright
  [ -f "$f" ] || { echo "$f missing: install $p" >&2; exit 1; }
  printf '==== %s ====\n\n' "$p"
  cat "$f"
  printf '\n'
done | windows_text >"$stage/THIRD-PARTY-NOTICES.txt"
# The manual's name is Chinese: stored as UTF-8 and flagged so (general purpose bit 11), which
# Windows' own zip folders read. Info-ZIP's zip keeps UTF-8 names in an extra field only, and
# Windows then shows the name in the OEM code page, garbled.
python3 - "$pkg" "$name" <<'PY'
import os, sys, zipfile
pkg, name = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(os.path.join(pkg, name + ".zip"), "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    for f in sorted(os.listdir(os.path.join(pkg, name))):
        z.write(os.path.join(pkg, name, f), name + "/" + f)
PY
size_kb=$(du -sk "$stage" | cut -f1)
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSTAGE="$stage" -DSIZE_KB="$size_kb" \
  -DICON="$root/res/win32/fernquill.ico" -DOUTFILE="$pkg/fernquill-setup-$version.exe" \
  "$root/packaging/windows/fernquill.nsi"
echo "packaged: $pkg/$name.zip $pkg/fernquill-setup-$version.exe"
