#!/usr/bin/env bash
# fernquill-cli on the exFAT fixture (mkfs.exfat and exfat-fuse):
#   - the recursive listing shows every manifest entry with its state, deleted directories and
#     what is in them, the orphan directory's files under 孤立文件, and each deleted file's
#     verdict (完好, 部分覆盖, 已覆盖, and 未知 for a fragmented file whose chain was zeroed);
#   - every file that is still whole comes back byte-identical, bytes past a valid data length
#     as zeros, and the image is unchanged;
#   - The Sleuth Kit agrees: fls lists the same names in the same state, icat gives the same
#     bytes for every deleted file, except where a valid data length lies below the size (icat
#     returns the stale bytes past it);
#   - a main boot region whose checksum fails is reported and the backup read;
#   - an exFAT partition of a partitioned disk image is listed as exFAT and can be listed.
set -euo pipefail
CLI=$1
FIX=$2
IMG=$FIX/exfat.img
if [ ! -f "$IMG" ]; then
  echo "no exFAT fixture: $(cat "$FIX/exfat.skip" 2>/dev/null || echo 'not built')"
  exit 0
fi
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT

before=$(sha256sum < "$IMG")
"$CLI" list "$IMG" --recursive --json > "$T/all.json"
mkdir "$T/out"
"$CLI" recover "$IMG" --recursive --to "$T/out" > "$T/recover.out" 2>&1 || true
[ "$before" = "$(sha256sum < "$IMG")" ] || { echo "image changed"; exit 1; }
have_tsk=0
if command -v fls > /dev/null && command -v icat > /dev/null; then
  have_tsk=1
  fls -r -p "$IMG" > "$T/fls.txt"
fi

python3 - "$FIX/exfat.manifest" "$T" "$IMG" "$have_tsk" <<'PY'
import hashlib, json, os, re, subprocess, sys
manifest, t, img, have_tsk = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] == '1'
rows = []
for line in open(manifest, encoding='utf-8'):
    if line.startswith('#') or not line.strip():
        continue
    kind, path, size, sha, state, content, tags = (line.rstrip('\n').split('\t') + [''])[:7]
    rows.append(dict(dir=kind == 'dir', path=path, size=int(size), sha=sha, deleted=state == 'deleted',
                     content=content, tags=set(x.split('=')[0] for x in tags.split(',') if x)))
listed = {e['path']: e for e in json.load(open(t + '/all.json'))}
orphan_dirs = {p.split('/')[1] for p in listed if p.startswith('孤立文件/') and p.count('/') == 1}
assert len(orphan_dirs) == 1, orphan_dirs
orphan_root = '孤立文件/' + orphan_dirs.pop()

def shown(row):
    if 'orphan' in row['tags']:  # the directory itself is known by its cluster only
        return '/'.join([orphan_root] + row['path'].split('/')[1:])
    return row['path']

def verdict(row):
    if row['dir'] or not row['deleted']:
        return ''
    if row['content'] == 'overwritten':
        return '部分覆盖' if 'partial' in row['tags'] else '已覆盖'
    return '未知' if 'fragmented' in row['tags'] else '完好'

problems = []
for row in rows:
    e = listed.get(shown(row))
    if e is None:
        problems.append('not listed: ' + shown(row))
        continue
    if (e['deleted'], e['directory']) != (row['deleted'], row['dir']):
        problems.append('state of %s: %r' % (shown(row), e))
    if not row['dir'] and e['size'] != row['size']:
        problems.append('size of %s: %r' % (shown(row), e['size']))
    if e['recoverability'] != verdict(row):
        problems.append('verdict of %s: %r, not %r' % (shown(row), e['recoverability'], verdict(row)))
time_re = re.compile(r'^\d{4}年\d{2}月\d{2}日 \d{2}:\d{2}:\d{2}$')
bad_times = [p for p, e in listed.items() if not p.startswith('孤立文件') and not time_re.match(e['modified'])]
if bad_times:
    problems.append('times: %r' % bad_times)

def digest(path):
    h = hashlib.sha256()
    with open(path, 'rb') as f:
        for b in iter(lambda: f.read(1 << 20), b''):
            h.update(b)
    return h.hexdigest()

got = set()
for root, _, files in os.walk(t + '/out'):
    for f in files:
        got.add(digest(os.path.join(root, f)))
for row in rows:
    if not row['dir'] and row['content'] != 'overwritten' and row['sha'] not in got:
        problems.append('not recovered whole: ' + row['path'])

if have_tsk:
    fls = {}
    for line in open(t + '/fls.txt', encoding='utf-8'):
        m = re.match(r'^(\S+) (\* )?(\d+):\t(.*)$', line.rstrip('\n'))
        if m:
            fls[m.group(4)] = (m.group(2) is not None, m.group(3))
    for row in rows:
        # fls keeps an orphan's files under $OrphanFiles by their own names.
        if 'orphan' in row['tags'] and row['dir']:
            continue
        name = '$OrphanFiles/' + row['path'].split('/', 1)[1] if 'orphan' in row['tags'] else row['path']
        if name not in fls:
            problems.append('fls does not list ' + name)
            continue
        deleted, inode = fls[name]
        if deleted != row['deleted']:
            problems.append('fls state of ' + name)
        if row['dir'] or not row['deleted'] or row['content'] == 'overwritten':
            continue
        data = subprocess.run(['icat', img, inode], capture_output=True, check=True).stdout[:row['size']]
        same = hashlib.sha256(data).hexdigest() == row['sha']
        if same == ('valid' in row['tags']):
            problems.append('icat %s %s' % ('differs on' if not same else 'unexpectedly agrees on', name))
for p in problems:
    print(' ', p)
sys.exit(1 if problems else 0)
PY

# The backup boot region: the same listing, and a word that the main one failed.
"$CLI" list "$FIX/exfat-backup.img" --recursive > "$T/backup.txt" 2> "$T/backup.err"
"$CLI" list "$IMG" --recursive > "$T/main.txt" 2> "$T/main.err"
cmp -s "$T/backup.txt" "$T/main.txt" || { echo "backup region lists otherwise"; exit 1; }
grep -q "备份引导区" "$T/backup.err" || { echo "backup region not reported"; exit 1; }
if grep -q "备份引导区" "$T/main.err"; then echo "main region reported as damaged"; exit 1; fi

# Both regions damaged: no volume of any kind.
cp "$FIX/exfat-backup.img" "$T/none.img"
printf '\x00\x00\x00\x00' | dd of="$T/none.img" bs=1 seek=$((12 * 512 + 0x60)) conv=notrunc status=none
if "$CLI" list "$T/none.img" > /dev/null 2> "$T/none.err"; then echo "a volume with no good boot region listed"; exit 1; fi

# An exFAT partition of a disk: listed as exFAT, and listed through IMAGE@N.
truncate -s 72M "$T/disk.img"
printf 'label: dos\n2048,,7\n' | sfdisk -q "$T/disk.img"
dd if="$IMG" of="$T/disk.img" bs=1M seek=1 conv=notrunc status=none
"$CLI" volumes "$T/disk.img" > "$T/volumes.txt"
grep -q "exFAT" "$T/volumes.txt" || { echo "partition kind:"; cat "$T/volumes.txt"; exit 1; }
"$CLI" list "$T/disk.img@1" --recursive > "$T/part.txt"
cmp -s "$T/part.txt" "$T/main.txt" || { echo "the partition lists otherwise"; exit 1; }
echo "exfat: ok"
