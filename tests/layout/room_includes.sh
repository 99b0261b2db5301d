#!/usr/bin/env bash
# The walls of count/: nothing under it includes an X11 (or XCB) header or a header from outside
# count/, and its rooms include one another in one direction only, through the other room's face:
#   count/engine/  its own headers only
#   count/report/  its own, and count/engine/engine.h
#   count/front/   its own, count/report/report.h and count/engine/engine.h
# Prints every include that breaks them and exits 1; 0 when there is none.
#   usage: tests/layout/room_includes.sh SOURCE_DIR
#          tests/layout/room_includes.sh --self-check   (plants each kind of fault and expects it found)
set -uo pipefail

allowed() {  # room, included path
  case "$2" in
    count/"$1"/*) return 0 ;;
  esac
  case "$1:$2" in
    report:count/engine/engine.h | front:count/engine/engine.h | front:count/report/report.h) return 0 ;;
  esac
  return 1
}

check_tree() {
  local root=$1 faults=0 file room line target kind
  [ -d "$root/count" ] || { echo "no count/ under $root" >&2; return 2; }
  while IFS= read -r file; do
    room=${file#"$root"/count/}
    room=${room%%/*}
    [ "$room" = "${file##*/}" ] && room=top  # a file at the top of count/ is in no room
    while IFS= read -r line; do
      target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]+)[>"].*/\1/' <<< "$line")
      kind=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*(.).*/\1/' <<< "$line")
      if [[ $target == X11/* || $target == xcb/* ]]; then
        echo "${file#"$root"/}: includes the X header $target"
        faults=$((faults + 1))
      elif [ "$kind" = '"' ] && ! allowed "$room" "$target"; then
        echo "${file#"$root"/}: includes $target, outside what count/$room may include"
        faults=$((faults + 1))
      fi
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include' "$file")
  done < <(find "$root/count" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
  [ "$faults" -eq 0 ]
}

self_check() {
  local tree status=0 report
  tree=$(mktemp -d /tmp/linetally-rooms-XXXXXX)
  trap 'rm -rf "$tree"' RETURN
  mkdir -p "$tree/count/engine" "$tree/count/report" "$tree/count/front"
  printf '#include "count/engine/engine.h"\n#include <vector>\n' > "$tree/count/engine/fine.cpp"
  printf '#include "count/engine/engine.h"\n#include "count/report/rows.h"\n' > "$tree/count/report/fine.cpp"
  printf '#include "count/report/report.h"\n' > "$tree/count/front/fine.cpp"
  check_tree "$tree" >/dev/null || { echo "self-check: a tree without faults was refused" >&2; status=1; }
  printf '#include "count/report/report.h"\n' > "$tree/count/engine/up.cpp"
  printf '#  include <X11/Xlib.h>\n' > "$tree/count/report/x.h"
  printf '#include "count/engine/table_internals.h"\n#include "app/window.h"\n' > "$tree/count/front/past.cpp"
  report=$(check_tree "$tree")
  for expected in "count/engine/up.cpp: includes count/report/report.h" "count/report/x.h: includes the X header" \
                  "count/front/past.cpp: includes count/engine/table_internals.h" \
                  "count/front/past.cpp: includes app/window.h"; do
    grep -qF "$expected" <<< "$report" || { echo "self-check: not found: $expected" >&2; status=1; }
  done
  [ "$(wc -l <<< "$report")" -eq 4 ] || { echo "self-check: more than the planted faults: $report" >&2; status=1; }
  return $status
}

if [ "${1:-}" = "--self-check" ]; then
  self_check
  exit $?
fi
if [ $# -ne 1 ]; then
  echo "usage: $0 SOURCE_DIR | --self-check" >&2
  exit 2
fi
check_tree "$1"
