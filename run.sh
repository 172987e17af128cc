#!/usr/bin/env bash
# Installs what is missing, builds a Release, prepares demo disk images with deleted files, and
# starts the window.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh --gui

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DFERNQUILL_TESTS=ON \
  -DFERNQUILL_FIXTURE_DIR="$PWD/build/fixtures" >/dev/null
cmake --build build/release -j "$(nproc)"

DEMO="$PWD/build/fixtures"
NTFS_BUILDER=build/release/tests/fixtures/ntfs_builder
[ -x "$NTFS_BUILDER" ] || NTFS_BUILDER=""
bash tests/fixtures/build_all.sh "$DEMO" $NTFS_BUILDER
echo "演示镜像 (demo images): $(ls "$DEMO"/*.img 2>/dev/null | tr '\n' ' ')"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "没有图形显示 (no display): 请使用命令行工具 build/release/fernquill-cli，例如: build/release/fernquill-cli list $DEMO/fat32.img --recursive"
  exit 0
fi
exec build/release/fernquill "$@"
