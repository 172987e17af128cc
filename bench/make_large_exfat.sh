#!/usr/bin/env bash
# A large exFAT image for benchmarks: 200,000 files with long names in 200 directories of
# 1,000, then about 23% deleted: forty whole directories and every file ending in 7 in
# fifty-four others (the layout of make_large_fat32.sh). Made by mkfs.exfat and one cp -r of a
# staged tree through the exFAT FUSE driver on a loop device, so it needs root, /dev/fuse and
# exfat-fuse; takes several minutes. Not used by the tests.
#   bench/make_large_exfat.sh OUTDIR      → OUTDIR/large_exfat.img
set -euo pipefail
OUT=$(mkdir -p "$1" && cd "$1" && pwd)
IMG=$OUT/large_exfat.img
export LC_ALL=C.UTF-8
STAGE=$(mktemp -d "$OUT/stage.XXXXXX")
MNT=$STAGE/mnt
LOOP=
FUSE_PID=
cleanup() {
  if [ -n "$FUSE_PID" ]; then umount "$MNT" 2>/dev/null || true; wait "$FUSE_PID" 2>/dev/null || true; fi
  [ -n "$LOOP" ] && losetup -d "$LOOP" 2>/dev/null || true
  rm -rf "$STAGE"
}
trap cleanup EXIT

python3 - "$STAGE/tree" <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(1)
for d in range(200):
    path = os.path.join(root, 'Folder %03d of the large volume' % d)
    os.makedirs(path)
    for f in range(1000):
        with open(os.path.join(path, '%04d document with a long name.txt' % f), 'wb') as out:
            out.write(rnd.randbytes(rnd.randint(1, 4000)))
PY

rm -f "$IMG"
truncate -s 4G "$IMG"
mkfs.exfat -c 4096 -L FQLARGE "$IMG" > /dev/null
LOOP=$(losetup -f --show "$IMG")
mkdir -p "$MNT"
mount.exfat-fuse -d "$LOOP" "$MNT" > /dev/null 2>&1 &
FUSE_PID=$!
for _ in $(seq 100); do mountpoint -q "$MNT" && break; sleep 0.1; done
cp -r "$STAGE"/tree/* "$MNT"/
for d in $(seq 2 5 199); do
  rm -r "$MNT/Folder $(printf %03d "$d") of the large volume"
done
for d in $(seq 1 3 199); do
  [ $((d % 5)) -eq 2 ] && continue  # deleted whole above
  rm "$MNT/Folder $(printf %03d "$d") of the large volume/"*7" document with a long name.txt"
done
umount "$MNT"
wait "$FUSE_PID" || true
FUSE_PID=
losetup -d "$LOOP"
LOOP=
fsck.exfat -n "$IMG" | tail -1
