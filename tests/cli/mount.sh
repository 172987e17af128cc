#!/usr/bin/env bash
# fernquill-cli mount on FAT12, FAT16, FAT32, NTFS (streams, a hard link) and exFAT images: every
# deleted file copied out of the mount with cp -a has the bytes and the modification time that
# recover gives it (and the manifest's digest where the manifest calls it intact), reads at
# offsets (dd skip) equal the same bytes of the recovered file, the attributes read by getfattr
# say deleted, recoverability and record, the tree is read-only, --deleted-only shows deleted
# files only, and the mount ends on fusermount3 -u and on SIGTERM with the image unchanged.
# With --deep, on formatted-over volumes and the carving set: what the deep scan found, copied
# out with cp -a, is what recover --deep writes (and what the manifests say is still there).
# Without FUSE (no /dev/fuse, no fusermount3, a mount refused) the test is skipped (exit 77).
set -uo pipefail
CLI=$1
FIX=$2
T=$(mktemp -d)
PIDS=()
cleanup() {
  for m in "$T"/mnt-*; do mountpoint -q "$m" 2>/dev/null && fusermount3 -u "$m" 2>/dev/null; done
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
skip() { echo "SKIP: no FUSE ($1)"; exit 77; }

[ -e /dev/fuse ] || skip "/dev/fuse missing"
command -v fusermount3 >/dev/null || skip "fusermount3 not installed"
command -v getfattr >/dev/null || skip "getfattr not installed (attr)"
"$CLI" mount --help >/dev/null 2>&1 || skip "fernquill-cli built without libfuse 3"

fails=0
checked=0

# Mounts image $1 at $T/mnt-$2 with options $3...; sets MNT and MPID. Returns 1 when the mount
# did not come up (the log is in $T/$2.log).
start_mount() {
  local img=$1 tag=$2; shift 2
  MNT="$T/mnt-$tag"
  mkdir -p "$MNT"
  "$CLI" mount "$img" "$MNT" "$@" > "$T/$tag.log" 2>&1 &
  MPID=$!
  PIDS+=("$MPID")
  for _ in $(seq 1 300); do
    mountpoint -q "$MNT" && return 0
    kill -0 "$MPID" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Unmounts and waits for the process: it must end with 0.
stop_mount() {
  fusermount3 -u "$MNT" || { echo "$MNT: fusermount3 -u failed"; fails=$((fails+1)); }
  local rc=0
  wait "$MPID" || rc=$?
  [ "$rc" -eq 0 ] || { echo "$MNT: mount exited $rc"; cat "$T/$(basename "$MNT" | sed 's/^mnt-//').log"; fails=$((fails+1)); }
}

first=1
for img in fat12 fat16 fat32 ntfs exfat; do
  [ -f "$FIX/$img.img" ] || { echo "$img: image missing"; fails=$((fails+1)); continue; }
  before=$(sha256sum < "$FIX/$img.img")
  rec="$T/rec-$img"
  mkdir -p "$rec"
  "$CLI" recover "$FIX/$img.img" --recursive --deleted-only --to "$rec" > /dev/null 2>&1
  rc=$?
  [ "$rc" -eq 0 ] || [ "$rc" -eq 2 ] || { echo "$img: recover exited $rc"; fails=$((fails+1)); }
  if ! start_mount "$FIX/$img.img" "$img"; then
    if [ "$first" = 1 ] && grep -qiE "permission|not permitted|fuse: device|fusermount" "$T/$img.log"; then
      skip "$(head -n 1 "$T/$img.log")"
    fi
    echo "$img: mount did not come up"; cat "$T/$img.log"; fails=$((fails+1)); continue
  fi
  first=0
  out="$T/out-$img"
  mkdir -p "$out"
  if python3 - "$MNT" "$rec" "$out" "$FIX/$img.manifest" > "$T/$img.check" 2>&1 <<'PY'
import hashlib, os, random, subprocess, sys
mnt, rec, out, manifest = sys.argv[1:5]
FLAT = "全部已删除文件"
TEXTS = {"完好", "部分覆盖", "已覆盖", "未知", "可能不完整", "内容不符"}
bad = []
def sha(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for b in iter(lambda: f.read(1 << 20), b""):
            h.update(b)
    return h.hexdigest()
def recovered_name(rel):
    # A stream "file:s" is recovered as "file[s]".
    d, b = os.path.split(rel)
    if ":" in b:
        f, s = b.split(":", 1)
        b = f + "[" + s + "]"
    return os.path.join(d, b)
intact = set()
for line in open(manifest, encoding="utf-8"):
    if line.startswith("#") or not line.strip():
        continue
    p = line.rstrip("\n").split("\t")
    if p[0] == "file" and p[4] == "deleted" and p[5] == "intact":
        intact.add(p[3])
copied = set()
compared = 0
deleted_files = 0
for root, dirs, files in os.walk(mnt):
    if root == mnt and FLAT in dirs:
        dirs.remove(FLAT)
    for name in files:
        path = os.path.join(root, name)
        rel = os.path.relpath(path, mnt)
        st = os.stat(path)
        if st.st_mode & 0o777 != 0o444:
            bad.append(f"{rel}: mode {oct(st.st_mode)}")
        attrs = set(os.listxattr(path))
        if os.getxattr(path, "user.fernquill.deleted") != b"1":
            continue
        deleted_files += 1
        if not {"user.fernquill.record", "user.fernquill.recoverability"} <= attrs:
            bad.append(f"{rel}: attributes {sorted(attrs)}")
        elif os.getxattr(path, "user.fernquill.recoverability").decode() not in TEXTS:
            bad.append(f"{rel}: recoverability {os.getxattr(path, 'user.fernquill.recoverability')!r}")
        # getfattr, as a user would run it.
        g = subprocess.run(["getfattr", "-d", "-m", "user.fernquill", "--absolute-names", path],
                           capture_output=True, text=True)
        if 'user.fernquill.deleted="1"' not in g.stdout or "user.fernquill.record=" not in g.stdout:
            bad.append(f"{rel}: getfattr said {g.stdout!r}")
        dst = os.path.join(out, rel)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        cp = subprocess.run(["cp", "-a", path, dst], capture_output=True)
        # Its recovered twin: under the same name when the folder's clashes number alike, else
        # the file of its folder with its bytes.
        theirs = os.path.join(rec, recovered_name(rel))
        folder = os.path.dirname(theirs)
        same_size = [os.path.join(folder, f) for f in (os.listdir(folder) if os.path.isdir(folder) else [])
                     if not f.endswith(".part") and os.path.isfile(os.path.join(folder, f))
                     and os.path.getsize(os.path.join(folder, f)) == st.st_size]
        if cp.returncode != 0:
            # The mount refuses (EIO) what recover could not read whole either.
            if os.path.isfile(theirs) and os.path.getsize(theirs) == st.st_size:
                bad.append(f"{rel}: cp failed ({cp.stderr.decode().strip()}) but recover got it")
            continue
        mine = sha(dst)
        copied.add(mine)
        if not same_size:
            continue
        twins = [f for f in same_size if sha(f) == mine]
        if not twins:
            bad.append(f"{rel}: bytes differ from the recovered file")
            continue
        theirs = theirs if theirs in twins else twins[0]
        compared += 1
        if int(os.stat(dst).st_mtime) != int(os.stat(theirs).st_mtime):
            bad.append(f"{rel}: mtime {int(os.stat(dst).st_mtime)} != {int(os.stat(theirs).st_mtime)}")
        # Reads at offsets, by dd, against the same bytes of the recovered file.
        size = st.st_size
        if size > 8192:
            rnd = random.Random(rel)
            for _ in range(3):
                skip = rnd.randrange(size // 512)
                count = rnd.randint(1, 40)
                dd = subprocess.run(["dd", f"if={path}", "bs=512", f"skip={skip}", f"count={count}", "status=none"],
                                    capture_output=True)
                with open(theirs, "rb") as f:
                    f.seek(skip * 512)
                    want = f.read(count * 512)
                if dd.returncode != 0 or dd.stdout != want:
                    bad.append(f"{rel}: dd skip={skip} count={count} differs")
missing = intact - copied
if missing:
    bad.append(f"{len(missing)} intact deleted files of the manifest not copied out")
# The tree cannot be written.
try:
    open(os.path.join(mnt, "new-file"), "w")
    bad.append("a file could be made")
except OSError:
    pass
for b in bad:
    print(b)
print(f"deleted files {deleted_files}, compared with recover {compared}")
sys.exit(1 if bad or compared == 0 else 0)
PY
  then checked=$((checked+1)); else echo "$img:"; cat "$T/$img.check"; fails=$((fails+1)); fi
  flat_count=$(find "$MNT/全部已删除文件" -type f | wc -l)
  stop_mount
  mountpoint -q "$MNT" && { echo "$img: still mounted"; fails=$((fails+1)); }

  # --deleted-only: files in use are left out, and every deleted file is still there.
  if start_mount "$FIX/$img.img" "$img-d" --deleted-only; then
    live=0; n=0
    while IFS= read -r -d '' f; do
      n=$((n+1))
      [ "$(getfattr --only-values -n user.fernquill.deleted "$f" 2>/dev/null)" = 1 ] || live=$((live+1))
    done < <(find "$MNT" -path "$MNT/全部已删除文件" -prune -o -type f -print0)
    [ "$live" -eq 0 ] || { echo "$img --deleted-only: $live files in use shown"; fails=$((fails+1)); }
    [ "$(find "$MNT/全部已删除文件" -type f | wc -l)" -eq "$flat_count" ] || { echo "$img --deleted-only: flat folder differs"; fails=$((fails+1)); }
    [ "$n" -gt 0 ] || { echo "$img --deleted-only: no files"; fails=$((fails+1)); }
    # SIGTERM ends the mount as an unmount does.
    kill -TERM "$MPID"
    rc=0; wait "$MPID" || rc=$?
    [ "$rc" -eq 0 ] || { echo "$img: mount exited $rc on SIGTERM"; fails=$((fails+1)); }
    mountpoint -q "$MNT" && { echo "$img: still mounted after SIGTERM"; fails=$((fails+1)); fusermount3 -u "$MNT"; }
  else
    echo "$img --deleted-only: mount did not come up"; cat "$T/$img-d.log"; fails=$((fails+1))
  fi
  [ "$(sha256sum < "$FIX/$img.img")" = "$before" ] || { echo "$img: image changed"; fails=$((fails+1)); }
done

# --deep: the volumes found under a formatted-over one and the files found by their content,
# copied out of the mount with cp -a, are what `recover --deep -r` writes of the same image,
# path for path and byte for byte, with the same modification times where the volume kept one;
# and every file the manifest says the old volume still holds in place (the carving set: whole
# or split) is among them.
for set in deepfat32-other:fat deep_ntfs: deepexfat-other:fat carve:carve; do
  img=${set%%:*}; kind=${set#*:}
  [ -f "$FIX/$img.img" ] || { [ "$img" = deepexfat-other ] && continue; echo "$img: image missing"; fails=$((fails+1)); continue; }
  before=$(sha256sum < "$FIX/$img.img")
  rec="$T/rec-$img"
  "$CLI" recover "$FIX/$img.img" --deep -r --to "$rec" > /dev/null 2>&1
  rc=$?
  [ "$rc" -eq 0 ] || [ "$rc" -eq 2 ] || { echo "$img: recover --deep exited $rc"; fails=$((fails+1)); }
  if ! start_mount "$FIX/$img.img" "$img" --deep; then
    echo "$img --deep: mount did not come up"; cat "$T/$img.log"; fails=$((fails+1)); continue
  fi
  out="$T/out-$img"
  mkdir -p "$out"
  found=0
  for d in "$MNT"/*"(深度扫描, 起始扇区 "*")" "$MNT/按类型找到的文件"; do
    [ -d "$d" ] || continue
    found=$((found+1))
    cp -a "$d" "$out/" 2> "$T/$img.cp" || { echo "$img --deep: cp -a $(basename "$d") failed"; cat "$T/$img.cp"; fails=$((fails+1)); }
  done
  [ "$found" -gt 0 ] || { echo "$img --deep: no found volume and no files by type at the root"; ls "$MNT"; fails=$((fails+1)); }
  stop_mount
  if python3 - "$out" "$rec" "$FIX/$img.manifest" "$kind" > "$T/$img.check" 2>&1 <<'PY'
import hashlib, os, sys
out, rec, manifest, kind = sys.argv[1:5]
def files(top):
    got = {}
    for root, _, names in os.walk(top):
        for n in names:
            p = os.path.join(root, n)
            with open(p, "rb") as f:
                got[os.path.relpath(p, top)] = (hashlib.sha256(f.read()).hexdigest(), int(os.stat(p).st_mtime))
    return got
mine = files(out)
theirs = {k: v for k, v in files(rec).items() if k.split(os.sep, 1)[0] in os.listdir(out)}
bad = [f"{p}: not copied out of the mount" for p in sorted(theirs.keys() - mine.keys())]
bad += [f"{p}: in the mount, not recovered" for p in sorted(mine.keys() - theirs.keys())]
for p in sorted(mine.keys() & theirs.keys()):
    if mine[p][0] != theirs[p][0]:
        bad.append(f"{p}: bytes differ from the recovered file")
    elif mine[p][1] != 0 and mine[p][1] != theirs[p][1]:  # no time kept (a carved file): 0 here, the copy's own there
        bad.append(f"{p}: mtime {mine[p][1]} != {theirs[p][1]}")
if kind:
    want = missing = 0
    shas = {v[0] for v in mine.values()}
    for line in open(manifest, encoding="utf-8"):
        if line.startswith("#"):
            continue
        f = line.rstrip("\n").split("\t")
        if kind == "carve":
            keep, name, sha = len(f) > 4 and f[4] in ("whole", "split"), f[0], f[3]
        else:
            keep = f[0] == "file" and f[5] == "intact" and "entry-lost" not in (f[6] if len(f) > 6 else "")
            name, sha = f[1], f[3]
        if keep:
            want += 1
            if sha not in shas:
                missing += 1
                bad.append(f"{name}: kept in place by the manifest, not in the mount")
    if want == 0:
        bad.append("the manifest names no file kept in place")
for b in bad:
    print(b)
print(f"{len(mine)} files copied out of the mount")
sys.exit(1 if bad or not mine else 0)
PY
  then checked=$((checked+1)); else echo "$img --deep:"; cat "$T/$img.check"; fails=$((fails+1)); fi
  [ "$(sha256sum < "$FIX/$img.img")" = "$before" ] || { echo "$img: image changed"; fails=$((fails+1)); }
done

echo "mount: $checked images checked, $fails failures"
[ "$fails" -eq 0 ] && [ "$checked" -gt 0 ]
