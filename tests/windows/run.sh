#!/usr/bin/env bash
# The Windows build under wine: the core tests, and the CLI against the Linux CLI on every
# volume of every fixture image Windows reads (plain volumes, the partitions of whole disks as
# "disk.img@N", fixed VHDs): the same `list --recursive --json` bytes, the same recovered files
# (names and sha256), and the same again through a drive letter (the image linked as E: in the
# prefix; a whole disk's partition as "\\.\E:@N"); the container images read on Linux only
# (E01, VHDX, VMDK, QCOW2, dynamic VHD) refused by the name of their format; the CLI's version,
# its UTF-8 output and both programs' resources; the installer (installed, run and removed
# silently) and the portable zip; and the dialog's test mode on a FAT32 and an NTFS image, checked
# against the Linux CLI.
#   tests/windows/run.sh WINDOWS_BUILD_DIR LINUX_CLI FIXTURE_DIR
# Skips with a message, exit 0, only where wine cannot run at all.
set -uo pipefail
win=$(cd "$1" && pwd) linux_cli=$(realpath "$2") fixtures=$(cd "$3" && pwd)
cli_exe=$win/fernquill-cli.exe tests_exe=$win/tests/windows/core_tests.exe
here=$(cd "$(dirname "$0")" && pwd)
version=$(sed -n 's/^project(fernquill VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")
for f in "$cli_exe" "$tests_exe"; do
  [ -f "$f" ] || { echo "FAIL: $f not built (scripts/build-windows.sh)"; exit 1; }
done
if ! command -v wine >/dev/null; then
  echo "skipped: wine is not installed (scripts/install-deps.sh installs it)"
  exit 0
fi

work=$(mktemp -d /tmp/fq-wine.XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# One zone with daylight saving time on both sides, so that NTFS times (UTC on disk, shown in
# local time) are compared through the zone rules, not around them.
export TZ=Europe/Berlin
mkdir -p "$WINEPREFIX"
cleanup() {
  wineserver -k >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
# wine under a pipe hangs unless its server runs before the first program and the prefix is made.
if ! { wineserver -p && timeout 300 wineboot -i; } >"$work/boot.log" 2>&1 </dev/null; then
  echo "skipped: wine cannot start here:"
  tail -5 "$work/boot.log"
  exit 0
fi
wine_run() { timeout 600 wine "$@" </dev/null; }
# A new server, started only once the old one has gone (-k asks it to end, -w waits for that):
# a program started in between may meet the old one going down and exit 255 with nothing said.
restart_wineserver() {
  wineserver -k >/dev/null 2>&1
  timeout 60 wineserver -w >/dev/null 2>&1
  wineserver -p
}

failed=0 passed=0
pass() { passed=$((passed + 1)); }
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }

echo "-- core tests (core_tests.exe)"
if FERNQUILL_FIXTURES=$fixtures wine_run "$tests_exe" --gtest_brief=1 >"$work/core.log" 2>&1; then
  grep -E '^\[  (PASSED|SKIPPED) ' "$work/core.log"
  pass
else
  cat "$work/core.log"
  fail "core_tests.exe"
fi

# name<TAB>sha256 of every file below a folder, sorted.
digest_tree() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum | awk '{print substr($0, index($0, $2)) "\t" $1}'); }

# Compares one volume as the Windows CLI sees it through NAME (a path or a drive) against the
# Linux CLI on IMG.
compare() {  # label img windows_name
  local label=$1 img=$2 name=$3
  local out=$work/$label
  mkdir -p "$out"
  "$linux_cli" list "$img" --recursive --json >"$out/linux.json" 2>"$out/linux.err"
  local lrc=$?
  local listed=$lrc
  wine_run "$cli_exe" list "$name" --recursive --json >"$out/win.json" 2>"$out/win.err"
  local wrc=$?
  if [ $lrc -ne $wrc ] || ! cmp -s "$out/linux.json" "$out/win.json"; then
    fail "$label: list --recursive --json differs (exit $lrc on Linux, $wrc under wine)"
    diff <(head -c 20000 "$out/linux.json") <(head -c 20000 "$out/win.json") | head -10
    head -3 "$out/win.err"
  else
    pass
  fi
  mkdir -p "$out/linux-files" "$out/win-files"
  "$linux_cli" recover "$img" --recursive --to "$out/linux-files" >"$out/linux-rec.txt" 2>&1
  lrc=$?
  wine_run "$cli_exe" recover "$name" --recursive --to "$out/win-files" >"$out/win-rec.txt" 2>&1
  wrc=$?
  digest_tree "$out/linux-files" >"$out/linux.sums"
  digest_tree "$out/win-files" >"$out/win.sums"
  if [ $lrc -ne $wrc ] || ! cmp -s "$out/linux.sums" "$out/win.sums"; then
    fail "$label: recover gives other files (exit $lrc on Linux, $wrc under wine)"
    diff "$out/linux.sums" "$out/win.sums" | head -10
  elif [ -s "$out/linux.sums" ]; then
    pass
  else
    # A volume formatted over holds nothing of its own: what the deep scan brings back (old
    # file systems' files, files cut from their content) is the same on both systems.
    "$linux_cli" recover "$img" --deep --recursive --to "$out/linux-deep" >/dev/null 2>&1
    lrc=$?
    wine_run "$cli_exe" recover "$name" --deep --recursive --to "$out/win-deep" >/dev/null 2>&1
    wrc=$?
    digest_tree "$out/linux-deep" >"$out/linux-deep.sums"
    digest_tree "$out/win-deep" >"$out/win-deep.sums"
    if [ $lrc -ne $wrc ] || ! cmp -s "$out/linux-deep.sums" "$out/win-deep.sums"; then
      fail "$label: recover --deep gives other files (exit $lrc on Linux, $wrc under wine)"
      diff "$out/linux-deep.sums" "$out/win-deep.sums" | head -10
    elif [ ! -s "$out/linux-deep.sums" ] && [ $listed -eq 0 ]; then
      # (A volume the scan stops on, refused alike on both systems above, may hold nothing.)
      fail "$label: recover wrote nothing, with or without the deep scan"
    else
      pass
    fi
  fi
}

# Every volume the Linux CLI finds in the fixture images: "name<TAB>path" for the ones Windows
# reads (raw images and their partitions, fixed VHDs), "refused<TAB>image" for the container
# images read on Linux only.
volumes_of() {  # image
  "$linux_cli" volumes "$1" --json 2>/dev/null | python3 -c '
import json, os, sys
img = sys.argv[1]
vols = json.load(sys.stdin)
fmt = vols[0]["format"] if vols else ""
fixed_vhd = False
if fmt == "VHD":
    with open(img, "rb") as f:
        f.seek(-512, os.SEEK_END)
        footer = f.read(512)
    fixed_vhd = footer[:8] == b"conectix" and int.from_bytes(footer[60:64], "big") == 2
if fmt and not fixed_vhd:
    print("refused\t" + img)
    sys.exit()
base = os.path.basename(img).replace(".", "-")
for v in vols:
    if v["usable"]:
        print((base + "@" + str(v["partition"]) if v["partition"] else base) + "\t" + v["path"])
' "$1"
}
volumes=() refused=()
while IFS= read -r img; do
  while IFS=$'\t' read -r label path; do
    if [ "$label" = refused ]; then refused+=("$path"); else volumes+=("$label"$'\t'"$path"); fi
  done < <(volumes_of "$img")
done < <(find "$fixtures" -maxdepth 2 -type f \( -name '*.img' -o -name '*.vhd' -o -name '*.vhdx' -o -name '*.vmdk' \
  -o -name '*.qcow2' -o -name '*.E01' \) | sort)
[ ${#volumes[@]} -gt 0 ] || fail "no fixture image in $fixtures"

echo "-- the CLI on ${#volumes[@]} volumes of the fixture images, Linux and wine"
for v in "${volumes[@]}"; do
  compare "${v%%$'\t'*}" "${v#*$'\t'}" "${v#*$'\t'}"
done

echo "-- container images read on Linux only: refused by the name of their format"
for img in "${refused[@]}"; do
  # The format as the Linux CLI names it; a VHD refused is never a fixed-size one.
  format=$("$linux_cli" volumes "$img" --json | python3 -c 'import json,sys; print(json.load(sys.stdin)[0]["format"])')
  [ "$format" = VHD ] && format="动态 VHD"
  want="此镜像格式 ($format) 仅在 Linux 版中支持"
  for args in "list|$img|--json" "list|$img@1" "list|$img|--deep" "volumes|$img"; do
    IFS='|' read -r -a argv <<<"$args"
    got=$(wine_run "$cli_exe" "${argv[@]}" 2>&1 >/dev/null)
    wrc=$?
    if [ $wrc -eq 0 ] || [ "$got" != "$want" ]; then
      fail "$(basename "$img"): '${argv[0]} ${argv[*]:2}' said '$got' (exit $wrc), not '$want'"
    else
      pass
    fi
  done
done

echo "-- the CLI's version, its UTF-8 output, the programs' resources"
want="fernquill-cli $version"
got=$(wine_run "$cli_exe" --version 2>&1)
lgot=$("$linux_cli" --version 2>&1)
if [ "$got" = "$want" ] && [ "$lgot" = "$want" ]; then pass; else fail "--version: '$got' under wine, '$lgot' on Linux, want '$want'"; fi
# Redirected, the text listing (Chinese status words, Chinese names) and a Chinese message are
# the Linux CLI's UTF-8 bytes.
img=$fixtures/fat32.img
wine_run "$cli_exe" list "$img" --recursive >"$work/utf8.out" 2>"$work/utf8.err"
"$linux_cli" list "$img" --recursive >"$work/utf8-linux.out" 2>/dev/null
LC_ALL=C.UTF-8 wine_run "$cli_exe" list "$img" 没有这个目录 >/dev/null 2>"$work/utf8-msg.err"
if ! cmp -s "$work/utf8.out" "$work/utf8-linux.out" || ! iconv -f UTF-8 -t UTF-8 "$work/utf8.out" >/dev/null 2>&1 ||
  ! grep -q "已经删除" "$work/utf8.out"; then
  fail "list $img: the redirected output is not the Linux CLI's UTF-8 text"
elif [ "$(cat "$work/utf8-msg.err")" != "找不到目录: 没有这个目录" ]; then
  fail "a Chinese message redirected reads '$(head -c 200 "$work/utf8-msg.err" | od -c | head -3)'"
else
  pass
fi
# Debian's python3-pefile is the system Python's, which another python3 first on PATH lacks.
pe_python=
for py in python3 /usr/bin/python3; do
  if "$py" -c 'import pefile' 2>/dev/null; then pe_python=$py; break; fi
done
if [ -n "$pe_python" ]; then
  if "$pe_python" "$here/check_pe.py" "$cli_exe" "$version" '<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>' &&
    "$pe_python" "$here/check_pe.py" "$win/fernquill.exe" "$version" 'Microsoft.Windows.Common-Controls'; then
    pass
  else
    fail "the programs' version resource, icon or manifest"
  fi
else
  echo "skipped: python3-pefile is not installed (scripts/install-deps.sh installs it)"
fi

echo "-- the installer and the portable zip"
pkg=$win/package
setup=$pkg/fernquill-setup-$version.exe
zipname=fernquill-$version-windows-x64
shipped=(fernquill.exe fernquill-cli.exe 岚鹊使用手册.html LICENSE.txt THIRD-PARTY-NOTICES.txt)
if [ ! -f "$setup" ] || [ ! -f "$pkg/$zipname.zip" ]; then
  fail "$setup or $pkg/$zipname.zip not built (scripts/build-windows.sh)"
else
  # The zip: one folder holding the files, the manual's Chinese name marked as UTF-8.
  if python3 - "$pkg/$zipname.zip" "$zipname" "${shipped[@]}" <<'PY'; then pass; else fail "the zip's contents"; fi
import sys, zipfile
path, folder, files = sys.argv[1], sys.argv[2], sys.argv[3:]
z = zipfile.ZipFile(path)
names = sorted(i.filename for i in z.infolist() if not i.is_dir())
want = sorted(folder + "/" + f for f in files)
ok = names == want
if not ok:
    print(f"zip holds {names}, want {want}")
for i in z.infolist():
    if not i.filename.isascii() and not i.flag_bits & 0x800:
        print(f"{i.filename}: name not marked as UTF-8")
        ok = False
sys.exit(0 if ok else 1)
PY
  # Installed silently, as the system's administrator: the files in Program Files, the Start
  # menu's folder, the entry in the list of installed programs.
  inst=$WINEPREFIX/drive_c/Program\ Files/Fernquill
  menu=$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs/岚鹊文件恢复
  key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Fernquill'
  LC_ALL=C.UTF-8 wine_run "$setup" /S >"$work/setup.log" 2>&1
  rc=$?
  missing=()
  for f in "${shipped[@]}" uninstall.exe; do [ -f "$inst/$f" ] || missing+=("$f"); done
  [ -f "$menu/岚鹊文件恢复.lnk" ] || missing+=("Start menu: 岚鹊文件恢复.lnk")
  wine_run reg query "$key" /v UninstallString /reg:64 >/dev/null 2>&1 || missing+=("uninstall entry $key")
  if [ $rc -ne 0 ] || [ ${#missing[@]} -gt 0 ]; then
    fail "setup /S exited $rc; missing: ${missing[*]}"
  else
    pass
  fi
  # The installed CLI runs from its folder and lists as the Linux CLI does.
  got=$(wine_run "C:\\Program Files\\Fernquill\\fernquill-cli.exe" --version 2>&1)
  wine_run "C:\\Program Files\\Fernquill\\fernquill-cli.exe" list "$img" --recursive --json >"$work/inst.json" 2>&1
  irc=$?
  "$linux_cli" list "$img" --recursive --json >"$work/inst-linux.json" 2>/dev/null
  if [ "$got" = "fernquill-cli $version" ] && [ $irc -eq 0 ] && cmp -s "$work/inst.json" "$work/inst-linux.json"; then
    pass
  else
    fail "the installed fernquill-cli.exe: --version '$got', list exit $irc"
  fi
  # Removed silently: the uninstaller hands over to a copy of itself and returns at once, so
  # its end is waited for by what it leaves.
  LC_ALL=C.UTF-8 wine_run "C:\\Program Files\\Fernquill\\uninstall.exe" /S >"$work/uninstall.log" 2>&1
  for _ in $(seq 60); do [ -e "$inst" ] || [ -e "$menu" ] || break; sleep 1; done
  if [ -e "$inst" ] || [ -e "$menu" ] || wine_run reg query "$key" /reg:64 >/dev/null 2>&1; then
    fail "uninstall.exe /S left: $(ls "$inst" "$menu" 2>&1 | tr '\n' ' ')"
  else
    pass
  fi
fi

echo "-- a drive letter: an image linked as E: in the prefix"
# e:: is the drive's device (the image), e: its root folder; the prefix's drive list is read
# when its server starts, so the server starts anew for each image.
mkdir -p "$work/e-root"
# A whole disk behind the drive: its partitions addressed as "\\.\E:@N"; the extended
# partition, which is no volume, refused on both sides alike.
img=$fixtures/ext.img
if [ -f "$img" ]; then
  rm -f "$WINEPREFIX/dosdevices/e:" "$WINEPREFIX/dosdevices/e::"
  ln -s "$work/e-root" "$WINEPREFIX/dosdevices/e:"
  ln -s "$img" "$WINEPREFIX/dosdevices/e::"
  restart_wineserver
  compare "drive-ext@5" "$img@5" '\\.\E:@5'
  "$linux_cli" list "$img@2" --json >/dev/null 2>&1
  lrc=$?
  wine_run "$cli_exe" list '\\.\E:@2' --json >/dev/null 2>&1
  wrc=$?
  if [ $lrc -ne 0 ] && [ $lrc -eq $wrc ]; then pass; else fail "drive-ext@2: exit $lrc on Linux, $wrc under wine"; fi
else
  fail "$img missing"
fi
for img in "$fixtures/fat32.img" "$fixtures/ntfs.img"; do
  [ -f "$img" ] || { fail "$img missing"; continue; }
  rm -f "$WINEPREFIX/dosdevices/e:" "$WINEPREFIX/dosdevices/e::"
  ln -s "$work/e-root" "$WINEPREFIX/dosdevices/e:"
  ln -s "$img" "$WINEPREFIX/dosdevices/e::"
  restart_wineserver
  compare "drive-$(basename "$img" .img)" "$img" '\\.\E:'
  # The drive list names E: with the kind its boot sector has (wine's own answer for an
  # image-backed drive is "NTFS" whatever it holds).
  want=$("$linux_cli" volumes "$img" --json | python3 -c 'import json,sys; print(json.load(sys.stdin)[0]["kind"])')
  got=$(wine_run "$cli_exe" volumes --json 2>/dev/null |
    python3 -c 'import json,sys; print(" ".join(v["kind"] for v in json.load(sys.stdin) if v["path"] == "\\\\.\\E:" and v["readable"]))' 2>&1)
  if [ "$got" = "$want" ]; then pass; else fail "volumes: E: holding $(basename "$img") listed as '$got', not '$want'"; fi
done
rm -f "$WINEPREFIX/dosdevices/e:" "$WINEPREFIX/dosdevices/e::"

echo "-- the dialog's test mode (fernquill.exe --selftest) under Xvfb"
dialog_exe=$win/fernquill.exe
if [ ! -f "$dialog_exe" ]; then
  fail "$dialog_exe not built (scripts/build-windows.sh)"
elif ! command -v xvfb-run >/dev/null; then
  echo "skipped: xvfb-run is not installed"
else
  # Windows the window manager does not manage open at once, without wine's wait for one.
  wine_run reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  # The server and its desktop process started without a display: started anew, so that the
  # dialog's desktop comes up on the X server it runs on.
  restart_wineserver
  # Pictures the preview draws through the system's decoders: a JPEG and a PNG.
  pictures=()
  if command -v convert >/dev/null; then
    convert -size 64x48 gradient:red-blue "$work/picture.jpg" && convert -size 40x30 gradient:yellow-green "$work/picture.png" &&
      pictures=(--picture "$work/picture.jpg" --picture "$work/picture.png")
  fi
  for img in "$fixtures/fat32.img" "$fixtures/ntfs.img"; do
    label=dialog-$(basename "$img" .img)
    report=$work/$label.txt
    mkdir -p "$work/$label-files" "$work/$label-linux"
    # A screen larger than the window, so that the test mode's resizes are not cut to it.
    timeout 600 xvfb-run -a -s "-screen 0 1600x1200x24" wine "$dialog_exe" --selftest "$img" --out "$report" --recover-to "$work/$label-files" "${pictures[@]}" \
      </dev/null >"$work/$label.log" 2>&1
    rc=$?
    # What the dialog recovered (the deleted files of each folder of the root) is what the Linux
    # CLI recovers at the same paths, byte for byte.
    "$linux_cli" recover "$img" --recursive --deleted-only --to "$work/$label-linux" >/dev/null 2>&1
    digest_tree "$work/$label-files" >"$work/$label-win.sums"
    digest_tree "$work/$label-linux" >"$work/$label-linux.sums"
    extra=$(comm -23 <(sort "$work/$label-win.sums") <(sort "$work/$label-linux.sums"))
    if [ $rc -ne 0 ] || [ ! -s "$report" ]; then
      fail "$label: fernquill.exe --selftest exited $rc"
      tail -5 "$work/$label.log"
      [ -f "$report" ] && head -5 "$report"
    elif ! python3 "$here/check_dialog_report.py" "$report" "$linux_cli" "$img"; then
      fail "$label: the dialog shows other than the CLI lists"
    elif [ ! -s "$work/$label-win.sums" ] || [ -n "$extra" ]; then
      fail "$label: the dialog recovered nothing, or files the Linux CLI recovers otherwise"
      echo "$extra" | head -5
    else
      pass
    fi
  done
  # The same window on a screen at 150 % (144 DPI): the layout scaled, nothing overlapping.
  img=$fixtures/fat32.img
  wine_run reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
  restart_wineserver
  report=$work/dialog-144dpi.txt
  mkdir -p "$work/dialog-144dpi-files"
  timeout 600 xvfb-run -a -s "-screen 0 2400x1800x24" wine "$dialog_exe" --selftest "$img" --out "$report" \
    --recover-to "$work/dialog-144dpi-files" "${pictures[@]}" </dev/null >"$work/dialog-144dpi.log" 2>&1
  rc=$?
  if [ $rc -ne 0 ] || [ ! -s "$report" ]; then
    fail "dialog at 144 DPI: fernquill.exe --selftest exited $rc"
  elif ! grep -qx $'dpi\t144' "$report"; then
    fail "dialog at 144 DPI: the window took the DPI as $(grep -m1 '^dpi' "$report")"
  elif ! python3 "$here/check_dialog_report.py" "$report" "$linux_cli" "$img"; then
    fail "dialog at 144 DPI: the layout or the listing is wrong"
  else
    pass
  fi
  wine_run reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1
fi

echo "windows: $passed passed, $failed failed"
[ $failed -eq 0 ]
