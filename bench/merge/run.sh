#!/usr/bin/env bash
# Times merging 50 reports of 200,000 rows each against counting the 50 sources they were
# made from, put together in one file, side by side in one run; checks that both print the
# same; and, where Dask's distributed scheduler is installed, times linetally-dask on the
# sources with a local cluster of two workers (its start and stop included).
#   bash bench/merge/run.sh BUILD_DIR [RUNS]
# Needs hyperfine, mawk and python3.
set -euo pipefail
build=${1:-build}
runs=${2:-5}
binary=$(cd "$build" && pwd)/linetally
dask=$(cd "$build" && pwd)/linetally-dask
[ -x "$binary" ] || { echo "no linetally binary in $build" >&2; exit 1; }
for tool in hyperfine mawk python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

work=$(mktemp -d /tmp/linetally-bench-merge-XXXXXX)
trap 'rm -rf "$work"' EXIT

# ---- inputs: 50 sources of 300,000 lines, each with 200,000 distinct lines ----------------
# Source f holds the values f * 40000 + (j * 7919 mod 200000) for j below 200,000, the first
# 100,000 of them twice: neighbouring sources share most of their lines, 2,160,000 in all.
for f in $(seq -w 0 49); do
  mawk -v f="$f" 'BEGIN {
    for (n = 0; n < 300000; n++) {
      j = n % 200000; v = f * 40000 + (j * 7919) % 200000
      printf "user-%07d GET /api/item/%d\n", v, v % 977
    }
  }' > "$work/source$f"
  "$binary" "$work/source$f" > "$work/report$f" 2>/dev/null
done
cat "$work"/source?? > "$work/all-sources"
echo "== 50 reports of $(wc -l < "$work/report00") rows ($(cat "$work"/report?? | wc -c) bytes)" \
     "against $(wc -l < "$work/all-sources") source lines ($(wc -c < "$work/all-sources") bytes)"

"$binary" --logic merge "$work"/report?? > "$work/merged" 2> "$work/merged.err"
"$binary" "$work/all-sources" > "$work/counted" 2> "$work/counted.err"
cmp -s "$work/merged" "$work/counted" && cmp -s "$work/merged.err" "$work/counted.err" ||
  { echo "the merge and the count differ" >&2; exit 1; }
echo "  both print $(wc -l < "$work/merged") rows; $(cat "$work/merged.err")"

commands=(-n merge "$binary --logic merge $work/report?? > /dev/null 2>&1"
          -n count "$binary $work/all-sources > /dev/null 2>&1")
if [ -x "$dask" ] && /usr/bin/python3 -c 'import distributed' 2>/dev/null; then
  commands+=(-n "linetally-dask --workers 2" "$dask --workers 2 $work/source?? > /dev/null 2>&1")
fi
hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$work/times.json" "${commands[@]}" > "$work/times.log"
python3 - "$work/times.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
count = next(r for r in results if r["command"] == "count")["median"]
for r in results:
    print(f"  {r['command']:26s} median {r['median']:7.3f} s  (min {r['min']:.3f}, max {r['max']:.3f})  "
          f"{r['median'] / count:5.2f}x the count's time")
PY
