#!/usr/bin/env bash
# The heavy reliability cases, with time and peak memory (GNU time): a 1 GiB single line,
# runs of NUL bytes (a sparse file of 4 GiB and 4 GiB from /dev/zero through a pipe, of which
# only the bytes before a line's first NUL count), 20 million distinct lines, and the smallest
# address-space limit (ulimit -v, to 16 MB) at which 20 million distinct lines still count,
# with what it prints just below that limit.
#   bash bench/reliability/run.sh BUILD_DIR
# Needs mawk and GNU time (/usr/bin/time); uses about 3 GB of /tmp.
set -euo pipefail
build=${1:-build}
binary=$(cd "$build" && pwd)/linetally
[ -x "$binary" ] || { echo "no linetally binary in $build" >&2; exit 1; }
work=$(mktemp -d /tmp/linetally-bench-rel-XXXXXX)
trap 'rm -rf "$work"' EXIT
export -n DISPLAY

measure() {  # label, then the command; prints seconds and peak resident memory
  local label=$1; shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/out" 2>"$work/err" || true
  read -r seconds kb <"$work/time"
  printf '%-34s %8.2f s %9d MB peak   %s\n' "$label" "$seconds" $((kb / 1024)) "$(tail -1 "$work/err")"
}

# ---- a 1 GiB line, twice (the second without LF) ----
head -c 1073741824 /dev/zero | tr '\0' 'x' >"$work/line"
{ cat "$work/line"; echo; cat "$work/line"; } >"$work/long"
rm "$work/line"
measure "1 GiB line x2" "$binary" "$work/long"
[ "$(head -c 9 "$work/out")" = "      2  " ] && [ "$(stat -c %s "$work/out")" -eq $((9 + 1073741824 + 1)) ] \
  || { echo "1 GiB line: wrong report" >&2; exit 1; }
rm "$work/long" "$work/out"

# ---- runs of NULs: a sparse file on every core and on one, and a pipe ----
truncate -s 4G "$work/sparse"
cat "$work/sparse" >/dev/null  # the holes' pages in the cache, so both runs read the same
measure "4 GiB sparse file" "$binary" "$work/sparse"
[ "$(cat "$work/out")" = "      1  " ] || { echo "sparse file: wrong report" >&2; exit 1; }
measure "4 GiB sparse file, 1 thread" env LINETALLY_THREADS=1 "$binary" "$work/sparse"
rm "$work/sparse"
measure "4 GiB of NULs through a pipe" sh -c 'head -c 4294967296 /dev/zero | exec "$0"' "$binary"
[ "$(cat "$work/out")" = "      1  " ] || { echo "pipe of NULs: wrong report" >&2; exit 1; }

# ---- 20 million distinct lines ----
mawk 'BEGIN { for (i = 0; i < 20000000; i++) printf "%09d-line\n", (i * 7919) % 20000000 }' >"$work/distinct"
measure "20M distinct lines" "$binary" "$work/distinct"
grep -qx 'linetally: 20000000 distinct line(s) in 20000000 total line(s)' "$work/err" \
  || { echo "20M distinct: wrong summary" >&2; exit 1; }
[ "$(wc -l <"$work/out")" -eq 20000000 ] || { echo "20M distinct: wrong row count" >&2; exit 1; }

# ---- the address space it needs, and the answer just below (binary search, 16 MB steps) ----
fits() { bash -c "ulimit -v $(($1 * 1024)); exec \"\$0\" \"\$1\"" "$binary" "$work/distinct" >"$work/out" 2>"$work/err"; }
low=256 high=8192
while [ $((high - low)) -gt 16 ]; do
  mid=$(( (low + high) / 32 * 16 ))
  if fits "$mid"; then high=$mid; else low=$mid; fi
done
echo "20M distinct lines count with ulimit -v ${high} MB"
fits "$low" && status=0 || status=$?
echo "  at ${low} MB: status $status, $(stat -c %s "$work/out") bytes out, stderr: $(cat "$work/err")"
