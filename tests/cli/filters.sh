#!/usr/bin/env bash
# fernquill-cli list/recover filters (--name, --type, --min-size, --max-size, --since,
# --until): on every fixture, the filtered listing is exactly the files of the whole listing
# that the rules select; recover --to makes a missing folder; a value that cannot be read is
# refused with the product's message; folders are made only for the files recovered.
set -euo pipefail
CLI=$1
FIX=$2
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
pass=0
for img in "$FIX"/fat16.img "$FIX"/fat32.img "$FIX"/ntfs.img; do
  [ -f "$img" ] || continue
  "$CLI" list "$img" -r --json > "$T/all.json"
  "$CLI" list "$img" -r --json --name '*.TXT' > "$T/txt.json"
  "$CLI" list "$img" -r --json --name '照片' > "$T/photo.json"
  "$CLI" list "$img" -r --json --type 图片 --min-size 1K --max-size 1M > "$T/img.json"
  "$CLI" list "$img" -r --json --deleted-only --type document > "$T/deldoc.json"
  "$CLI" list "$img" -r --json --since 1980-01-01 --until 2999-12-31 > "$T/days.json"
  "$CLI" list "$img" -r --json --since 2999-01-01 > "$T/none.json"
  python3 - "$T" <<'PY'
import json, sys
t = sys.argv[1]
load = lambda n: json.load(open(f'{t}/{n}.json'))
every = [e for e in load('all') if not e['directory']]
paths = lambda rows: sorted(e['path'] for e in rows)
images = ('jpg', 'jpeg', 'jpe', 'jfif', 'png', 'apng', 'gif', 'bmp', 'dib', 'webp', 'avif', 'jxl', 'tif', 'tiff', 'heic', 'heif', 'svg', 'ico', 'psd', 'xcf', 'ppm', 'pgm', 'pbm', 'pnm', 'tga', 'pcx', 'emf', 'wmf', 'raw', 'cr2', 'cr3', 'crw', 'nef', 'nrw', 'arw', 'srf', 'sr2', 'dng', 'orf', 'rw2', 'raf', 'pef', 'srw', 'x3f', 'erf', '3fr', 'mrw', 'rwl', 'kdc', 'dcr', 'mos', 'iiq')
docs = ('txt', 'doc', 'docx', 'docm', 'dot', 'dotx', 'xls', 'xlsx', 'xlsm', 'xlt', 'xltx', 'ppt', 'pptx', 'pptm', 'pps', 'ppsx', 'pdf', 'rtf', 'odt', 'ods', 'odp', 'odg', 'wps', 'wpt', 'et', 'ett', 'dps', 'ofd', 'xps', 'oxps', 'csv', 'tsv', 'md', 'htm', 'html', 'xml', 'json', 'epub', 'mobi', 'azw3', 'djvu', 'chm', 'pages', 'numbers', 'tex', 'vsd', 'vsdx')
ext = lambda e: e['name'].rsplit('.', 1)[1].lower() if '.' in e['name'] else ''
assert paths(load('txt')) == paths(e for e in every if e['name'].lower().endswith('.txt')), 'name glob'
assert paths(load('photo')) == paths(e for e in every if '照片' in e['name']), 'name part'
assert paths(load('img')) == paths(e for e in every if ext(e) in images and 1024 <= e['size'] <= 1 << 20), 'type + size'
assert paths(load('deldoc')) == paths(e for e in every if e['deleted'] and ext(e) in docs), 'deleted documents'
assert paths(load('days')) == paths(e for e in every if e['modified'] and 1980 <= int(e['modified'][:4]) <= 2999), 'days'
assert load("none") == [], "after every file"
assert all(not e['directory'] for n in ('txt', 'img', 'days') for e in load(n)), 'a filter lists files only'
PY
  pass=$((pass+1))
done
img=$FIX/fat32.img
if [ -f "$img" ]; then
  "$CLI" recover "$img" -r --name '*.txt' --to "$T/new/deeper" > /dev/null || [ $? = 2 ]
  [ -d "$T/new/deeper" ] || { echo "recover --to did not make the folder"; exit 1; }
  found=$(find "$T/new/deeper" -type f | wc -l)
  others=$(find "$T/new/deeper" -type f ! -iname '*.txt' ! -iname '*.txt.part' | wc -l)
  [ "$found" -gt 0 ] && [ "$others" = 0 ] || { echo "recover --name: $found files, $others others"; exit 1; }
  # Folders are made for the files that go into them: none is left empty.
  empty=$(find "$T/new/deeper" -mindepth 1 -type d -empty)
  [ -z "$empty" ] || { echo "recover --name left empty folders: $empty"; exit 1; }
  pass=$((pass+1))
  for bad in "--min-size 12Q" "--since 2024-02-30" "--type pictures"; do
    if "$CLI" list "$img" $bad 2> "$T/err" >/dev/null; then echo "accepted $bad"; exit 1; fi
    grep -q "无法识别的筛选条件" "$T/err" || { echo "no message for $bad"; exit 1; }
  done
  pass=$((pass+1))
fi
echo "$pass passed, 0 failed"
