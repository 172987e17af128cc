#!/usr/bin/env bash
# The deep scan against PhotoRec on volumes formatted over (the deep-scan and carving fixture
# sets): `fernquill-cli recover IMAGE --deep -r` and `photorec /cmd IMAGE ...,wholespace,search`
# (every file type, the whole space, its other options left as they come) on the same image,
# one after the other, warm cache. Counted for each: the files of the old volume recovered
# byte-identical (by sha256 against the manifest), how many of those under their original
# name, how many under a name taken from their content, and the time and MB/s (the image's
# size over the wall time).
#
#   bench/deep_compare.sh WORKDIR CLI [FIXDIR]
#
# FIXDIR holds the fixture images (build_carve.sh, build_carve_volumes.sh, build_deep_fat.sh,
# build_deep_ntfs.sh); without it they are built into WORKDIR/deep (the NTFS set needs
# build/release's ntfs_builder, the exFAT ones root and FUSE: sets that cannot be made are left
# out). Called at the end of bench/compare.sh; prints a Markdown table.
set -euo pipefail
W=$(mkdir -p "$1" && cd "$1" && pwd)
CLI=$(realpath "$2")
FIX=${3:+$(realpath "$3")}
cd "$(dirname "$0")/.."
RUNS=${RUNS:-3}
command -v photorec >/dev/null || {
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends testdisk >/dev/null
}
if [ -z "$FIX" ]; then
  FIX=$W/deep
  mkdir -p "$FIX"
  [ -f "$FIX/carve.img" ] || bash tests/fixtures/build_carve.sh "$FIX" >/dev/null
  [ -f "$FIX/carve_ntfs.img" ] || bash tests/fixtures/build_carve_volumes.sh "$FIX" >/dev/null
  [ -f "$FIX/deepfat32-other.img" ] || bash tests/fixtures/build_deep_fat.sh "$FIX" >/dev/null
  if [ ! -f "$FIX/deep_ntfs.img" ]; then
    cmake --build build/release --target ntfs_builder >/dev/null 2>&1 || true
    B=$PWD/build/release/tests/fixtures/ntfs_builder
    if [ -x "$B" ]; then bash tests/fixtures/build_deep_ntfs.sh "$FIX" "$B" >/dev/null; fi
  fi
fi

# image  manifest  kind of manifest (what the old volume held and what of it still lies in place)
SETS=(
  "carve.img carve.manifest carve"
  "carve_exfat.img carve_exfat.manifest carve"
  "carve_ntfs.img carve_ntfs.manifest carve"
  "deepfat32-other.img deepfat32-other.manifest fat"
  "deepfat16-other.img deepfat16-other.manifest fat"
  "deepexfat-other.img deepexfat-other.manifest fat"
  "deep_ntfs.img deep_ntfs_before.manifest ntfs"
  "deep_ntfs_c8k.img deep_ntfs_before.manifest ntfs"
)
echo "| image | MB | files in place | tool | byte-identical | original name | name from content | time | MB/s |"
echo "|---|---|---|---|---|---|---|---|---|"
for s in "${SETS[@]}"; do
  read -r img man kind <<<"$s"
  [ -f "$FIX/$img" ] && [ -f "$FIX/$man" ] || continue
  python3 - "$FIX/$img" "$FIX/$man" "$kind" "$CLI" "$W/deep_out" "$RUNS" <<'PY'
import hashlib, os, re, shutil, subprocess, sys, time
img, man, kind, cli, out, runs = sys.argv[1:7]
runs = int(runs)

def sha(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for b in iter(lambda: f.read(1 << 20), b""):
            h.update(b)
    return h.hexdigest()

# The files of the old volume that can come back at all: sha256 -> their name.
want = {}
runs_of = None
with open(img, "rb") as im:
    for line in open(man, encoding="utf-8"):
        if line.startswith("# record="):
            runs_of = line.split("runs=")[1].strip()
            continue
        if line.startswith("#"):
            continue
        f = line.rstrip("\n").split("\t")
        if kind == "carve":
            if len(f) > 4 and f[4] in ("whole", "split"):
                want[f[3]] = f[0]
        elif kind == "fat":
            if f[0] == "file" and f[5] == "intact":
                want[f[3]] = f[1].rsplit("/", 1)[-1]
        else:
            # NTFS: the manifest gives each file's runs (LCN+clusters, 4096-byte clusters); a file
            # still in place is one whose bytes there still hash to the manifest's. Files held in
            # their record (runs=resident) and named streams are left out.
            if f[0] != "file" or "stream" in (f[6] if len(f) > 6 else "") or runs_of in (None, "-", "resident"):
                continue
            size, data = int(f[2]), b""
            for r in runs_of.split(","):
                lcn, n = (int(x) for x in r.split("+"))
                im.seek(lcn * 4096)
                data += im.read(n * 4096)
            if hashlib.sha256(data[:size]).hexdigest() == f[3]:
                want[f[3]] = f[1].rsplit("/", 1)[-1]

def run(cmd, cwd):
    best = None
    for _ in range(runs):
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        t = time.perf_counter()
        subprocess.run(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        t = time.perf_counter() - t
        best = t if best is None else min(best, t)
    return best

def count(content_name):
    got = {}
    for root, _, files in os.walk(out):
        for n in files:
            got.setdefault(sha(os.path.join(root, n)), []).append(n)
    same = [h for h in want if h in got]
    original = sum(1 for h in same if want[h] in got[h])
    content = sum(1 for h in same if want[h] not in got[h] and any(content_name(n) for n in got[h]))
    return len(same), original, content

open(img, "rb").read()  # warm the page cache
mb = os.path.getsize(img) / 1e6
rows = []
t = run([cli, "recover", img, "--deep", "-r", "--to", out + "/f"], out)
# A carved file without a name from its content is called 文件_<sector>.
rows.append(("fernquill recover --deep", t, count(lambda n: not re.match(r"文件_\d+(\.|$)", n))))
t = run(["photorec", "/log", "/d", out + "/p", "/cmd", img,
         "partition_none,fileopt,everything,enable,wholespace,search"], out)
# PhotoRec calls a file f<sector>.<ext>, or f<sector>_<name>.<ext> with a name from its content.
rows.append(("photorec", t, count(lambda n: re.match(r"f\d+_.", n) is not None)))
for tool, t, (same, original, content) in rows:
    print(f"| {os.path.basename(img)} | {mb:.1f} | {len(want)} | {tool} | {same} | {original} | {content} "
          f"| {t:.2f} s | {mb / t:.0f} |")
shutil.rmtree(out, ignore_errors=True)
PY
done
