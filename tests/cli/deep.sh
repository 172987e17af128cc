#!/usr/bin/env bash
# fernquill-cli list --deep and recover --deep on volumes formatted over: the file systems that
# were there before come back as folders at the root, and every file whose bytes still lie
# where the old volume put them and whose name survived is recovered byte-identical through
# them; files cut from their content come back under the folder by type; bytes no engine
# knows are searched too, and a search that finds nothing says so.
set -euo pipefail
CLI=$1
FIX=$2
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
passes=0
fails=0
check() {  # what, then the command whose success passes
  local what=$1; shift
  if "$@"; then passes=$((passes+1)); else echo "FAIL: $what"; fails=$((fails+1)); fi
}

# Each file of the manifest that the old volume still holds in place and by name (the FAT and
# exFAT sets: `intact` without `entry-lost`; the carving set: `whole` and `split`) is among the
# files recovered, byte for byte.
every_kept_file_back() {  # manifest, folder recovered into, kind of manifest
  python3 - "$1" "$2" "$3" <<'PY'
import hashlib, os, sys
manifest, folder, kind = sys.argv[1:]
got = set()
for root, _, files in os.walk(folder):
    for f in files:
        with open(os.path.join(root, f), "rb") as fh:
            got.add(hashlib.sha256(fh.read()).hexdigest())
want, missing = 0, []
for line in open(manifest, encoding="utf-8"):
    if line.startswith("#"):
        continue
    f = line.rstrip("\n").split("\t")
    if kind == "carve":
        keep = len(f) > 4 and f[4] in ("whole", "split")
        name, sha = f[0], f[3]
    else:
        keep = f[0] == "file" and f[5] == "intact" and "entry-lost" not in (f[6] if len(f) > 6 else "")
        name, sha = f[1], f[3]
    if keep:
        want += 1
        if sha not in got:
            missing.append(name)
if missing or want == 0:
    print(f"{manifest}: {len(missing)} of {want} not recovered byte-identical: {missing[:5]}")
    sys.exit(1)
PY
}

for set in deepfat32-same deepfat32-other deepfat16-other deepexfat-other deepfat32-loose; do
  img=$FIX/$set.img
  [ -f "$img" ] || continue
  "$CLI" recover "$img" --deep -r --to "$T/$set" > "$T/$set.out" 2> "$T/$set.err" || true
  check "$set: every file kept in place comes back" every_kept_file_back "$FIX/$set.manifest" "$T/$set" fat
done

if [ -f "$FIX/carve.img" ]; then
  "$CLI" list "$FIX/carve.img" --deep -r > "$T/carve.list" 2> "$T/carve.err"
  check "carve: the folder by type is listed" grep -q $'\t按类型找到的文件/图片/IMG_20200124_231153_[0-9]*\\.jpg$' "$T/carve.list"
  "$CLI" recover "$FIX/carve.img" "按类型找到的文件" --deep -r --to "$T/carve" > /dev/null 2>&1 || true
  check "carve: every whole file comes back" every_kept_file_back "$FIX/carve.manifest" "$T/carve" carve
  # The JSON gives each carved file where it starts, its type and its length: the recovered
  # file's first bytes are the image's at that offset (its first piece begins there).
  "$CLI" list "$FIX/carve.img" --deep -r --json > "$T/carve.json" 2> /dev/null
  check "carve: offsets, types and lengths in the JSON" python3 - "$T/carve.json" "$FIX/carve.img" "$T/carve" <<'PY'
import json, os, sys
rows, img, out = json.load(open(sys.argv[1], encoding="utf-8")), open(sys.argv[2], "rb"), sys.argv[3]
carved = [r for r in rows if "carved" in r]
assert carved, "no carved file in the JSON"
checked = 0
for r in carved:
    c = r["carved"]
    assert c["length"] == r["size"] and r["name"].endswith("." + c["type"]) and c["offset"] % 512 == 0, r
    f = os.path.join(out, r["path"].split("/", 1)[1])
    if not os.path.isfile(f):
        continue
    head = open(f, "rb").read(512)
    img.seek(c["offset"])
    assert img.read(len(head)) == head, r["path"]
    checked += 1
assert checked > 0, "no carved file recovered to compare"
assert not any("carved" in r or "found_volume" in r for r in rows if not r["path"].startswith("按类型找到的文件")), "marks on other rows"
PY
fi

# The same on exFAT and NTFS volumes formatted again: every file comes back whole, under the
# name its content gives it where it gives one.
for set in carve_exfat carve_ntfs; do
  img=$FIX/$set.img
  [ -f "$img" ] || continue
  "$CLI" list "$img" --deep -r > "$T/$set.list" 2> "$T/$set.err"
  "$CLI" recover "$img" "按类型找到的文件" --deep -r --to "$T/$set" > /dev/null 2>&1 || true
  check "$set: every whole file comes back" every_kept_file_back "$FIX/$set.manifest" "$T/$set" carve
  check "$set: the names from content" python3 - "$FIX/$set.manifest" "$T/$set.list" <<'PY'
import sys
listed = {l.rstrip("\n").split("\t")[-1].rsplit("/", 1)[-1] for l in open(sys.argv[2], encoding="utf-8")}
missing = [f[5] for f in (l.rstrip("\n").split("\t") for l in open(sys.argv[1], encoding="utf-8"))
           if f[5] != "-" and f[5] not in listed]
if missing:
    sys.exit(f"not listed: {missing}")
PY
done

if [ -f "$FIX/deep_ntfs_disk.img" ]; then
  # A whole disk whose partition table is gone: the NTFS volume is found where it began.
  "$CLI" list "$FIX/deep_ntfs_disk.img" --deep --json > "$T/disk.json" 2> "$T/disk.err"
  check "disk: the old NTFS volume is found at sector 2048" \
    python3 -c 'import json,sys; sys.exit(0 if any(e["name"] == "之前的NTFS卷 (深度扫描, 起始扇区 2048)" and e["directory"] and e["found_volume"] == {"kind": "NTFS", "start": 2048 * 512} for e in json.load(open(sys.argv[1], encoding="utf-8"))) else 1)' "$T/disk.json"
fi

# Bytes no engine knows: no "unknown format" refusal, the search runs and says it found nothing.
head -c 3000000 /dev/zero > "$T/zeros.img"
check "zeros: the deep scan runs" "$CLI" list "$T/zeros.img" --deep 2>/dev/null
"$CLI" list "$T/zeros.img" --deep 2> "$T/zeros.err" > /dev/null
check "zeros: it says it found nothing" grep -q "深度扫描已完成，没有找到" "$T/zeros.err"

echo "deep: $passes passed, $fails failed"
[ "$fails" -eq 0 ]
