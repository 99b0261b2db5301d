#!/usr/bin/env bash
# The report of the 20 million distinct ids in every output format, against the text format,
# side by side in one run: first the writing alone (format_phase counts and sorts once, then
# writes the same rows in each format), then the whole program in each format with hyperfine.
# Last, merges the report as text, TSV and JSON Lines (checking that each gives the text report).
#   bash bench/formats/run.sh BUILD_DIR [RUNS]
#   BENCH_QUICK=1 bash bench/formats/run.sh BUILD_DIR    (input 100 times smaller, one run)
# Needs hyperfine and python3.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-5}
binary=$build/linetally
make_inputs=$build/bench/count/make_inputs
format_phase=$build/bench/count/format_phase
for file in "$binary" "$make_inputs" "$format_phase"; do
  [ -x "$file" ] || { echo "missing $file: build first" >&2; exit 1; }
done
for tool in hyperfine python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
scale=1
if [ -n "${BENCH_QUICK:-}" ]; then scale=100 runs=1; fi

work=$(mktemp -d /tmp/linetally-bench-formats-XXXXXX)
trap 'rm -rf "$work"' EXIT
"$make_inputs" "$work" --scale "$scale" ids20m
ids=$work/ids20m

echo "== writing the report alone: $(nproc) cores"
"$format_phase" "$ids" "$runs" 2>&1 >/dev/null

echo
echo "== the whole program (count, sort, report) to /dev/null"
commands=()
for format in text tsv csv jsonl; do
  commands+=(-n "format $format" "$binary --format $format $ids > /dev/null 2>&1")
done
commands+=(-n "format text, percent, cumulative" "$binary --percent --cumulative $ids > /dev/null 2>&1")
commands+=(-n "format jsonl, percent, cumulative" "$binary --format jsonl --percent --cumulative $ids > /dev/null 2>&1")
hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$work/times.json" "${commands[@]}" > "$work/times.log"
python3 - "$work/times.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
text = results[0]["median"]
print("| command | median s | vs text |")
print("|---|---:|---:|")
for r in results:
    print(f"| {r['command']} | {r['median']:.3f} | {r['median'] / text:.2f}x |")
PY

echo
echo "== merging the report in each form it is read in (the merge prints text)"
"$binary" "$ids" > "$work/text" 2> "$work/text.err"
commands=()
for format in text tsv jsonl; do
  "$binary" --format "$format" "$ids" > "$work/report.$format" 2>/dev/null
  "$binary" --logic merge "$work/report.$format" > "$work/merged" 2> "$work/merged.err"
  cmp -s "$work/merged" "$work/text" && cmp -s "$work/merged.err" "$work/text.err" ||
    { echo "the merged $format report differs from the text report" >&2; exit 1; }
  echo "  $format: $(wc -c < "$work/report.$format") bytes merge back into the text report"
  commands+=(-n "merge of $format" "$binary --logic merge $work/report.$format > /dev/null 2>&1")
done
hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$work/merges.json" "${commands[@]}" > "$work/merges.log"
python3 - "$work/merges.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
text = results[0]["median"]
print("| command | median s | vs text |")
print("|---|---:|---:|")
for r in results:
    print(f"| {r['command']} | {r['median']:.3f} | {r['median'] / text:.2f}x |")
PY
