#!/usr/bin/env bash
# fernquill-cli when resources fail: an image cut short (what reads of a pulled device come to)
# is listed and recovered as far as it goes and the loss is said on stderr; a folder the CLI may
# not write into ends the run with one message naming it, nothing written, the image unchanged.
set -euo pipefail
CLI=$1
FIX=$2
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
chmod 755 "$T"  # the unprivileged runs below must reach the images
fails=0
passes=0
fail() { echo "$1"; fails=$((fails+1)); }

# Byte offsets from the boot sector: where the MFT starts (NTFS), where the data region starts
# (FAT12/16: after the tables and the fixed root region).
offset() {
  python3 - "$1" "$2" <<'PY'
import struct, sys
b = open(sys.argv[1], 'rb').read(512)
bps, spc = struct.unpack_from('<HB', b, 11)
if sys.argv[2] == 'mft':
    print(struct.unpack_from('<Q', b, 0x30)[0] * bps * spc)
else:
    reserved, fats, root_entries = struct.unpack_from('<HBH', b, 14)
    fat_sectors = struct.unpack_from('<H', b, 22)[0]
    print((reserved + fats * fat_sectors) * bps + root_entries * 32)
PY
}

# --- An NTFS image cut short 256 KiB into its MFT --------------------------------------------
if [ -f "$FIX/ntfs.img" ]; then
  "$CLI" list "$FIX/ntfs.img" --recursive > /dev/null 2> "$T/whole.err"
  if grep -q "MFT簇无法读取" "$T/whole.err"; then fail "ntfs whole: unreadable clusters reported"; fi
  cut=$(( $(offset "$FIX/ntfs.img" mft) + 256 * 1024 ))
  head -c "$cut" "$FIX/ntfs.img" > "$T/ntfs-cut.img"
  before=$(sha256sum < "$T/ntfs-cut.img")
  rc=0
  "$CLI" list "$T/ntfs-cut.img" --recursive > "$T/cut.out" 2> "$T/cut.err" || rc=$?
  if [ "$rc" -eq 0 ] && grep -qE "^有[1-9][0-9]*个MFT簇无法读取，文件列表可能不完整。$" "$T/cut.err" &&
     grep -q '\$MFT$' "$T/cut.out"; then
    passes=$((passes+1))
  else
    fail "ntfs cut list: exit $rc"; cat "$T/cut.err"
  fi
  # Recovery says it too, and goes on file by file: the boot sector still answers.
  mkdir "$T/ntfs-out"
  rc=0
  "$CLI" recover "$T/ntfs-cut.img" --recursive --to "$T/ntfs-out" > /dev/null 2> "$T/rec.err" || rc=$?
  if [ "$rc" -eq 2 ] && grep -q "MFT簇无法读取" "$T/rec.err" && ! grep -q "无法再读取该卷" "$T/rec.err" &&
     [ "$(sha256sum < "$T/ntfs-cut.img")" = "$before" ]; then
    passes=$((passes+1))
  else
    fail "ntfs cut recover: exit $rc"; tail -3 "$T/rec.err"
  fi
fi

# --- FAT images cut short where the data region begins: the root is listed, every directory
# --- below it is named as unreadable, and the run ends.
for kind in fat12 fat16; do
  [ -f "$FIX/$kind.img" ] || continue
  head -c "$(offset "$FIX/$kind.img" data)" "$FIX/$kind.img" > "$T/$kind-cut.img"
  rc=0
  "$CLI" list "$T/$kind-cut.img" --recursive > "$T/$kind.out" 2> "$T/$kind.err" || rc=$?
  if [ "$rc" -eq 0 ] && grep -q "^读取目录项错误: Docs$" "$T/$kind.err" && grep -q "README.TXT$" "$T/$kind.out"; then
    passes=$((passes+1))
  else
    fail "$kind cut list: exit $rc"; cat "$T/$kind.err"
  fi
done

# --- A folder the CLI may not write into -----------------------------------------------------
cp "$FIX/fat12.img" "$T/vol.img"
chmod 644 "$T/vol.img"
before=$(sha256sum < "$T/vol.img")
check_refused() {  # name, rc file, stderr file, folder, expected message
  local rc
  rc=$(cat "$2" 2>/dev/null || echo missing)
  if [ "$rc" = 1 ] && [ "$(cat "$3")" = "$5" ] && [ -z "$(ls -A "$4")" ] &&
     [ "$(sha256sum < "$T/vol.img")" = "$before" ]; then
    passes=$((passes+1))
  else
    fail "$1: exit $rc"; cat "$3"; ls -A "$4"
  fi
}
if command -v setpriv > /dev/null && [ "$(id -u)" -eq 0 ]; then
  mkdir "$T/locked"
  listed=$(ls -A "$T")
  rc=0
  setpriv --reuid=65534 --regid=65534 --clear-groups \
    "$CLI" recover "$T/vol.img" --recursive --to "$T/locked" > /dev/null 2> "$T/locked.err" || rc=$?
  echo "$rc" > "$T/locked.rc"
  check_refused "no write permission" "$T/locked.rc" "$T/locked.err" "$T/locked" \
    "没有权限在保存文件夹中创建文件: $T/locked"
  [ "$(ls -A "$T" | grep -vxE 'locked\.(err|rc)')" = "$listed" ] || fail "no write permission: wrote beside the folder"
fi
if unshare -rm true 2>/dev/null; then
  mkdir "$T/ro"
  unshare -rm bash -c "mount --bind '$T/ro' '$T/ro' && mount -o remount,bind,ro '$T/ro' && \
    { '$CLI' recover '$T/vol.img' --recursive --to '$T/ro' > /dev/null 2> '$T/ro.err'; echo \$? > '$T/ro.rc'; }" || true
  check_refused "read-only mount" "$T/ro.rc" "$T/ro.err" "$T/ro" "保存文件夹所在的磁盘是只读的: $T/ro"
fi

echo "$passes passed, $fails failed"
[ "$fails" -eq 0 ]
