#!/usr/bin/env bash
# Compares fernquill-cli with the peers on large images, warm cache, in one run:
#   the read floor (dd of the metadata), scan + recursive listing, recovery of every deleted file,
#   a 1 GiB single file, peak memory; and how many recovered files are byte-identical.
#
#   bench/compare.sh [WORKDIR]      (default build/bench; images are built once and reused)
#   DEEP_FIXTURES=DIR: the fixture images the comparison with PhotoRec runs on (default: built
#   into WORKDIR/deep by bench/deep_compare.sh)
#
# Needs: sleuthkit (fls, icat, tsk_recover), ntfs-3g (ntfsundelete), hyperfine, GNU time; for the
# deep scan against PhotoRec (bench/deep_compare.sh, its table printed last) testdisk.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --bench
W=$(mkdir -p "${1:-build/bench}" && cd "${1:-build/bench}" && pwd)
RUNS=${RUNS:-5}
# Recovering every deleted file takes a peer minutes (ntfsundelete -u: 1 to 5 min on the large
# image), so those rows are timed SLOW_RUNS times, without a warm-up run.
SLOW_RUNS=${SLOW_RUNS:-1}

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target fernquill-cli >/dev/null
CLI=$PWD/build/release/fernquill-cli

[ -f "$W/large_ntfs.img" ] || bash bench/make_large_ntfs.sh "$W"
[ -f "$W/large_fat32.img" ] || bash bench/make_large_fat32.sh "$W"
# The exFAT image needs the FUSE driver (root, /dev/fuse, exfat-fuse): its rows are left out
# where it cannot be made.
[ -f "$W/large_exfat.img" ] || bash bench/make_large_exfat.sh "$W" || rm -f "$W/large_exfat.img"

median() {  # hyperfine's median of one command, in seconds; WARMUP and N as set by slow
  hyperfine -N --warmup "${WARMUP:-1}" --runs "${N:-$RUNS}" --export-json "$W/h.json" "$1" >/dev/null 2>&1 || \
    hyperfine --warmup "${WARMUP:-1}" --runs "${N:-$RUNS}" --export-json "$W/h.json" "$1" >/dev/null
  python3 -c 'import json,sys; print("%.3f" % json.load(open(sys.argv[1]))["results"][0]["median"])' "$W/h.json"
}
slow() { WARMUP=0 N=$SLOW_RUNS median "$1"; }
mbread() {  # MB (10^6 bytes) one run of a command reads: the rchar of /proc/PID/io, every read
  # and pread call, from the page cache or the device. A reaped child's counts are added to its
  # parent's, so the difference across the run is the command's (plus a few KiB for the shell
  # and the loader).
  python3 - "$1" <<'PY'
import subprocess, sys
def rchar():
    for line in open("/proc/self/io"):
        if line.startswith("rchar:"):
            return int(line.split()[1])
before = rchar()
subprocess.run(["bash", "-c", sys.argv[1]], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print("%.1f" % ((rchar() - before) / 1e6))
PY
}
maxrss() {  # peak resident memory in MiB of one run
  /usr/bin/time -f '%M' -o "$W/rss" bash -c "$1" >/dev/null 2>&1 || true
  echo $(( $(tail -1 "$W/rss") / 1024 ))
}
identical() {  # recovered files in DIR whose sha256 matches an intact deleted file of MANIFEST
  python3 - "$1" "$2" <<'PY'
import hashlib, os, sys
want = set()
for line in open(sys.argv[1], encoding="utf-8"):
    p = line.rstrip("\n").split("\t")
    if len(p) >= 6 and p[0] == "file" and p[4] == "deleted" and p[5] == "intact":
        want.add(p[3])
got = set()
for root, _, files in os.walk(sys.argv[2]):
    for f in files:
        h = hashlib.sha256()
        with open(os.path.join(root, f), "rb") as fh:
            for b in iter(lambda: fh.read(1 << 20), b""):
                h.update(b)
        got.add(h.hexdigest())
print(f"{len(want & got)}/{len(want)}")
PY
}

LOAD0=$(cut -d' ' -f1-3 /proc/loadavg)
NTFS=$W/large_ntfs.img
FAT=$W/large_fat32.img
cat "$NTFS" "$FAT" > /dev/null  # warm the page cache

# The floor: the bytes the scan must read at least.
read -r MFT_OFF MFT_LEN < <(python3 - "$NTFS" <<'PY'
import struct, sys
d = open(sys.argv[1], "rb").read(512)
bps = struct.unpack_from("<H", d, 11)[0]; cl = bps * d[13]
mft = struct.unpack_from("<Q", d, 0x30)[0] * cl
# $MFT's own size is in its record; the manifest tells us how many files there are.
rec = open(sys.argv[1], "rb"); rec.seek(mft); r = rec.read(1024)
off = struct.unpack_from("<H", r, 0x14)[0]
size = 0
while off + 8 <= len(r):
    t, ln = struct.unpack_from("<II", r, off)
    if t == 0xFFFFFFFF or ln == 0: break
    if t == 0x80 and r[off + 8]:
        size = struct.unpack_from("<Q", r, off + 0x30)[0]; break
    off += ln
print(mft, size)
PY
)
# FAT32: the FAT and every directory cluster (live directories, and deleted ones whose first
# cluster is free), read as the listing must read them; the directory clusters are scattered,
# so they are timed by one process reading them in order (best of five) and added to dd's
# time for the FAT.
read -r FAT_META FAT_DIRS FAT_DIR_BYTES < <(python3 - "$FAT" <<'PY'
import struct, sys, time, os
f = open(sys.argv[1], "rb"); d = f.read(512)
bps = struct.unpack_from("<H", d, 11)[0]; spc = d[13]; cs = bps * spc
res = struct.unpack_from("<H", d, 14)[0]; nfats = d[16]; fatsz = struct.unpack_from("<I", d, 36)[0]
root = struct.unpack_from("<I", d, 44)[0]
f.seek(res * bps); fat = f.read(fatsz * bps)
entry = lambda c: struct.unpack_from("<I", fat, c * 4)[0] & 0x0FFFFFFF
data0 = (res + nfats * fatsz) * bps
off = lambda c: data0 + (c - 2) * cs
clusters, todo, seen = [], [(root, True)], set()
while todo:
    c, live = todo.pop()
    chain = []
    while 2 <= c < 0x0FFFFFF7 and c not in seen and len(chain) < 65536:
        seen.add(c); chain.append(c)
        if not live: break          # a deleted directory: its first cluster only
        c = entry(c)
    clusters += chain
    for cc in chain:
        f.seek(off(cc)); b = f.read(cs)
        for i in range(0, cs, 32):
            e = b[i:i + 32]
            if e[0] == 0: break
            if e[11] == 0x0F or not (e[11] & 0x10) or e[0:1] == b".": continue
            first = (struct.unpack_from("<H", e, 20)[0] << 16) | struct.unpack_from("<H", e, 26)[0]
            if e[0] == 0xE5 and entry(first) != 0: continue
            todo.append((first, e[0] != 0xE5))
fd = os.open(sys.argv[1], os.O_RDONLY)
best = None
for _ in range(5):
    t = time.perf_counter()
    for c in clusters: os.pread(fd, cs, off(c))
    t = time.perf_counter() - t
    best = t if best is None else min(best, t)
print((res + nfats * fatsz) * bps, "%.3f" % best, len(clusters) * cs)
PY
)

echo "| what | fernquill | peer | peer time | ratio | floor (dd) | MB read: fernquill | peer | floor |" > "$W/table.md"
echo "|---|---|---|---|---|---|---|---|---|" >> "$W/table.md"
# row WHAT OURS PEER PEER_TIME FLOOR [OURS_CMD PEER_CMD FLOOR_CMD]: the commands, when given, are
# run once more each to count the bytes they read; FLOOR_CMD may instead be "=MB", counted already.
row() {
  local r1="" r2="" r3=""
  [ -n "${6:-}" ] && r1=$(mbread "$6")
  [ -n "${7:-}" ] && r2=$(mbread "$7")
  case "${8:-}" in
    "") ;;
    =*) r3=${8#=} ;;
    *) r3=$(mbread "$8") ;;
  esac
  echo "| $1 | $2 s | $3 | $4 s | $(python3 -c "print('%.1f×' % ($4/max($2,1e-6)))") | $5 | $r1 | $r2 | $r3 |" >> "$W/table.md"
}

DD_NTFS="dd if=$NTFS of=/dev/null bs=1M iflag=skip_bytes,count_bytes skip=$MFT_OFF count=$MFT_LEN"
DD_FAT="dd if=$FAT of=/dev/null bs=1M iflag=count_bytes count=$FAT_META"
dd_ntfs=$(median "$DD_NTFS")
dd_fat=$(python3 -c "print('%.3f' % ($(median "$DD_FAT") + $FAT_DIRS))")
# The FAT32 floor's bytes: the FAT by dd, and the directory clusters (counted by the script).
FAT_FLOOR_MB=$(python3 -c "print('%.1f' % ($FAT_META / 1e6 + $FAT_DIR_BYTES / 1e6))")

# fls -d and ntfsundelete --scan list deleted entries only: so does --deleted-only. The peers
# print a text line per entry: so do these rows; the JSON rows after them are for information.
c="$CLI list $NTFS --recursive --deleted-only"
ours=$(median "$c")
row "NTFS scan + recursive list of deleted" "$ours" "ntfsundelete --scan" "$(median "ntfsundelete -s $NTFS")" "$dd_ntfs s" \
  "$c" "ntfsundelete -s $NTFS" "$DD_NTFS"
row "NTFS scan + recursive list of deleted" "$ours" "fls -r -d -p" "$(median "fls -r -d -p $NTFS")" "$dd_ntfs s" \
  "$c" "fls -r -d -p $NTFS" "$DD_NTFS"
c="$CLI list $NTFS --recursive"
FLS_ALL_NTFS=$(median "fls -r -p $NTFS")
row "NTFS scan + recursive list of all" "$(median "$c")" "fls -r -p" "$FLS_ALL_NTFS" "$dd_ntfs s" \
  "$c" "fls -r -p $NTFS" "$DD_NTFS"
scan=$(median "$CLI list $NTFS")
row "NTFS scan alone (+ root listing)" "$scan" "dd of the MFT" "$dd_ntfs" "$dd_ntfs s" \
  "$CLI list $NTFS" "$DD_NTFS" "$DD_NTFS"
SCAN_RATE=$(python3 -c "print('%.2f M records/s' % ($MFT_LEN / 1024 / $scan / 1e6))")
c="$CLI list $FAT --recursive --deleted-only"
row "FAT32 recursive list of deleted" "$(median "$c")" "fls -r -d -p" "$(median "fls -r -d -p $FAT")" "$dd_fat s" \
  "$c" "fls -r -d -p $FAT" "=$FAT_FLOOR_MB"
c="$CLI list $FAT --recursive"
FLS_ALL_FAT=$(median "fls -r -p $FAT")
row "FAT32 recursive list of all" "$(median "$c")" "fls -r -p" "$FLS_ALL_FAT" "$dd_fat s" \
  "$c" "fls -r -p $FAT" "=$FAT_FLOOR_MB"
EXFAT=$W/large_exfat.img
if [ -f "$EXFAT" ]; then
  cat "$EXFAT" > /dev/null
  c="$CLI list $EXFAT --recursive --deleted-only"
  row "exFAT recursive list of deleted" "$(median "$c")" "fls -r -d -p" "$(median "fls -r -d -p $EXFAT")" "" \
    "$c" "fls -r -d -p $EXFAT"
  c="$CLI list $EXFAT --recursive"
  row "exFAT recursive list of all" "$(median "$c")" "fls -r -p" "$(median "fls -r -p $EXFAT")" "" \
    "$c" "fls -r -p $EXFAT"
  # The same volume without holes, as a raw copy of a card is: the orphan pass reads every free
  # cluster of it.
  DENSE=$W/large_exfat_dense.img
  [ -f "$DENSE" ] && [ "$DENSE" -nt "$EXFAT" ] || cp --sparse=never "$EXFAT" "$DENSE"
  cat "$DENSE" > /dev/null
  c="$CLI list $DENSE --recursive"
  row "exFAT recursive list of all, dense copy" "$(median "$c")" "fls -r -p" "$(median "fls -r -p $DENSE")" "" \
    "$c" "fls -r -p $DENSE"
fi
c="$CLI list $NTFS --recursive --json"
row "NTFS scan + recursive list of all, JSON" "$(median "$c")" "fls -r -p" "$FLS_ALL_NTFS" "$dd_ntfs s" \
  "$c" "fls -r -p $NTFS" "$DD_NTFS"
c="$CLI list $FAT --recursive --json"
row "FAT32 recursive list of all, JSON" "$(median "$c")" "fls -r -p" "$FLS_ALL_FAT" "$dd_fat s" \
  "$c" "fls -r -p $FAT" "=$FAT_FLOOR_MB"

# A million MFT records, hand-made (the real tools take hours to make so many files).
MILLION=$W/crafted_1m.img
if [ ! -f "$MILLION" ]; then
  cmake --build build/release --target craft_ntfs_image >/dev/null
  build/release/bench/craft_ntfs_image "$MILLION" 1000000 >/dev/null
fi
head -c 1100M "$MILLION" > /dev/null  # the MFT; the rest is a sparse tail
DD_MILLION="dd if=$MILLION of=/dev/null bs=1M iflag=skip_bytes,count_bytes skip=65536 count=1024000000"
dd_million=$(median "$DD_MILLION")
row "NTFS scan alone, 1,000,000 records" "$(median "$CLI list $MILLION")" "dd of the MFT" "$dd_million" "$dd_million s" \
  "$CLI list $MILLION" "$DD_MILLION" "$DD_MILLION"

rm -rf "$W/out"; mkdir -p "$W/out"
ours=$(slow "bash -c 'rm -rf $W/out/f; mkdir $W/out/f; $CLI recover $NTFS --recursive --deleted-only --to $W/out/f >/dev/null || true'")
peer=$(slow "bash -c 'rm -rf $W/out/u; mkdir $W/out/u; LC_ALL=C.UTF-8 ntfsundelete $NTFS -u -m \"*\" -T -d $W/out/u >/dev/null 2>&1 || true'")
row "NTFS recover all deleted" "$ours" "ntfsundelete -u" "$peer" ""
peer=$(slow "bash -c 'rm -rf $W/out/t; mkdir $W/out/t; tsk_recover $NTFS $W/out/t >/dev/null 2>&1 || true'")
row "NTFS recover all deleted" "$ours" "tsk_recover" "$peer" ""

# One 1 GiB deleted file: our copy against icat and dd over the same clusters.
BIG=$W/big1g.img
if [ ! -f "$BIG" ]; then
  cmake --build build/release --target ntfs_builder >/dev/null
  truncate -s 1536M "$BIG" && mkntfs -F -f -Q -q "$BIG"
  printf 'write big.bin 1024M 7\nrm big.bin\n' | build/release/tests/fixtures/ntfs_builder --no-readback "$BIG" "$W/big1g.manifest"
fi
BIG_INODE=$(awk '/^# record=/{split($0,a,/[ =]/); rec=a[3]} /\tbig.bin\t/{print rec; exit}' "$W/big1g.manifest")
# The floor: dd over every run of the file, in order, into one output.
python3 - "$BIG" "$W/big1g.manifest" "$W/out/dd.bin" > "$W/dd_big.sh" <<'PY'
import struct, sys
img, manifest, out = sys.argv[1:4]
d = open(img, "rb").read(512)
cl = struct.unpack_from("<H", d, 11)[0] * d[13]
runs = ""
for line in open(manifest, encoding="utf-8"):
    if line.startswith("# record="):
        runs = line.split("runs=")[1].strip()
    elif "\tbig.bin\t" in line:
        break
print(f"rm -f {out}")
for r in runs.split(","):
    lcn, count = (int(x) for x in r.split("+"))
    print(f"dd if={img} of={out} bs=1M iflag=skip_bytes,count_bytes oflag=append conv=notrunc "
          f"skip={lcn * cl} count={count * cl} 2>/dev/null")
PY
cat "$BIG" > /dev/null
c="rm -rf $W/out/g; mkdir -p $W/out/g; $CLI recover $BIG big.bin --to $W/out/g >/dev/null"
ours=$(median "bash -c '$c'")
row "1 GiB deleted file" "$ours" "icat" "$(median "bash -c 'icat $BIG $BIG_INODE > $W/out/icat.bin'")" \
  "$(median "bash $W/dd_big.sh") s" "$c" "icat $BIG $BIG_INODE > $W/out/icat.bin" "bash $W/dd_big.sh"
rm -f "$W/out/icat.bin" "$W/out/dd.bin"

{
  echo
  echo "| memory (max RSS) | MiB |"
  echo "|---|---|"
  echo "| fernquill list NTFS | $(maxrss "$CLI list $NTFS --recursive --json") |"
  echo "| fernquill scan of 1,000,000 records | $(maxrss "$CLI list $MILLION") |"
  echo "| ntfsundelete --scan | $(maxrss "ntfsundelete -s $NTFS") |"
  echo "| fls -r -d -p NTFS | $(maxrss "fls -r -d -p $NTFS") |"
  echo "| fernquill list FAT32 | $(maxrss "$CLI list $FAT --recursive --json") |"
  echo "| fls -r -d -p FAT32 | $(maxrss "fls -r -d -p $FAT") |"
  echo
  echo "| deleted entries listed | fernquill | fls -r -d -p |"
  echo "|---|---|---|"
  for img in "$NTFS" "$FAT" $( [ -f "$EXFAT" ] && echo "$EXFAT" ); do
    echo "| $(basename "$img") | $("$CLI" list "$img" --recursive --deleted-only --json | grep -c '"path"') | $(fls -r -d -p "$img" | wc -l) |"
  done
  echo
  echo "| byte-identical deleted files recovered (NTFS) | count |"
  echo "|---|---|"
  echo "| fernquill | $(identical "$W/large_ntfs.manifest" "$W/out/f") |"
  echo "| ntfsundelete | $(identical "$W/large_ntfs.manifest" "$W/out/u") |"
  echo "| tsk_recover | $(identical "$W/large_ntfs.manifest" "$W/out/t") |"
} >> "$W/table.md"

# Reading through the mount (Linux, FUSE) against recover: its own tables, printed after these.
bash bench/mount_bench.sh "$W" "$CLI" > "$W/mount_table.md" 2>&1 || echo "mount_bench.sh failed" >> "$W/mount_table.md"
# The deep scan and carving against PhotoRec on volumes formatted over: its own table.
bash bench/deep_compare.sh "$W" "$CLI" "${DEEP_FIXTURES:-}" > "$W/deep_table.md" 2>&1 || echo "deep_compare.sh failed" >> "$W/deep_table.md"

echo "# $(date -u +%F) on $(nproc) cores, $(free -g | awk '/Mem/{print $2}') GiB, $(uname -r); load before: $LOAD0"
echo "NTFS scan rate (record slots of the MFT / scan time): $SCAN_RATE"
echo "MB read: what one run of the command read (rchar, read and pread calls), 10^6 bytes;"
echo "the floor's is dd's (for FAT32 the FAT plus every directory cluster, counted)"
cat "$W/table.md"
echo
cat "$W/mount_table.md"
echo
cat "$W/deep_table.md"
