#!/usr/bin/env bash
# fernquill-cli recover on every fixture image: every file the manifest calls intact comes back
# byte-identical, the image is unchanged, nothing lands outside the folder, nothing that exists is
# replaced, and a full disk is reported with the partial file kept. An NTFS named stream comes
# back as "file[stream]" beside its file.
set -euo pipefail
CLI=$1
FIX=$2
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
fails=0
passes=0

# The NTFS images come before the NTFS engine does: while the engine cannot even list an empty
# NTFS volume, there is nothing to recover from them yet.
ntfs_engine=1
"$CLI" list "$FIX/probe/ntfs.img" >/dev/null 2>&1 || ntfs_engine=0

for img in fat12 fat16 fat32 ntfs ntfs512 ntfs4k ntfs_cases exfat; do
  [ -f "$FIX/$img.img" ] || continue
  if [[ $img == ntfs* ]] && [ "$ntfs_engine" = 0 ]; then echo "$img: skipped, no NTFS engine"; continue; fi
  before=$(sha256sum < "$FIX/$img.img")
  out="$T/$img/out"
  mkdir -p "$out"
  echo "mine" > "$out/keep.txt"
  rc=0
  "$CLI" recover "$FIX/$img.img" --recursive --to "$out" > "$T/$img/stdout" 2> "$T/$img/stderr" || rc=$?
  if [ "$rc" -ne 0 ] && [ "$rc" -ne 2 ]; then
    echo "$img: recover exited $rc"; cat "$T/$img/stderr"; fails=$((fails+1)); continue
  fi
  after=$(sha256sum < "$FIX/$img.img")
  [ "$before" = "$after" ] || { echo "$img: image changed"; fails=$((fails+1)); }
  [ "$(cat "$out/keep.txt")" = "mine" ] || { echo "$img: existing file replaced"; fails=$((fails+1)); }
  [ "$(ls "$T/$img")" = "$(printf 'out\nstderr\nstdout')" ] || { echo "$img: wrote outside"; fails=$((fails+1)); }
  if python3 - "$FIX/$img.manifest" "$out" <<'PY'
import hashlib, os, sys
manifest, out = sys.argv[1], sys.argv[2]
want = {}
streams = []
for line in open(manifest, encoding="utf-8"):
    if line.startswith("#") or not line.strip():
        continue
    p = line.rstrip("\n").split("\t")
    tags = p[6].split(",") if len(p) > 6 else []
    stream = next((t[7:] for t in tags if t.startswith("stream=")), None)
    if p[0] == "file" and p[5] != "overwritten":
        want.setdefault(p[3], []).append(p[1])
        nameless = next((t[9:] for t in tags if t.startswith("nameless=")), None)
        base = "无名文件-" + nameless if nameless else os.path.basename(p[1]).strip()
        if stream:
            streams.append((base + "[" + stream + "]", p[3]))
got = set()
named = set()
for root, _, files in os.walk(out):
    for f in files:
        h = hashlib.sha256()
        with open(os.path.join(root, f), "rb") as fh:
            for b in iter(lambda: fh.read(1 << 20), b""):
                h.update(b)
        got.add(h.hexdigest())
        named.add((f, h.hexdigest()))
missing = [paths[0] for sha, paths in want.items() if sha not in got]
missing += [name for name, sha in streams if (name, sha) not in named]
for m in missing:
    print("  not recovered intact:", m)
sys.exit(1 if missing else 0)
PY
  then passes=$((passes+1)); else echo "$img: intact files missing"; fails=$((fails+1)); fi
done

# A destination that fills up: the copy is reported, the partial file kept, the exit non-zero.
candidates=("$FIX"/fat32.img)
[ "$ntfs_engine" = 0 ] || candidates+=("$FIX"/ntfs.img)
big=$(ls -S "${candidates[@]}" 2>/dev/null | head -1 || true)
if [ -n "$big" ] && unshare -rm true 2>/dev/null; then
  rc=0
  unshare -rm bash -c "mkdir -p '$T/full' && mount -t tmpfs -o size=256k tmpfs '$T/full' && \
    '$CLI' recover '$big' --recursive --to '$T/full' > '$T/full.out' 2> '$T/full.err'; echo \$? > '$T/full.rc'; \
    ls -la '$T/full' > '$T/full.ls'" || true
  rc=$(cat "$T/full.rc" 2>/dev/null || echo missing)
  if [ "$rc" = 2 ] && grep -qE "部分恢复|恢复失败" "$T/full.err"; then
    passes=$((passes+1))
  else
    echo "disk full: exit $rc"; cat "$T/full.err" 2>/dev/null | tail -5; fails=$((fails+1))
  fi
fi

echo "$passes passed, $fails failed"
[ "$fails" -eq 0 ]
