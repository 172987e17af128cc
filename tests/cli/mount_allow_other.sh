#!/usr/bin/env bash
# fernquill-cli mount --allow-other: as root the mount is made with allow_other (the kernel's
# mount options say so) and another user (nobody) reads a file back through it, which without
# the option FUSE refuses; as a user other than root where /etc/fuse.conf has no
# user_allow_other line, the command refuses at once with its Chinese message and exit code 1,
# before it reads the volume and without hanging. Each half runs where it can: the root half
# needs to be root with FUSE, the other needs root (to become nobody) and a fuse.conf without
# the line. Where neither can run the test is skipped (exit 77) with the reason.
set -uo pipefail
CLI=$1
FIX=$2
T=$(mktemp -d)
MPID=
cleanup() {
  mountpoint -q "$T/mnt" 2>/dev/null && fusermount3 -u "$T/mnt"
  [ -n "$MPID" ] && { kill "$MPID" 2>/dev/null; wait "$MPID" 2>/dev/null; }
  rm -rf "$T"
}
trap cleanup EXIT
"$CLI" mount --help >/dev/null 2>&1 || { echo "SKIP: fernquill-cli built without libfuse 3"; exit 77; }
[ "$(id -u)" = 0 ] || { echo "SKIP: not root (nobody to read as, and no allow_other to make)"; exit 77; }
command -v setpriv >/dev/null || { echo "SKIP: setpriv missing (util-linux)"; exit 77; }
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
IMG=$FIX/fat16.img
[ -f "$IMG" ] || { echo "fat16.img missing"; exit 1; }
# nobody must reach the mount point, the image and the program.
chmod 0755 "$T"
mkdir "$T/mnt"
fails=0
ran=0

if grep -qE '^[[:space:]]*user_allow_other[[:space:]]*(#.*)?$' /etc/fuse.conf 2>/dev/null; then
  echo "note: /etc/fuse.conf has user_allow_other: the refusal is not tested"
elif ! as_nobody test -x "$CLI" || ! as_nobody test -r "$IMG"; then
  echo "note: nobody cannot run $CLI or read $IMG: the refusal is not tested"
else
  ran=$((ran+1))
  rc=0
  timeout 20 setpriv --reuid=65534 --regid=65534 --clear-groups "$CLI" mount "$IMG" "$T/mnt" --allow-other \
    > "$T/user.out" 2> "$T/user.err" || rc=$?
  [ "$rc" -eq 1 ] || { echo "user --allow-other: exit $rc, not 1 (124: it hung)"; fails=$((fails+1)); }
  grep -q "user_allow_other" "$T/user.err" && grep -q "无法挂载" "$T/user.err" ||
    { echo "user --allow-other: no clear message:"; cat "$T/user.err"; fails=$((fails+1)); }
  mountpoint -q "$T/mnt" && { echo "user --allow-other: mounted"; fails=$((fails+1)); fusermount3 -u "$T/mnt"; }
fi

# Mounts with options $@; 0 when it came up.
up() {
  "$CLI" mount "$IMG" "$T/mnt" "$@" > "$T/mount.log" 2>&1 &
  MPID=$!
  for _ in $(seq 1 300); do
    mountpoint -q "$T/mnt" && return 0
    kill -0 "$MPID" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
down() { fusermount3 -u "$T/mnt"; wait "$MPID"; local rc=$?; MPID=; return $rc; }

if [ ! -e /dev/fuse ] || ! command -v fusermount3 >/dev/null; then
  echo "note: no /dev/fuse or fusermount3: the root mount is not tested"
elif ! up --allow-other; then
  if grep -qiE "permission|not permitted|fuse: device" "$T/mount.log"; then
    echo "note: the mount is refused here: $(head -n 1 "$T/mount.log")"
  else
    echo "root --allow-other: the mount did not come up"; cat "$T/mount.log"; fails=$((fails+1))
  fi
else
  ran=$((ran+1))
  grep -F " $T/mnt " /proc/self/mounts | grep -q allow_other ||
    { echo "root --allow-other: allow_other not among the mount's options: $(grep -F " $T/mnt " /proc/self/mounts)"; fails=$((fails+1)); }
  # A file in use, read by nobody through the mount, against the file as recover writes it.
  "$CLI" recover "$IMG" --recursive --to "$T/rec" > /dev/null 2>&1
  file=$(cd "$T/rec" && find . -type f -size +1k ! -name '*.part' | sort | head -n 1)
  if [ -z "$file" ]; then
    echo "no file recovered to compare"; fails=$((fails+1))
  elif ! as_nobody cat "$T/mnt/$file" > "$T/read" 2> "$T/read.err" || ! cmp -s "$T/read" "$T/rec/$file"; then
    echo "root --allow-other: nobody could not read $file back: $(cat "$T/read.err")"; fails=$((fails+1))
  fi
  down || { echo "root --allow-other: mount exited non-zero"; fails=$((fails+1)); }
  # Without the option FUSE keeps other users out: so the read above is the option's doing.
  if [ -n "$file" ] && up; then
    as_nobody cat "$T/mnt/$file" > /dev/null 2>&1 && { echo "root without --allow-other: nobody read $file"; fails=$((fails+1)); }
    down || { echo "root: mount exited non-zero"; fails=$((fails+1)); }
  fi
fi

[ "$ran" -gt 0 ] || { echo "SKIP: neither the refusal nor the root mount can be tried here"; exit 77; }
echo "mount --allow-other: $ran parts run, $fails failures"
[ "$fails" -eq 0 ]
