#!/usr/bin/env bash
# fernquill-cli on deleted FAT files whose clusters interleave (build_fat_interleave.sh): where
# one assignment of the free clusters explains a group, its files are 完好 and come back byte for
# byte; where several fit, none is called 完好, nor an older file one of them was written over.
set -euo pipefail
CLI=$1
FIX=$2
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
[ -f "$FIX/interleave.manifest" ] || { echo "no interleave image"; exit 0; }
fails=0
fail() { echo "$*"; fails=$((fails + 1)); }
img=$FIX/interleave.img
"$CLI" list "$img" -r --json > "$T/list.json"
"$CLI" recover "$img" -r --to "$T/out" > /dev/null 2>&1 || true
while IFS=$'\t' read -r path size sha expect; do
  verdict=$(python3 -c 'import json,sys
for e in json.load(open(sys.argv[1], encoding="utf-8")):
    if e["path"] == sys.argv[2]: print(e["recoverability"])' "$T/list.json" "$path")
  if [ "$expect" = intact ]; then
    [ "$verdict" = 完好 ] || fail "$path: $verdict, want 完好"
    got=$([ -f "$T/out/$path" ] && sha256sum < "$T/out/$path" | cut -d' ' -f1 || true)
    [ "$got" = "$sha" ] || fail "$path: not recovered byte for byte"
  else
    [ -n "$verdict" ] || fail "$path: not listed"
    [ "$verdict" != 完好 ] || fail "$path: called 完好, but several assignments fit or it was written over"
  fi
done < "$FIX/interleave.manifest"
[ "$fails" = 0 ] || { echo "$fails failures"; exit 1; }
echo "fat_interleave: all passed"
