#!/usr/bin/env bash
# Checks that a layer of the core sees the headers of exactly the layers below it: a file of
# LAYER can include a header of each layer it links, and no header of any other layer.
#   check_layer.sh CXX SOURCE_DIR LAYER "ALLOWED LAYERS" "INCLUDE DIRS" "ALL LAYERS"
set -uo pipefail
cxx=$1 src=$2 layer=$3 allowed=" $4 $layer " dirs=$5 all=$6
flags=(-std=c++20 -fsyntax-only -x c++)
for d in $dirs; do flags+=("-I$d"); done
bad=0
for other in $all; do
  dir=$src/src/$other
  header=$(cd "$dir" && ls -1 *.h 2>/dev/null | head -1)
  [ -n "$header" ] || continue
  if printf '#include "%s/%s"\n' "$other" "$header" | "$cxx" "${flags[@]}" - >/dev/null 2>&1; then seen=yes; else seen=no; fi
  if [[ "$allowed" == *" $other "* ]]; then want=yes; else want=no; fi
  if [ "$seen" != "$want" ]; then
    echo "layer $layer: including $other/$header should $([ $want = yes ] && echo compile || echo fail), but it $([ $seen = yes ] && echo compiles || echo fails)"
    bad=1
  fi
done
[ $bad -eq 0 ] && echo "layer $layer sees: $allowed"
exit $bad
