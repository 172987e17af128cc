#!/usr/bin/env bash
# The FAT Survey on a large FAT32 image (bench/make_large_fat32.sh): deleted entries listed
# against `fls -r -d -p`, and the time of the pass over the free clusters beside the floor of
# reading those clusters (every free run read in pieces of at most 4 MiB, as the pass reads
# them) and a plain dd of the whole data region. Each time is the best of three runs with the
# image in the page cache (a first run warms it), so the figures compare work, not the disk.
#   bench/fat_survey.sh CLI IMAGE
set -euo pipefail
CLI=$1
IMG=$2
export LC_ALL=C.UTF-8
best() {  # command...: best wall time of three runs, in seconds
  local b=999999 t s e
  for _ in 1 2 3; do
    s=$(date +%s.%N); "$@" > /dev/null 2>&1; e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc)
    b=$(echo "if ($t < $b) $t else $b" | bc)
  done
  printf '%.3f' "$b"
}
"$CLI" list "$IMG" --no-orphans > /dev/null  # warm the cache

echo "== deleted entries"
if command -v fls > /dev/null; then
  fls -r -d -p "$IMG" > /tmp/fq-fls.txt
  echo "fls -r -d -p: $(wc -l < /tmp/fq-fls.txt) entries, $(grep -c 'OrphanFiles' /tmp/fq-fls.txt || true) of them under \$OrphanFiles"
fi
"$CLI" list "$IMG" -r --deleted-only --json > /tmp/fq-ours.json
python3 - /tmp/fq-ours.json <<'PY'
import json, sys
from collections import Counter
rows = [r for r in json.load(open(sys.argv[1], encoding="utf-8")) if r["deleted"]]
files = [r for r in rows if not r["directory"]]
print("fernquill list -r --deleted-only: %d deleted entries (%d directories, %d files), %d in 孤立文件"
      % (len(rows), len(rows) - len(files), len(files), sum(1 for r in rows if r.get("orphan"))))
print("recoverability:", dict(Counter(r["recoverability"] for r in files)))
PY

echo "== times (best of 3, warm cache)"
echo "list root, no Survey orphan pass (table map + every directory): $(best "$CLI" list "$IMG" --no-orphans) s"
echo "list 孤立文件 (the same plus the pass over the free clusters):   $(best "$CLI" list "$IMG" 孤立文件) s"
echo "list -r --deleted-only --json --no-orphans:                      $(best "$CLI" list "$IMG" -r --deleted-only --json --no-orphans) s"
echo "list -r --deleted-only --json (with the orphan pass):            $(best "$CLI" list "$IMG" -r --deleted-only --json) s"
# The free runs, then a small C reader: the floor is the reads themselves, not an interpreter.
python3 - "$IMG" > /tmp/fq-runs.txt <<'PY'
import os, struct, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
b = os.pread(fd, 512, 0)
bps, spc, res, nfats = struct.unpack_from("<HBHB", b, 11)
fsz = struct.unpack_from("<I", b, 36)[0]
tot = struct.unpack_from("<I", b, 32)[0]
data = (res + nfats * fsz) * bps
cb = bps * spc
n = (tot * bps - data) // cb
fat = os.pread(fd, (n + 2) * 4, res * bps)
start = prev = None
free = 0
for c in range(2, n + 2):
    if struct.unpack_from("<I", fat, 4 * c)[0] & 0x0FFFFFFF:
        continue
    free += 1
    if start is None or c != prev + 1:
        if start is not None: print(data + (start - 2) * cb, (prev - start + 1) * cb)
        start = c
    prev = c
if start is not None: print(data + (start - 2) * cb, (prev - start + 1) * cb)
print("free", free, file=sys.stderr)
PY
cat > /tmp/fq-floor.c <<'C'
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
int main(int argc, char** argv) {
  int fd = open(argv[1], O_RDONLY);
  FILE* runs = fopen(argv[2], "r");
  char* buf = malloc(4 << 20);
  unsigned long long off, len, total = 0;
  while (fscanf(runs, "%llu %llu", &off, &len) == 2)
    while (len) {
      size_t k = len < (4u << 20) ? len : (4u << 20);
      ssize_t got = pread(fd, buf, k, (off_t)off);
      if (got <= 0) return 1;
      total += got; off += got; len -= got;
    }
  printf("%llu\n", total);
  return 0;
}
C
cc -O2 -o /tmp/fq-floor /tmp/fq-floor.c
echo "free clusters: $(wc -l < /tmp/fq-runs.txt) runs, $(( $(/tmp/fq-floor "$IMG" /tmp/fq-runs.txt) >> 20 )) MiB"
echo "read floor of the free runs (pread <= 4 MiB, C):            $(best /tmp/fq-floor "$IMG" /tmp/fq-runs.txt) s"
echo "dd of the whole image (bs=4M):                                $(best dd if="$IMG" of=/dev/null bs=4M) s"
