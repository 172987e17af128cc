#!/usr/bin/env bash
# Volumes whose damage stops the scan: each gives the message the window gives for it, and
# nothing is listed.
set -euo pipefail
CLI=$1
FIX=$2
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
pass=0
# image | the message's line, %s standing for the image's path
while IFS='|' read -r image pattern; do
  img=$FIX/$image
  if "$CLI" list "$img" > "$T/out.txt" 2> "$T/err.txt"; then echo "$image: listed"; exit 1; fi
  want=$(printf "$pattern" "$img")
  if ! grep -qxF "$want" "$T/err.txt"; then
    echo "$image: expected '$want', got:"; cat "$T/err.txt"; exit 1
  fi
  [ ! -s "$T/out.txt" ] || { echo "$image: printed a listing"; exit 1; }
  pass=$((pass + 1))
done <<'CASES'
fail-root.img|加载%s盘根目录错误!
fail-geom.img|不能识别%s盘的格式!
fail-mft.img|解析MFT文件错误！
CASES
echo "$pass passed, 0 failed"
