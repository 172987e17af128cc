#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, only those missing.
set -euo pipefail

PKGS=(
  build-essential cmake ninja-build pkg-config git ccache
  qt6-base-dev qt6-translations-l10n libgl-dev fonts-wqy-microhei
  libblkid-dev libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev
  dosfstools mtools ntfs-3g ntfs-3g-dev exfatprogs exfat-fuse sleuthkit e2fsprogs
  # The mount command (fernquill-cli mount) and its tests: libfuse 3, fusermount3, getfattr.
  libfuse3-dev fuse3 attr
  clang libclang-rt-14-dev python3
  libewf-dev libvhdi-dev libvmdk-dev libqcow-dev
  fdisk gdisk qemu-utils ewf-tools
  # Files of many types for the carving fixtures (tests/fixtures/build_carve*.sh); gimp writes
  # the XCF.
  imagemagick libimage-exiftool-perl ffmpeg img2pdf sqlite3 xz-utils bzip2 p7zip-full gimp
  desktop-file-utils appstream fonts-noto-color-emoji debootstrap
  # The Windows build (scripts/build-windows.sh), its installer, its tests under wine and Xvfb
  # (python3-pefile reads the programs' resources).
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev wine wine64 xvfb
  nsis python3-pefile
)
if [ "${1:-}" = "--bench" ]; then PKGS+=(sleuthkit hyperfine time testdisk); fi
if [ "${1:-}" = "--gui" ]; then PKGS+=(xdg-utils); fi
if [ "${1:-}" = "--icons" ]; then PKGS+=(librsvg2-bin); fi

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "安装缺少的软件包 (installing): ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
