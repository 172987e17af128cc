#!/usr/bin/env bash
# fernquill-cli list on the FAT fixtures: the recursive JSON listing shows every deleted entry
# of the manifest (deleted directories and what is in them included), --deleted-only and a
# start PATH work, and a volume with impossible geometry fails with the product's message.
set -euo pipefail
CLI=$1
FIX=$2
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
pass=0
for kind in fat12 fat16 fat32; do
  img=$FIX/$kind.img
  "$CLI" list "$img" --recursive --json > "$T/all.json"
  "$CLI" list "$img" --recursive --deleted-only --json > "$T/deleted.json"
  "$CLI" list "$img" Docs/Sub --json > "$T/sub.json"
  python3 - "$FIX/$kind.manifest" "$T" <<'PY'
import json, re, sys
manifest, t = sys.argv[1], sys.argv[2]
every = json.load(open(t + '/all.json'))
deleted = json.load(open(t + '/deleted.json'))
sub = json.load(open(t + '/sub.json'))
keys = {'path', 'name', 'deleted', 'directory', 'size', 'created', 'modified', 'accessed', 'recoverability'}
assert all(set(e) - {'orphan'} == keys for e in every), 'JSON keys'
assert all(e['recoverability'] == '' for e in every if not e['deleted'] or e['directory']), 'live rows say nothing'
assert deleted and all(e['deleted'] for e in deleted), '--deleted-only'
assert {e['path'] for e in sub} == {'Docs/Sub/Deeper', 'Docs/Sub/Middle File.txt'}, sub  # one level
time_re = re.compile(r'^\d{4}年\d{2}月\d{2}日 \d{2}:\d{2}:\d{2}$')
assert all(time_re.match(e['created']) and time_re.match(e['modified']) for e in every)

def shown(path, is_deleted):
    parts = [p.strip() for p in path.split('/')]
    last = parts[-1]
    if is_deleted and re.fullmatch(r'[A-Z0-9_]{1,8}(\.[A-Z0-9_]{1,3})?', last):
        parts[-1] = '_' + last[1:]  # an 8.3-only name loses its first character
    return '/'.join(parts)

missing = []
for line in open(manifest, encoding='utf-8'):
    if line.startswith('#') or not line.strip():
        continue
    kind, path, size, sha, state, content = line.rstrip('\n').split('\t')[:6]
    if state != 'deleted':
        continue
    want = shown(path, True)
    hit = [e for e in deleted if e['path'] == want and e['directory'] == (kind == 'dir')
           and (kind == 'dir' or e['size'] == int(size))]
    if not hit:
        missing.append(want)
assert not missing, 'deleted entries not listed: %r' % missing
PY
  pass=$((pass + 1))
done

# A missing start directory, and a volume whose boot sector describes no possible volume.
if "$CLI" list "$FIX/fat12.img" "No Such Dir" 2> "$T/err.txt"; then echo "missing PATH listed"; exit 1; fi
grep -q "找不到目录" "$T/err.txt"
truncate -s 40M "$T/bad.img"
mkfs.fat -F 32 -s 1 "$T/bad.img" > /dev/null
printf '\x00\x00\x00\x10' | dd of="$T/bad.img" bs=1 seek=$((0x2C)) conv=notrunc status=none
if "$CLI" list "$T/bad.img" 2> "$T/err.txt"; then echo "impossible geometry listed"; exit 1; fi
grep -q "解析$T/bad.img盘逻辑IO表错误!" "$T/err.txt"
pass=$((pass + 1))
echo "$pass passed, 0 failed"
