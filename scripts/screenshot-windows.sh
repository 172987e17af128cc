#!/usr/bin/env bash
# Takes a picture of the Windows window (build/windows/fernquill.exe) under wine and Xvfb, after
# its test mode scanned a demo image and opened its first folder with deleted files, to
# docs/screenshot-windows.png. Chinese texts need a CJK font linked in the prefix: WenQuanYi
# Micro Hei (fonts-wqy-microhei). DPI (96 unless given) is the screen's, as the display settings'
# scale sets it (144: 150 %); other than 96, the picture is docs/screenshot-windows-<percent>.png.
#   scripts/screenshot-windows.sh [WINDOWS_BUILD_DIR] [IMAGE] [DPI]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/windows}
IMAGE=${2:-$PWD/build/fixtures/fat32.img}
DPI=${3:-96}
OUT=docs/screenshot-windows.png
[ "$DPI" = 96 ] || OUT=docs/screenshot-windows-$((DPI * 100 / 96)).png
[ -f "$BUILD/fernquill.exe" ] || bash scripts/build-windows.sh "$BUILD"
work=$(mktemp -d /tmp/fq-shot.XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$WINEPREFIX"
wineserver -p
timeout 300 wineboot -i </dev/null >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$DPI" /f </dev/null >/dev/null 2>&1
for face in "Tahoma" "MS Shell Dlg" "MS Shell Dlg 2" "Microsoft Sans Serif"; do
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v "$face" \
    /t REG_MULTI_SZ /d 'wqy-microhei.ttc,WenQuanYi Micro Hei' /f </dev/null >/dev/null 2>&1
done
# The server again, so that its desktop comes up on the X server the window runs on.
wineserver -k >/dev/null 2>&1 || true
wineserver -p
timeout 300 xvfb-run -a -s "-screen 0 $((1280 * DPI / 96))x$((800 * DPI / 96))x24" wine "$BUILD/fernquill.exe" --selftest "$IMAGE" \
  --out "$work/report.txt" --shot "$work/shot.bmp" </dev/null >"$work/log.txt" 2>&1
mkdir -p docs
python3 - "$work/shot.bmp" "$OUT" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
offset = struct.unpack("<I", data[10:14])[0]
width, height = struct.unpack("<ii", data[18:26])
stride = (width * 3 + 3) & ~3
rows = []
for y in range(height):
    line = data[offset + (height - 1 - y) * stride:][:width * 3]
    rows.append(b"\0" + bytes(c for x in range(width) for c in (line[3 * x + 2], line[3 * x + 1], line[3 * x])))
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
with open(sys.argv[2], "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))
PY
echo "written: $OUT"
