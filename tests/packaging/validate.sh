#!/usr/bin/env bash
# The desktop install: `cmake --install` into a scratch folder puts every file where the
# desktop looks for it, the .desktop entry passes desktop-file-validate, the metainfo
# appstreamcli validate, the polkit action is well-formed and names the installed program, and
# the installed programs start. Validators that are not installed are skipped with a message.
#   validate.sh BUILD_DIR
set -euo pipefail
BUILD=$1
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
fails=0
passes=0
check() {
  if "${@:2}"; then passes=$((passes+1)); else echo "FAIL: $1"; fails=$((fails+1)); fi
}

DESTDIR="$T/root" cmake --install "$BUILD" --prefix /usr > "$T/install.log"
R="$T/root/usr"
ID=org.fernquill.Fernquill
check "fernquill-cli installed and starts" "$R/bin/fernquill-cli" --help
if [ -e "$R/libexec/fernquill/fernquill" ]; then
  for f in bin/fernquill bin/fernquill-launcher "share/applications/$ID.desktop" "share/metainfo/$ID.metainfo.xml" \
           "share/polkit-1/actions/$ID.policy" "share/icons/hicolor/scalable/apps/$ID.svg" \
           "share/icons/hicolor/256x256/apps/$ID.png" "libexec/fernquill/岚鹊使用手册.html"; do
    check "$f installed" test -e "$R/$f"
  done
  check "bin/fernquill leads to the window" test "$(readlink -f "$R/bin/fernquill")" = "$(readlink -f "$R/libexec/fernquill/fernquill")"
  check "the polkit action names the program the launcher runs" bash -c \
    "grep -q '>/usr/libexec/fernquill/fernquill<' '$R/share/polkit-1/actions/$ID.policy'"
  check "the menu entry runs the launcher" grep -qx "Exec=fernquill-launcher" "$R/share/applications/$ID.desktop"
  if command -v desktop-file-validate >/dev/null; then
    check "desktop-file-validate" desktop-file-validate "$R/share/applications/$ID.desktop"
  else
    echo "desktop-file-validate missing (desktop-file-utils): skipped"
  fi
  if command -v appstreamcli >/dev/null; then
    check "appstreamcli validate" appstreamcli validate --no-net "$R/share/metainfo/$ID.metainfo.xml"
  else
    echo "appstreamcli missing (appstream): skipped"
  fi
  if command -v xmllint >/dev/null; then
    check "polkit action well-formed" xmllint --noout "$R/share/polkit-1/actions/$ID.policy"
  else
    check "polkit action well-formed" python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' "$R/share/polkit-1/actions/$ID.policy"
  fi
  # The launcher without pkexec rights starts the window itself (here offscreen, for 2 s).
  rc=0
  FERNQUILL_NO_PKEXEC=1 QT_QPA_PLATFORM=offscreen timeout 2 "$R/bin/fernquill-launcher" > "$T/run.log" 2>&1 || rc=$?
  check "the launcher starts the window (still running after 2 s)" test "$rc" = 124
else
  echo "the window is not built: only the command line checked"
fi
echo "$passes passed, $fails failed"
[ "$fails" -eq 0 ]
