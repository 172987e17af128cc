#!/usr/bin/env bash
# An NTFS image for the deep scan's figures: a 1 GiB volume written whole (no holes, so that the
# pass reads every byte), 900 files of about 1 MiB in 30 folders and 3,000 small ones, a third
# of them deleted, then quick-formatted again by mkntfs -Q and a few files written: the deep
# scan finds the old volume's records past the new MFT. Made by mkntfs and ntfs_builder. Not run
# by the tests.
#   bench/make_deep_ntfs.sh OUTDIR     -> OUTDIR/deep_ntfs_1g.img
# NTFS_BUILDER=path picks a built ntfs_builder; otherwise it is built in build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=$(mkdir -p "${1:?usage: make_deep_ntfs.sh OUTDIR}" && cd "$1" && pwd)
if [ -z "${NTFS_BUILDER:-}" ]; then
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/release --target ntfs_builder >/dev/null
  NTFS_BUILDER=$PWD/build/release/tests/fixtures/ntfs_builder
fi
export LC_ALL=C.UTF-8
IMG=$OUT/deep_ntfs_1g.img
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
rm -f "$IMG"

# Written whole first: the free space holds bytes, as a used disk's does.
dd if=/dev/urandom of="$IMG" bs=1M count=1024 status=none
mkntfs -F -f -Q -q -L OLD "$IMG" >/dev/null 2>&1
{
  for d in $(seq -w 1 30); do
    echo "mkdir 文件夹-$d"
    for f in $(seq -w 1 30); do echo "write 文件夹-$d/大文件-$f.bin $((900 + 10#$f * 7))K $((10#$d * 100 + 10#$f))"; done
    for f in $(seq -w 1 100); do echo "write 文件夹-$d/small-$f.txt $((200 + 10#$f * 13)) t$((10#$d * 1000 + 10#$f))"; done
  done
  for d in $(seq -w 1 30); do
    for f in $(seq -w 1 3 30); do echo "rm 文件夹-$d/大文件-$f.bin"; done
    for f in $(seq -w 1 3 100); do echo "rm 文件夹-$d/small-$f.txt"; done
  done
} > "$T/old.script"
"$NTFS_BUILDER" "$IMG" "$T/old.manifest" "$T/old.script"
mkntfs -F -f -Q -q -L NEW "$IMG" >/dev/null 2>&1
printf 'mkdir new\nwrite new/a.bin 5M 1\nwrite new/b.txt 20K t2\n' > "$T/new.script"
"$NTFS_BUILDER" "$IMG" "$T/new.manifest" "$T/new.script"
echo "$IMG"
