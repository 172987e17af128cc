#!/usr/bin/env bash
# Renders the SVG drawings to the PNGs the program loads (Qt here has no SVG module).
# Needs rsvg-convert (Debian: librsvg2-bin, `scripts/install-deps.sh --icons`).
set -euo pipefail
cd "$(dirname "$0")"
for f in folder folder_deleted go_up deleted_files folder_orphans found_volume found_by_type; do rsvg-convert -w 32 -h 32 "$f.svg" -o "$f.png"; done
rsvg-convert -w 256 -h 256 fernquill.svg -o fernquill.png
