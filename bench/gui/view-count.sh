#!/usr/bin/env bash
# The window counting a large log and answering keys in the text view afterwards:
# LINES lines (24 million by default) with about DISTINCT distinct ones (2.5 million), made by a
# fixed linear congruential sequence, so every run counts the same bytes. Needs mawk; starts a
# private Xvfb when no display is set.
#   bash bench/gui/view-count.sh BUILD_DIR [LINES] [DISTINCT] [COUNTS]
set -euo pipefail
build=${1:-build}
lines=${2:-24000000}
distinct=${3:-2500000}
counts=${4:-3}
here=$(cd "$(dirname "$0")" && pwd)
bin="$(cd "$build" && pwd)/bench/gui/gui_view_count_bench"
program="$(cd "$build" && pwd)/linetally"
[ -x "$bin" ] || { echo "no gui_view_count_bench under $build/bench/gui" >&2; exit 1; }
command -v mawk >/dev/null || { echo "missing mawk" >&2; exit 1; }

work=$(mktemp -d /tmp/linetally-view-XXXXXX)
trap 'rm -rf "$work"' EXIT
mawk -v lines="$lines" -v distinct="$distinct" 'BEGIN {
  x = 4242
  for (n = 0; n < lines; n++) {
    x = (x * 69069 + 1) % 4294967296; v = int(x / 256) % distinct
    printf "INFO host-%02d GET /api/item/%07d user=%05d ok\n", v % 50, v, v % 99991
  }
}' > "$work/log"
echo "== $(wc -l < "$work/log") lines, $(wc -c < "$work/log") bytes"
if [ -n "${DISPLAY:-}" ]; then
  "$bin" "$work/log" "$program" "$counts"
else
  bash "$here/../../tests/run-with-xvfb.sh" "$bin" "$work/log" "$program" "$counts"
fi
