#!/usr/bin/env bash
# Whole-disk images (MBR, extended + logical, GPT) and the same disks as E01, VHD, VHDX, VMDK and
# QCOW2: every partition is listed and every file its manifest calls intact comes back
# byte-identical through DISK@N; a disk with several partitions is never picked from silently;
# a partition the table puts outside the disk or over another one is refused, never read.
set -euo pipefail
CLI=$1
FIX=$2
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
fails=0
passes=0
check() {  # description, then the command's status decides
  if "${@:2}"; then passes=$((passes+1)); else echo "FAIL: $1"; fails=$((fails+1)); fi
}

if [ ! -f "$FIX/mbr.img" ]; then
  echo "whole-disk fixtures missing (sfdisk/sgdisk not installed?): skipped"
  exit 0
fi
for f in ext.E01 gpt.qcow2 mbr.vhd single.vhdx ext.vmdk; do
  [ -f "$FIX/$f" ] || echo "$f missing (ewf-tools or qemu-utils not installed): skipped"
done

# Recovery through every partition of every disk that has a .parts list.
for parts in "$FIX"/*.parts; do
  disk=${parts%.parts}
  name=$(basename "$disk")
  [ -f "$disk" ] || continue
  before=$(sha256sum < "$disk")
  while IFS=$'\t' read -r n manifest; do
    out="$T/$name-$n"
    mkdir -p "$out"
    rc=0
    "$CLI" recover "$disk@$n" --recursive --deleted-only --to "$out" > "$T/stdout" 2> "$T/stderr" || rc=$?
    if [ "$rc" -ne 0 ] && [ "$rc" -ne 2 ]; then
      echo "FAIL: $name@$n: recover exited $rc"; cat "$T/stderr"; fails=$((fails+1)); continue
    fi
    check "$name@$n: deleted intact files of $manifest byte-identical" python3 - "$FIX/$manifest" "$out" <<'PY'
import hashlib, os, sys
manifest, out = sys.argv[1], sys.argv[2]
want = {}
for line in open(manifest, encoding="utf-8"):
    if line.startswith("#") or not line.strip():
        continue
    p = line.rstrip("\n").split("\t")
    if p[0] == "file" and p[4] == "deleted" and p[5] == "intact" and "stream=" not in (p[6] if len(p) > 6 else ""):
        want.setdefault(p[3], []).append(p[1])
got = set()
for root, _, files in os.walk(out):
    for f in files:
        with open(os.path.join(root, f), "rb") as fh:
            got.add(hashlib.sha256(fh.read()).hexdigest())
missing = [paths[0] for sha, paths in want.items() if sha not in got]
for m in missing:
    print("  not recovered intact:", m)
if not want:
    print("  manifest has no deleted intact file")
sys.exit(1 if missing or not want else 0)
PY
  done < "$parts"
  check "$name unchanged" test "$before" = "$(sha256sum < "$disk")"
done

# volumes DISK: each partition, its kind, and the keys of --json.
"$CLI" volumes "$FIX/ext.img" > "$T/ext.txt"
check "volumes ext.img lists 1, 2 (extended), 5 and 6" python3 - "$T/ext.txt" "$FIX/ext.img" <<'PY'
import sys
lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
names = [l.split("\t")[0] for l in lines]
disk = sys.argv[2]
assert names == [disk + "@1", disk + "@2", disk + "@5", disk + "@6"], names
assert "分区 2 · 扩展分区" in lines[1], lines[1]
assert "分区 5 · FAT32 · 48.0 MB · FQFAT32" in lines[2], lines[2]
PY
"$CLI" volumes --json "$FIX/gpt.img" > "$T/gpt.json"
check "volumes --json gpt.img: keys, kinds, the unknown partition" python3 - "$T/gpt.json" <<'PY'
import json, sys
v = json.load(open(sys.argv[1], encoding="utf-8"))
assert [e["partition"] for e in v] == [1, 2, 3], v
for e in v:
    for k in ("path", "kind", "label", "size", "model", "partition", "description", "usable"):
        assert k in e, (k, e)
assert v[0]["kind"] == "FAT" and v[0]["label"] == "FQFAT16" and v[0]["size"] == 32 << 20 and v[0]["offset"] == 1 << 20
assert v[2]["kind"] == "" and not v[2]["usable"] and "不扫描" in v[2]["description"]
PY
"$CLI" volumes --json > "$T/sys.json"
check "volumes --json: model, size, label, partition on every entry" python3 -c '
import json, sys
for e in json.load(open(sys.argv[1])):
    assert all(k in e for k in ("model", "size", "label", "partition")), e' "$T/sys.json"

# Choosing: several usable partitions and no choice is an error that lists them; one opens.
rc=0; "$CLI" list "$FIX/ext.img" > /dev/null 2> "$T/err" || rc=$?
check "ext.img without a partition: exit 1" test "$rc" = 1
check "ext.img without a partition: the choices listed" grep -q "ext.img@5" "$T/err"
check "single.img opens its only partition" bash -c "'$CLI' list '$FIX/single.img' | grep -q Docs"
check "--partition 5 lists the FAT32 partition" bash -c "'$CLI' list --partition 5 '$FIX/ext.img' | grep -q Docs"
rc=0; "$CLI" list --partition 1 "$FIX/ext.img@5" > /dev/null 2> "$T/err" || rc=$?
check "@5 and --partition 1 disagree: refused" test "$rc" = 1
rc=0; "$CLI" list "$FIX/ext.img@9" > /dev/null 2> "$T/err" || rc=$?
check "no partition 9: refused, partitions listed" bash -c "[ $rc = 1 ] && grep -q '没有分区 9' '$T/err'"

# Tables that are wrong: the partition is refused with the reason, the others still open.
rc=0; "$CLI" list "$FIX/outside.img@2" > /dev/null 2> "$T/err" || rc=$?
check "partition past the end: refused" bash -c "[ $rc = 1 ] && grep -q '超出磁盘末尾' '$T/err'"
check "outside.img: partition 1 still opens" bash -c "'$CLI' list '$FIX/outside.img' | grep -q Docs"
rc=0; "$CLI" list "$FIX/overlap.img@2" > /dev/null 2> "$T/err" || rc=$?
check "overlapping partitions: refused" bash -c "[ $rc = 1 ] && grep -q '重叠' '$T/err'"

# A stale RAID signature in a FAT volume does not make it unknown.
check "stale.img lists as FAT" bash -c "'$CLI' list '$FIX/stale.img' | grep -q Docs"

echo "$passes passed, $fails failed"
[ "$fails" -eq 0 ]
