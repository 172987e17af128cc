#!/usr/bin/env bash
# fernquill-cli list on the NTFS fixtures: the recursive JSON listing holds every manifest entry
# (path, deleted flag, directory flag, size, three time texts; a named stream as "file:stream"
# with its `stream` key; a hard-linked file under each name; recoverability of deleted files;
# system files whose times were never set have empty ones; the entries of a folder whose record
# was reused in the orphan folder 孤立文件, which has no times; a volume with a stale ext2
# signature opens by its NTFS boot sector), a subdirectory can be listed on its own, and --deleted-only keeps deleted entries only.
set -euo pipefail
CLI=$1
FIX=$2
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
passes=0
fails=0

for img in ntfs ntfs512 ntfs4k ntfs_cases; do
  [ -f "$FIX/$img.img" ] || continue
  if ! "$CLI" list "$FIX/$img.img" --recursive --json > "$T/$img.json" 2> "$T/$img.err"; then
    echo "$img: list failed"; cat "$T/$img.err"; fails=$((fails+1)); continue
  fi
  if python3 - "$FIX/$img.manifest" "$T/$img.json" <<'PY'
import collections, json, re, sys
manifest, listing = sys.argv[1], json.load(open(sys.argv[2], encoding="utf-8"))
time_re = re.compile(r"^\d{4}年\d{2}月\d{2}日 \d{2}:\d{2}:\d{2}$")
have = collections.Counter()
for e in listing:
    assert set(e) >= {"path", "name", "deleted", "directory", "size", "created", "modified", "accessed"}, e
    assert e["path"].split("/")[-1] == e["name"], e
    have[(e["path"], e["deleted"], e["directory"], 0 if e["directory"] else e["size"])] += 1
    for k in ("created", "modified", "accessed"):
        assert time_re.match(e[k]) or (e[k] == "" and (e["name"].startswith("$") or e["path"] == "孤立文件")), (k, e)
    if ":" in e["name"] and not e["directory"]:
        assert e.get("stream") and e["name"].endswith(":" + e["stream"]), e
    assert e["recoverability"] == "" if not e["deleted"] or e["directory"] else e["recoverability"], e
bad = 0
for line in open(manifest, encoding="utf-8"):
    if line.startswith("#") or not line.strip():
        continue
    p = line.rstrip("\n").split("\t")
    tags = p[6].split(",") if len(p) > 6 else []
    stream = next((t[7:] for t in tags if t.startswith("stream=")), "")
    orphan_of = next((t[7:] for t in tags if t.startswith("orphan=")), "")
    nameless = next((t[9:] for t in tags if t.startswith("nameless=")), "")
    path = p[1]
    if orphan_of:  # below a folder whose record another file took: in the orphan folder
        path = "孤立文件" + path[len(orphan_of):]
    if nameless:  # no name left on disk: named after its record, in the orphan folder
        path = "孤立文件/无名文件-" + nameless
    if p[0] == "file":  # file names are shown trimmed
        head, _, tail = path.rpartition("/")
        path = (head + "/" if head else "") + (tail + (":" + stream if stream else "")).strip()
    key = (path, p[4] == "deleted", p[0] == "dir", 0 if p[0] == "dir" else int(p[2]))
    if have[key] == 0:
        print("  missing:", key); bad += 1
    else:
        have[key] -= 1
sys.exit(1 if bad else 0)
PY
  then passes=$((passes+1)); else echo "$img: listing does not match the manifest"; fails=$((fails+1)); fi
done

if [ -f "$FIX/ntfs.img" ]; then
  # One directory, not recursive: its own entries only, paths from the root.
  "$CLI" list "$FIX/ntfs.img" docs/reports --json > "$T/sub.json"
  if python3 -c 'import json,sys; v=json.load(open(sys.argv[1])); assert [e["path"] for e in v]==["docs/reports/2024"], v' "$T/sub.json"
  then passes=$((passes+1)); else echo "subdirectory listing wrong"; fails=$((fails+1)); fi
  "$CLI" list "$FIX/ntfs.img" --recursive --deleted-only --json > "$T/del.json"
  if python3 -c 'import json,sys; v=json.load(open(sys.argv[1])); assert v and all(e["deleted"] for e in v); assert any(e["path"]=="trash/inner/deeper/d.txt" for e in v)' "$T/del.json"
  then passes=$((passes+1)); else echo "--deleted-only wrong"; fails=$((fails+1)); fi
  if "$CLI" list "$FIX/ntfs.img" no/such/dir 2>/dev/null; then echo "missing directory listed"; fails=$((fails+1)); else passes=$((passes+1)); fi
fi

echo "$passes passed, $fails failed"
[ "$fails" -eq 0 ]
