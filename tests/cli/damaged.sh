#!/usr/bin/env bash
# fernquill-cli on the damaged FAT and exFAT images (build_damaged_fat.sh, build_damaged_exfat.sh),
# one class of damage each: the listing says what the scan met on stderr and, in JSON, in a
# "damage" object beside the entries (a clean volume's JSON stays a plain array), nothing hangs,
# a recovery names the file the damage touched and why, and every file the damage did not touch
# comes back byte for byte (a chain the second FAT copy holds included).
set -euo pipefail
CLI=$1
FIX=$2
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
fails=0
fail() { echo "$*"; fails=$((fails + 1)); }

# Each set: its cases (name, structure, class, count, file, why) and manifest (path, sha256).
for set in dmg dmgx; do
  [ -f "$FIX/$set.skip" ] && { echo "$set: images left out: $(cat "$FIX/$set.skip")"; continue; }
  [ -f "$FIX/$set.cases" ] || { echo "$set: no images"; continue; }
  while IFS=$'\t' read -r name structure class count file why; do
    img=$FIX/$name.img
    [ -f "$img" ] || { fail "$name: no image"; continue; }
    timeout 60 "$CLI" list "$img" -r --json > "$T/list.json" 2> "$T/list.err" || fail "$name: list failed or hung"
    python3 - "$T/list.json" "$structure" "$class" "$count" <<'PY' || fail "$name: JSON damage"
import json, sys
listing, structure, klass, count = json.load(open(sys.argv[1], encoding="utf-8")), sys.argv[2], sys.argv[3], int(sys.argv[4])
if structure == "-":
    assert isinstance(listing, list), "a clean volume's listing is an array"
    sys.exit(0)
got = listing["damage"][structure][klass]
assert got == count, f"{structure}.{klass}: {got}, want {count}"
# Nothing else is damaged: one place was.
others = sum(v[k] for s, v in listing["damage"].items() for k in ("unreadable", "corrupt")) - got
assert others == 0, listing["damage"]
assert any(e["path"] == "KEEP.TXT" for e in listing["entries"])
PY
    if [ "$structure" = - ]; then
      [ -s "$T/list.err" ] && fail "$name: notice on a clean volume: $(cat "$T/list.err")"
    else
      grep -q "$count" "$T/list.err" || fail "$name: no damage notice"
    fi
    out=$T/$name
    mkdir -p "$out"
    timeout 60 "$CLI" recover "$img" -r --to "$out" > /dev/null 2> "$T/rec.err" || true
    if [ "$file" = - ]; then
      grep -q "已损坏" "$T/rec.err" && fail "$name: damage named where no file's is"
    else
      grep -qF "已损坏: ${file##*/}（$why）" "$T/rec.err" || { fail "$name: recovery does not name ${file}: $why"; cat "$T/rec.err"; }
    fi
    # What the damage did not touch: every file but the one named, and those of DIR when DIR's
    # own blocks or entry sets are what was damaged. KEEP.TXT always.
    while IFS=$'\t' read -r path sha; do
      [ "$path" = "$file" ] && [ "$path" != KEEP.TXT ] && continue
      case "$structure:$path" in directory_blocks:DIR/* | entry_sets:DIR/*) continue ;; esac
      got=$([ -f "$out/$path" ] && sha256sum < "$out/$path" | cut -d' ' -f1 || true)
      [ "$got" = "$sha" ] || fail "$name: $path not recovered byte for byte"
    done < "$FIX/$set.manifest"
  done < "$FIX/$set.cases"
done

[ "$fails" = 0 ] || { echo "$fails failures"; exit 1; }
echo "damaged: all passed"
