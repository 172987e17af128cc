#!/usr/bin/env bash
# fernquill-cli on the fatcases images (build_fat_cases.sh): a recursive recovery brings every
# file the manifest calls intact back byte-identical under its own path (files under a folder
# deleted the Windows way, past a deleted folder's first cluster, in the orphan folder, the
# fragmented deleted file), --deleted-only brings back the deleted ones and no live one, the
# JSON listing marks orphans and recoverability and holds no garbage slot, --no-orphans leaves
# the orphan folder out, and a PATH typed in another case is found.
set -euo pipefail
CLI=$1
FIX=$2
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
fails=0
fail() { echo "$*"; fails=$((fails + 1)); }

check_tree() {  # manifest outdir mode(all|deleted)
  python3 - "$@" <<'PY'
import hashlib, os, sys
manifest, out, mode = sys.argv[1:4]
bad = 0
for line in open(manifest, encoding="utf-8"):
    if line.startswith("#") or not line.strip():
        continue
    kind, path, size, sha, state, content = line.rstrip("\n").split("\t")[:6]
    if kind != "file":
        continue
    f = os.path.join(out, path)
    if mode == "deleted" and state == "live":
        if os.path.exists(f):
            print("  live file recovered with --deleted-only:", path); bad += 1
        continue
    if content != "intact":
        continue
    if not os.path.isfile(f):
        print("  missing:", path); bad += 1; continue
    if hashlib.sha256(open(f, "rb").read()).hexdigest() != sha:
        print("  bytes differ:", path); bad += 1
sys.exit(1 if bad else 0)
PY
}

for img in fatcases16 fatcases32; do
  [ -f "$FIX/$img.img" ] || { fail "$img: no image"; continue; }
  for mode in all deleted; do
    out=$T/$img-$mode
    mkdir -p "$out"
    flag=()
    [ $mode = deleted ] && flag=(--deleted-only)
    rc=0
    "$CLI" recover "$FIX/$img.img" -r "${flag[@]}" --to "$out" > "$T/stdout" 2> "$T/stderr" || rc=$?
    # Files from reused clusters make the run end with 2, never more.
    [ "$rc" -le 2 ] || { fail "$img $mode: exit $rc"; cat "$T/stderr"; }
    check_tree "$FIX/$img.manifest" "$out" $mode || fail "$img $mode: files not recovered intact"
  done

  "$CLI" list "$FIX/$img.img" -r --json > "$T/list.json"
  python3 - "$T/list.json" <<'PY' || fail "$img: JSON listing"
import json, sys
listing = json.load(open(sys.argv[1], encoding="utf-8"))
ok = True
def want(cond, what):
    global ok
    if not cond:
        print("  " + what); ok = False
# The GARBAGE folder's slots that can be no entry make the volume damaged: the listing is an
# object with what the scan met beside the entries.
want(isinstance(listing, dict) and listing.get("damage", {}).get("directory_blocks", {}).get("corrupt") == 1,
     "damaged directory block not counted")
rows = listing["entries"] if isinstance(listing, dict) else listing
by = {(r["path"], r["deleted"]): r for r in rows}
want(by.get(("孤立文件", False), {}).get("orphan") is True, "no orphan folder")
orphans = [r for r in rows if r["path"].startswith("孤立文件/")]
want(orphans and all(r.get("orphan") is True and r["deleted"] for r in orphans), "orphan rows not marked")
want(by.get(("FRAG/_.BIN", True), {}).get("recoverability") == "完好", "fragmented file not 完好")
want(by.get(("RECOVER/_VER.BIN", True), {}).get("recoverability") == "已覆盖", "overwritten file not 已覆盖")
want(by.get(("RECOVER/_ARTIAL.BIN", True), {}).get("recoverability") == "部分覆盖", "partial file not 部分覆盖")
want(by.get(("GONE FOLDER/Inner One.txt", True)) is not None, "file under a deleted folder not deleted")
want(all(r["recoverability"] == "" for r in rows if not r["deleted"]), "live rows with recoverability")
want(sorted(r["name"] for r in rows if r["path"].startswith("GARBAGE/")) == ["BADDATE.TXT", "REAL.TXT"], "garbage listed")
want(by.get(("GARBAGE/BADDATE.TXT", False), {}).get("modified") == "", "impossible date shown")
want(by.get(("CASE/frag1.dat", False)) is not None, "case bits not applied")
sys.exit(0 if ok else 1)
PY

  "$CLI" list "$FIX/$img.img" -r --json --no-orphans > "$T/list.json"
  grep -q '孤立文件' "$T/list.json" && fail "$img: --no-orphans still lists the orphan folder"

  # Names typed in another case: an exact match first, then any case.
  "$CLI" list "$FIX/$img.img" case --json | grep -q '"frag1.dat"' || fail "$img: PATH in lower case not found"
  out=$T/$img-case
  mkdir -p "$out"
  "$CLI" recover "$FIX/$img.img" CASE/FRAG1.DAT --to "$out" > /dev/null 2>&1 || fail "$img: recover CASE/FRAG1.DAT"
  [ -f "$out/frag1.dat" ] || fail "$img: frag1.dat not recovered by another case"
done

[ "$fails" = 0 ] || { echo "$fails failures"; exit 1; }
echo "fat_cases: all passed"
