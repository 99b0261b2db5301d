#!/usr/bin/env bash
# Times linetally against `sort | uniq -c | sort` and mawk on three generated inputs, side by
# side in one run, and measures linetally's peak memory against its budget.
#   bash bench/count/run.sh BUILD_DIR [RUNS]
# Needs hyperfine, mawk, python3 and GNU time (/usr/bin/time).
set -euo pipefail
build=${1:-build}
runs=${2:-5}
binary=$(cd "$build" && pwd)/linetally
[ -x "$binary" ] || { echo "no linetally binary in $build" >&2; exit 1; }
for tool in hyperfine mawk python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

work=$(mktemp -d /tmp/linetally-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

# ---- inputs: fixed linear congruential sequences, so every run sees the same bytes ----------
# (x * 69069 + 1) mod 2^32 keeps every product below 2^53, exact in mawk's doubles.
# words: 10 million lines drawn from 1,000 words of 4 to 9 letters.
# lines100k: 5 million lines drawn from 100,000 distinct lines.
# distinct1m: 2 million lines, each of 1 million distinct lines twice, in scrambled order.
mawk 'BEGIN {
  for (i = 0; i < 1000; i++) {
    w = sprintf("%c%c%c", 97 + int(i / 676), 97 + int(i / 26) % 26, 97 + i % 26)
    for (k = 0; k <= i % 6; k++) w = w sprintf("%c", 97 + (i * 7 + k * 3) % 26)
    word[i] = w
  }
  x = 12345
  for (n = 0; n < 10000000; n++) { x = (x * 69069 + 1) % 4294967296; print word[int(x / 4096) % 1000] }
}' > "$work/words"
mawk 'BEGIN {
  x = 777
  for (n = 0; n < 5000000; n++) {
    x = (x * 69069 + 1) % 4294967296; v = int(x / 4096) % 100000
    printf "%s user-%05d /api/item/%d\n", (v % 3 ? "GET" : "POST"), v, v % 977
  }
}' > "$work/lines100k"
mawk 'BEGIN {
  for (n = 0; n < 2000000; n++) {
    j = n % 1000000; v = n < 1000000 ? (j * 7919 + 13) % 1000000 : (j * 104729 + 71) % 1000000
    printf "line %07d\n", v
  }
}' > "$work/distinct1m"

pipeline() { echo "LC_ALL=C sort $1 | LC_ALL=C uniq -c | LC_ALL=C sort -k1,1nr -k2 > /dev/null"; }
awk_count() { echo "mawk '{ c[\$0]++ } END { for (k in c) print c[k], k }' $1 > /dev/null"; }

for input in words lines100k distinct1m; do
  file="$work/$input"
  echo "== $input: $(wc -l < "$file") lines, $(LC_ALL=C sort -u "$file" | wc -l) distinct, $(wc -c < "$file") bytes"
  hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$work/$input.json" \
    -n linetally "$binary $file > /dev/null 2>&1" \
    -n pipeline "$(pipeline "$file")" \
    -n mawk "$(awk_count "$file")" > "$work/$input.log"
  python3 - "$work/$input.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
ours = results["linetally"]["median"]
for name in ("linetally", "pipeline", "mawk"):
    r = results[name]
    print(f"  {name:10s} median {r['median']:7.3f} s  (min {r['min']:.3f}, max {r['max']:.3f})  "
          f"{r['median'] / ours:6.2f}x linetally's time")
PY
  # Peak memory: the budget is 2.5 times the bytes of the distinct lines plus 64 bytes per entry.
  distinct=$(LC_ALL=C sort -u "$file" | wc -l)
  distinct_bytes=$(( $(LC_ALL=C sort -u "$file" | wc -c) - distinct ))
  peak_kb=$(/usr/bin/time -f "%M" "$binary" "$file" 2>&1 >/dev/null | tail -1)
  baseline_kb=$(printf '' | /usr/bin/time -f "%M" "$binary" 2>&1 >/dev/null | tail -1)
  budget_kb=$(( (distinct_bytes * 5 / 2 + distinct * 64) / 1024 ))
  echo "  peak memory ${peak_kb} KB (${baseline_kb} KB for an empty input); budget ${budget_kb} KB" \
       "over that baseline: used $(( peak_kb - baseline_kb )) KB"
done
