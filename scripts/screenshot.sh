#!/usr/bin/env bash
# Renders the window after a scan of a demo image to docs/screenshot.png, and the list of every
# deleted file of the NTFS demo image, filtered, with the preview of its first file, to
# docs/screenshot-finder.png: on a real X server (Xvfb, installed when missing), each window
# grabbed as it paints itself.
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
if ! command -v xvfb-run >/dev/null; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get install -y xvfb xauth >/dev/null
fi
mkdir -p docs
shot() { QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" "$BUILD/fernquill-screenshot" "$@"; }
shot "$IMAGE" docs/screenshot.png "$DIR"
[ -f "$FIXTURES/ntfs.img" ] && shot "$FIXTURES/ntfs.img" docs/screenshot-finder.png :all-deleted "*.txt" :preview
true
