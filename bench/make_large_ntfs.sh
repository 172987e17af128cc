#!/usr/bin/env bash
# A large NTFS image for the benchmarks: 210,000 files in 420 directories (about 1.7 GiB of
# data in a 6 GiB sparse image), a quarter of them deleted at the end (every fourth file and
# six whole directories), and a few 20 MiB files that grew past their neighbours and so are
# fragmented, half of those deleted. Made by mkntfs and ntfs_builder (libntfs-3g, no FUSE),
# with the measured manifest beside it. Not run by the tests.
#   bench/make_large_ntfs.sh OUTDIR     -> OUTDIR/large_ntfs.img, OUTDIR/large_ntfs.manifest
# NTFS_BUILDER=path picks a built ntfs_builder; otherwise it is built in build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=$(mkdir -p "${1:?usage: make_large_ntfs.sh OUTDIR}" && cd "$1" && pwd)
if [ -z "${NTFS_BUILDER:-}" ]; then
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/release --target ntfs_builder >/dev/null
  NTFS_BUILDER=$PWD/build/release/tests/fixtures/ntfs_builder
fi
export LC_ALL=C.UTF-8
IMG=$OUT/large_ntfs.img
SCRIPT=$(mktemp)
trap 'rm -f "$SCRIPT"' EXIT
rm -f "$IMG" "$OUT/large_ntfs.manifest"

python3 - > "$SCRIPT" <<'PY'
import random
rnd = random.Random(20240601)
TOPS, SUBS, FILES = 21, 20, 500          # 420 directories of 500 files
out = []
w = out.append

def size_for():
    r = rnd.random()
    if r < 0.45:
        return rnd.randint(0, 700)                 # stays in the FILE record
    if r < 0.90:
        return rnd.randint(1024, 8192)
    if r < 0.995:
        return rnd.randint(8192, 65536)
    return rnd.randint(128 << 10, 1 << 20)

# Fragmented files first, while the volume is empty: each pair's first file grows past the
# second, which the allocator placed about 4096 clusters further on.
w("mkdir grown")
for p in range(6):
    w(f"write grown/log-{p}.bin 1M {900000 + 2 * p}")
    w(f"write grown/after-{p}.bin 64K {900001 + 2 * p}")
    for _ in range(19):
        w(f"append grown/log-{p}.bin 1M")

files = []
seed = 1
for t in range(TOPS):
    top = f"项目{t:02d}" if t % 7 == 3 else f"dir{t:02d}"
    w(f"mkdir {top}")
    for s in range(SUBS):
        sub = f"{top}/sub{s:02d}"
        w(f"mkdir {sub}")
        for i in range(FILES):
            name = f"报告_{i:04d}.txt" if i % 10 == 7 else f"file_{i:04d}.bin"
            path = f"{sub}/{name}"
            kind = "t" if name.endswith(".txt") else ""
            w(f"write {path} {size_for()} {kind}{seed}")
            files.append(path)
            seed += 1

# Deletes last, so that what they leave stays intact.
gone_dirs = {f"dir{t:02d}/sub{s:02d}" for t, s in ((1, 3), (5, 0), (9, 19), (12, 7), (16, 11), (20, 2))}
for d in sorted(gone_dirs):
    w(f"rmdir {d}")
for k, path in enumerate(files):
    if k % 4 == 1 and path.rsplit("/", 1)[0] not in gone_dirs:
        w(f"rm {path}")
for p in range(0, 6, 2):
    w(f"rm grown/log-{p}.bin")
print("\n".join(out))
PY

start=$(date +%s)
truncate -s 6G "$IMG"
mkntfs -F -f -Q -q -L FQLARGE "$IMG" 2>/dev/null
"$NTFS_BUILDER" --no-readback "$IMG" "$OUT/large_ntfs.manifest" "$SCRIPT"
end=$(date +%s)
awk -F'\t' '!/^#/ && $1 == "file" { n++; if ($5 == "deleted") d++; if ($7 ~ /fragmented/) f++ }
  END { printf "large_ntfs.img: %d files, %d deleted (%.0f%%), %d fragmented\n", n, d, 100 * d / n, f }' \
  "$OUT/large_ntfs.manifest"
echo "built in $((end - start)) s"
