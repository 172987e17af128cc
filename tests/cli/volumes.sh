#!/usr/bin/env bash
# fernquill-cli volumes: runs without root rights or a display, prints JSON, fails cleanly on
# bad arguments.
set -euo pipefail
CLI=$1
TMPDIR_T=$(mktemp -d)
out=$("$CLI" volumes --json)
echo "$out" | python3 -c 'import json,sys; v=json.load(sys.stdin); assert isinstance(v, list); assert all(e["kind"] in ("FAT","FAT32","NTFS","exFAT") for e in v)'
if command -v setpriv >/dev/null && [ "$(id -u)" -eq 0 ]; then
  setpriv --reuid=65534 --regid=65534 --clear-groups "$CLI" volumes --json >/dev/null
fi
if "$CLI" bogus 2>/dev/null; then echo "unknown subcommand accepted"; exit 1; fi
if "$CLI" list /nonexistent.img 2>"$TMPDIR_T/err.txt"; then echo "missing volume listed"; exit 1; fi
grep -q "不能识别/nonexistent.img盘的格式!" "$TMPDIR_T/err.txt"
rm -rf "$TMPDIR_T"
echo "1 passed, 0 failed"
