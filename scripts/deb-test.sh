#!/usr/bin/env bash
# Builds the .deb and installs it on a clean Debian 12 made with debootstrap: apt resolves its
# dependencies from the Debian mirror, then the command line lists a whole-disk image's
# partitions and recovers a file, and the window starts (offscreen) and stays up.
#   scripts/deb-test.sh [BUILD_DIR]     (root, network to a Debian mirror, debootstrap)
# Without root, debootstrap or a reachable mirror it says so and exits 0. A pristine Debian is
# kept in FERNQUILL_CACHE (default /var/cache/fernquill) so that later runs do not fetch it
# again; each run installs into a fresh copy of it.
set -euo pipefail
HERE=$(cd "$(dirname "$0")/.." && pwd)
B=${1:-$HERE/build/deb}
MIRROR=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
if [ "$(id -u)" -ne 0 ]; then echo "deb test: needs root (chroot): skipped"; exit 0; fi
if ! command -v debootstrap >/dev/null; then echo "deb test: debootstrap missing (apt-get install debootstrap): skipped"; exit 0; fi

cmake -S "$HERE" -B "$B" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFERNQUILL_TESTS=OFF -DFERNQUILL_BENCH=OFF >/dev/null
ninja -C "$B" fernquill fernquill-cli
(cd "$B" && cpack -G DEB >/dev/null)
DEB=$(ls -t "$B"/fernquill_*.deb | head -1)
echo "package: $DEB"
dpkg-deb -I "$DEB" | sed -n '/Depends/p'

CACHE=${FERNQUILL_CACHE:-/var/cache/fernquill}
BASE=$CACHE/bookworm-base
if [ ! -x "$BASE/usr/bin/apt-get" ]; then
  rm -rf "$BASE" "$BASE.new"
  mkdir -p "$CACHE"
  if ! debootstrap --variant=minbase bookworm "$BASE.new" "$MIRROR" > "$B/debootstrap.log" 2>&1; then
    rm -rf "$BASE.new"
    echo "deb test: debootstrap could not fetch Debian 12 from $MIRROR (see $B/debootstrap.log): skipped"
    exit 0
  fi
  mv "$BASE.new" "$BASE"
fi
ROOT=$B/bookworm
rm -rf "$ROOT"
cp -a "$BASE" "$ROOT"
cleanup() {
  for m in proc sys dev; do umount -l "$ROOT/$m" 2>/dev/null || true; done
}
trap cleanup EXIT
mount -t proc proc "$ROOT/proc"
mount --rbind /sys "$ROOT/sys"
mount --rbind /dev "$ROOT/dev"
cp /etc/resolv.conf "$ROOT/etc/resolv.conf"
cp "$DEB" "$ROOT/tmp/fernquill.deb"
chroot "$ROOT" apt-get update -qq
chroot "$ROOT" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq /tmp/fernquill.deb >/dev/null
chroot "$ROOT" dpkg -L fernquill

# A whole-disk image made here (sfdisk and mkfs.fat live outside the chroot) with one deleted file.
W=$(mktemp -d)
truncate -s 12M "$W/disk.img"
printf 'label: dos\nstart=2048, size=20480, type=c\n' | sfdisk -q "$W/disk.img"
mkfs.fat -F 16 --offset 2048 "$W/disk.img" 10240 >/dev/null
echo "照片 📷 2024" > "$W/photo.txt"
MTOOLS_SKIP_CHECK=1 mcopy -i "$W/disk.img@@1M" "$W/photo.txt" ::/PHOTO.TXT
MTOOLS_SKIP_CHECK=1 mdel -i "$W/disk.img@@1M" ::/PHOTO.TXT
cp "$W/disk.img" "$ROOT/tmp/disk.img"
rm -rf "$W"
chroot "$ROOT" fernquill-cli volumes /tmp/disk.img
mkdir -p "$ROOT/tmp/out"
chroot "$ROOT" fernquill-cli recover /tmp/disk.img --deleted-only --to /tmp/out
grep -q "照片" "$ROOT"/tmp/out/* || { echo "deb test: the deleted file did not come back"; exit 1; }
rc=0
chroot "$ROOT" env QT_QPA_PLATFORM=offscreen timeout 5 fernquill >/dev/null 2>&1 || rc=$?
[ "$rc" = 124 ] || { echo "deb test: the window did not stay up (exit $rc)"; exit 1; }
cleanup
trap - EXIT
rm -rf "$ROOT"
echo "deb test: passed"
