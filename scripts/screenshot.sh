#!/usr/bin/env bash
# Renders the window after a scan of a demo image to docs/screenshot.png, without a screen
# (Qt's offscreen platform, the window grabbed as it paints itself).
#   scripts/screenshot.sh [BUILD_DIR] [IMAGE] [DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/release}
FIXTURES="$PWD/build/fixtures"
IMAGE=${2:-$FIXTURES/fat32.img}
DIR=${3:-Docs}

[ -f "$BUILD/build.ninja" ] || cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DFERNQUILL_FIXTURE_DIR="$FIXTURES" >/dev/null
cmake --build "$BUILD" -j2 --target fernquill-screenshot
if [ ! -f "$IMAGE" ]; then
  NTFS_BUILDER="$BUILD/tests/fixtures/ntfs_builder"
  [ -x "$NTFS_BUILDER" ] || NTFS_BUILDER=""
  bash tests/fixtures/build_all.sh "$FIXTURES" $NTFS_BUILDER
fi
mkdir -p docs
QT_QPA_PLATFORM=offscreen "$BUILD/fernquill-screenshot" "$IMAGE" docs/screenshot.png "$DIR"
