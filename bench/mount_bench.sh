#!/usr/bin/env bash
# Reading through the mount against recover, on the benchmark images (warm cache):
#   - every deleted file read through `fernquill-cli mount --deleted-only` (cat of each file)
#     against `recover --recursive --deleted-only` of the same files, in MB/s of file bytes;
#   - the 1 GiB deleted file of big1g.img read at random offsets (64 KiB reads, os.pread)
#     through the mount: reads per second, and the bytes the mount process read from the image
#     (rchar of its /proc/PID/io), which should be close to the bytes asked for.
#
#   bench/mount_bench.sh [WORKDIR [CLI]]   (called by compare.sh; images as compare.sh makes them)
#
# Needs /dev/fuse and fusermount3 (fuse3); prints a note and nothing else without them.
set -euo pipefail
cd "$(dirname "$0")/.."
W=$(mkdir -p "${1:-build/bench}" && cd "${1:-build/bench}" && pwd)
CLI=${2:-$PWD/build/release/fernquill-cli}
if [ ! -e /dev/fuse ] || ! command -v fusermount3 >/dev/null; then
  echo "mount: skipped (no /dev/fuse or fusermount3)"
  exit 0
fi
[ -f "$W/large_ntfs.img" ] || bash bench/make_large_ntfs.sh "$W"
[ -f "$W/large_fat32.img" ] || bash bench/make_large_fat32.sh "$W"
if [ ! -f "$W/big1g.img" ]; then
  cmake --build build/release --target ntfs_builder >/dev/null
  truncate -s 1536M "$W/big1g.img" && mkntfs -F -f -Q -q "$W/big1g.img"
  printf 'write big.bin 1024M 7\nrm big.bin\n' | build/release/tests/fixtures/ntfs_builder --no-readback "$W/big1g.img" "$W/big1g.manifest"
fi
MNT=$(mktemp -d "$W/mnt.XXXXXX")
OUT=$W/out-mount
MPID=
cleanup() {
  mountpoint -q "$MNT" && fusermount3 -u "$MNT"
  [ -n "$MPID" ] && wait "$MPID" 2>/dev/null
  rmdir "$MNT" 2>/dev/null || true
  rm -rf "$OUT"
}
trap cleanup EXIT

# Starts the mount of $1 (options after it) and waits for it; UP: the seconds it took (the scan).
mount_up() {
  local img=$1; shift
  "$CLI" mount "$img" "$MNT" "$@" > /dev/null 2>&1 &
  MPID=$!
  UP=$(python3 - "$MNT" <<'PY'
import os, sys, time
t = time.perf_counter()
while not os.path.ismount(sys.argv[1]):
    time.sleep(0.02)
print("%.2f" % (time.perf_counter() - t))
PY
)
}
mount_down() { fusermount3 -u "$MNT"; wait "$MPID" || true; MPID=; }

echo "| image | mount up (scan) s | read every deleted file through the mount | recover --deleted-only (scan included) | files | MB |"
echo "|---|---|---|---|---|---|"
for img in large_ntfs large_fat32; do
  I=$W/$img.img
  cat "$I" > /dev/null
  mount_up "$I" --deleted-only
  read -r files mb secs < <(python3 - "$MNT" <<'PY'
import os, sys, time
mnt = sys.argv[1]
t = time.perf_counter()
n = size = 0
for root, dirs, names in os.walk(mnt):
    if root == mnt and "全部已删除文件" in dirs:
        dirs.remove("全部已删除文件")
    for name in names:
        try:
            with open(os.path.join(root, name), "rb", buffering=0) as f:
                while True:
                    b = f.read(1 << 20)
                    if not b:
                        break
                    size += len(b)
            n += 1
        except OSError:
            pass  # a file the volume cannot give back whole (EIO)
print(n, "%.1f" % (size / 1e6), "%.3f" % (time.perf_counter() - t))
PY
)
  mount_down
  rm -rf "$OUT"; mkdir -p "$OUT"
  rsecs=$(python3 - "$CLI" "$I" "$OUT" <<'PY'
import subprocess, sys, time
t = time.perf_counter()
subprocess.run([sys.argv[1], "recover", sys.argv[2], "--recursive", "--deleted-only", "--to", sys.argv[3]],
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print("%.3f" % (time.perf_counter() - t))
PY
)
  rmb=$(du -sb "$OUT" | awk '{printf "%.1f", $1 / 1e6}')
  rm -rf "$OUT"
  echo "| $img | $UP | $secs s, $(python3 -c "print('%.0f' % ($mb / max($secs, 1e-6)))") MB/s | $rsecs s, $(python3 -c "print('%.0f' % ($rmb / max($rsecs, 1e-6)))") MB/s | $files | $mb |"
done

echo
echo "| 1 GiB deleted file, 64 KiB reads at random offsets | reads | reads/s | MB/s | MB asked | MB the mount read from the image |"
echo "|---|---|---|---|---|---|"
cat "$W/big1g.img" > /dev/null
mount_up "$W/big1g.img" --deleted-only
before=$(awk '/^rchar:/{print $2}' "/proc/$MPID/io")
read -r n rate mbs asked < <(python3 - "$MNT/big.bin" <<'PY'
import os, random, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY)
size = os.fstat(fd).st_size
rnd = random.Random(7)
n, got = 400, 0
t = time.perf_counter()
for _ in range(n):
    got += len(os.pread(fd, 65536, rnd.randrange(0, size - 65536)))
t = time.perf_counter() - t
print(n, "%.0f" % (n / t), "%.1f" % (got / 1e6 / t), "%.1f" % (got / 1e6))
PY
)
after=$(awk '/^rchar:/{print $2}' "/proc/$MPID/io")
mount_down
echo "| big1g.img big.bin | $n | $rate | $mbs | $asked | $(python3 -c "print('%.1f' % (($after - $before) / 1e6))") |"
