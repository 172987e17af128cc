#!/usr/bin/env bash
# A large FAT32 image for benchmarks: 200,000 files with long names in 200 directories of
# 1,000 (plus a few large files), then about 23% deleted: forty whole directories and every
# file ending in 7 in fifty-four others; last, a 48 MiB file written into the holes that left, so
# it is fragmented. Made by mkfs.fat and one mcopy -s of a staged tree; takes a few minutes.
# Not used by the tests.
#   bench/make_large_fat32.sh OUTDIR      → OUTDIR/large_fat32.img
set -euo pipefail
OUT=$(mkdir -p "$1" && cd "$1" && pwd)
IMG=$OUT/large_fat32.img
export LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1
STAGE=$(mktemp -d "$OUT/stage.XXXXXX")
trap 'rm -rf "$STAGE"' EXIT

# 200 directories x 1,000 files of 1 to 4,000 bytes. The names differ in their first six
# characters, so mtools forms every 8.3 alias without searching for a free numeric tail.
python3 - "$STAGE" <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(1)
for d in range(200):
    path = os.path.join(root, 'Folder %03d of the large volume' % d)
    os.mkdir(path)
    for f in range(1000):
        with open(os.path.join(path, '%04d document with a long name.txt' % f), 'wb') as out:
            out.write(rnd.randbytes(rnd.randint(1, 4000)))
os.mkdir(os.path.join(root, 'Large files'))
for n in range(4):
    with open(os.path.join(root, 'Large files', 'Large file %d.bin' % n), 'wb') as out:
        out.write(rnd.randbytes(64 << 20))
PY

rm -f "$IMG"
truncate -s 4G "$IMG"
mkfs.fat -F 32 -n FQLARGE "$IMG" > /dev/null
mcopy -s -i "$IMG" "$STAGE"/* ::/
for d in $(seq 2 5 199); do
  mdeltree -i "$IMG" "::/Folder $(printf %03d "$d") of the large volume"
done
for d in $(seq 1 3 199); do
  [ $((d % 5)) -eq 2 ] && continue  # deleted whole above
  mdel -i "$IMG" "::/Folder $(printf %03d "$d") of the large volume/*7 document with a long name.txt"
done
mdel -i "$IMG" "::/Large files/Large file 3.bin"
head -c 48M /dev/urandom > "$STAGE/Fragmented.bin"
mcopy -i "$IMG" "$STAGE/Fragmented.bin" "::/Large files/Fragmented.bin"
echo "$IMG: $(mdir -/ -i "$IMG" ::/ 2>/dev/null | tail -2 | head -1)"
