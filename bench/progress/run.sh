#!/usr/bin/env bash
# What the progress hook costs: the 10 M-line input (1,000 distinct words) counted with standard
# error on /dev/null (no hook at all), and on a pseudo-terminal (made by `script`) with the
# status line switched off and on, so the last two differ only in the hook. The 8-fold input
# runs past half a second, so there the line is drawn as well.
#   bash bench/progress/run.sh BUILD_DIR [RUNS]
# Needs hyperfine, mawk and script (util-linux).
set -euo pipefail
build=${1:-build}
runs=${2:-10}
binary=$(cd "$build" && pwd)/linetally
[ -x "$binary" ] || { echo "no linetally binary in $build" >&2; exit 1; }
for tool in hyperfine mawk script; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

work=$(mktemp -d /tmp/linetally-bench-progress-XXXXXX)
trap 'rm -rf "$work"' EXIT

# The same words input as bench/count/run.sh.
mawk 'BEGIN {
  for (i = 0; i < 1000; i++) {
    w = sprintf("%c%c%c", 97 + int(i / 676), 97 + int(i / 26) % 26, 97 + i % 26)
    for (k = 0; k <= i % 6; k++) w = w sprintf("%c", 97 + (i * 7 + k * 3) % 26)
    word[i] = w
  }
  x = 12345
  for (n = 0; n < 10000000; n++) { x = (x * 69069 + 1) % 4294967296; print word[int(x / 4096) % 1000] }
}' > "$work/words"
for i in 1 2 3 4 5 6 7 8; do cat "$work/words"; done > "$work/words8"

on_terminal() { echo "script -qc 'LINETALLY_PROGRESS=$1 $binary $2 > /dev/null' /dev/null > /dev/null"; }

for input in words words8; do
  file="$work/$input"
  echo "== $input: $(wc -l < "$file") lines, $(wc -c < "$file") bytes"
  hyperfine --style basic --warmup 1 --runs "$runs" \
    -n "no terminal" "$binary $file > /dev/null 2>&1" \
    -n "terminal, progress off" "$(on_terminal 0 "$file")" \
    -n "terminal, progress on" "$(on_terminal 1 "$file")" | grep -E '^(Benchmark|  Time)'
done
