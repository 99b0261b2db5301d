#!/usr/bin/env bash
# Counting within a memory budget: linetally at LINETALLY_MEMORY of 256 MB and 128 MB beside its
# unlimited run and a run under ulimit -v 1000000, the classic pipeline with `sort -S` of the same
# sizes (also with --parallel), and DuckDB with memory_limit of the same sizes and of 1 GB, on the
# 20 M distinct ids and the 24 M-line access log, every core. Peak memory beside every time; a
# run that fails shows as "fails"; rows that differ from the unlimited run are marked. Prints one
# markdown table.
#   bash bench/count/budget.sh BUILD_DIR [RUNS]
#   BENCH_QUICK=1 bash bench/count/budget.sh BUILD_DIR    (inputs 100 times smaller, one run each)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
binary=$build/linetally
make_inputs=$build/bench/count/make_inputs
for file in "$binary" "$make_inputs"; do
  [ -x "$file" ] || { echo "missing $file: build first" >&2; exit 1; }
done
for tool in hyperfine python3 node npm /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
scale=1 warmup=1
if [ -n "${BENCH_QUICK:-}" ]; then scale=100 runs=1 warmup=0; fi
cores=$(nproc)
inputs=${BENCH_INPUTS:-"ids20m access_log"}

node_dir=$build/bench-node
if [ ! -d "$node_dir/node_modules/@duckdb/node-api" ]; then
  echo "installing @duckdb/node-api into $node_dir" >&2
  npm install --silent --no-audit --no-fund --prefix "$node_dir" @duckdb/node-api@2.0.0-r.1 >&2
fi
cp "$here/duckdb_count.mjs" "$node_dir/"

work=$(mktemp -d /tmp/linetally-budget-XXXXXX)
trap 'rm -rf "$work"' EXIT
echo "generating inputs (scale 1/$scale)" >&2
# shellcheck disable=SC2086
"$make_inputs" "$work" --scale "$scale" $inputs
: > "$work/empty"

pipeline() {  # size, parallel or not
  local size=$1 parallel=${2:+--parallel=$cores}
  echo "LC_ALL=C sort $parallel -S $size \"\$1\" | LC_ALL=C uniq -c | LC_ALL=C sort $parallel -S $size -k1,1nr -k2"
}
columns=(
  "linetally|\"$binary\" \"\$1\""
  "linetally 256 MB|LINETALLY_MEMORY=256M \"$binary\" \"\$1\""
  "linetally 128 MB|LINETALLY_MEMORY=128M \"$binary\" \"\$1\""
  "linetally, ulimit -v 1000000|ulimit -v 1000000; \"$binary\" \"\$1\""
  "sort -S 256M|$(pipeline 256M)"
  "sort -S 256M --parallel|$(pipeline 256M parallel)"
  "sort -S 128M|$(pipeline 128M)"
  "sort -S 128M --parallel|$(pipeline 128M parallel)"
  "DuckDB 1 GB|node \"$node_dir/duckdb_count.mjs\" \"\$1\" $cores 1GB"
  "DuckDB 256 MB|node \"$node_dir/duckdb_count.mjs\" \"\$1\" $cores 256MB"
  "DuckDB 128 MB|node \"$node_dir/duckdb_count.mjs\" \"\$1\" $cores 128MB"
)

# Every command is a script of its own taking the input as $1; rows go to a file for the check.
script_for() {
  local name=$1 command=$2
  printf '%s\n' "$command > \"\$2\" 2>/dev/null" > "$work/$name.sh"
  echo "$work/$name.sh"
}

seconds_of() {
  python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$1"
}

duckdb_start=0
for input in $inputs; do
  file=$work/$input
  "$binary" "$file" > "$work/want" 2>/dev/null
  for i in "${!columns[@]}"; do
    title=${columns[$i]%%|*} command=${columns[$i]#*|}
    script=$(script_for "c$i" "$command")
    echo "  $input: $title" >&2
    if ! /usr/bin/time -f "%e %M" -o "$work/peak" bash "$script" "$file" "$work/got"; then
      echo "$input $i fails $(awk '{ print $1 }' "$work/peak" | tail -1) -" >> "$work/results"
      continue
    fi
    peak=$(( $(tail -1 "$work/peak" | awk '{ print $2 }') / 1024 ))
    same=same  # uniq -c writes its rows its own way: only linetally's and DuckDB's are compared
    case $title in sort*) ;; *) cmp -s "$work/want" "$work/got" || same=differs ;; esac
    # A peer near its limit may fail on a later run where the first went through.
    if ! hyperfine --style none --warmup "$warmup" --runs "$runs" --export-json "$work/t.json" \
      "bash $script $file /dev/null" >/dev/null 2>&1; then
      echo "$input $i fails - -" >> "$work/results"
      continue
    fi
    seconds=$(seconds_of "$work/t.json")
    case $title in DuckDB*)
      if [ "$duckdb_start" = 0 ]; then
        hyperfine --style none --runs 3 --export-json "$work/s.json" \
          "node $node_dir/duckdb_count.mjs $work/empty $cores > /dev/null" >/dev/null
        duckdb_start=$(seconds_of "$work/s.json")
      fi
      seconds=$(python3 -c "print(max(0.0, $seconds - $duckdb_start))") ;;
    esac
    echo "$input $i $seconds $peak $same" >> "$work/results"
  done
done

python3 - "$work/results" "$runs" "$scale" "${columns[@]}" <<'PY'
import sys
results_path, runs, scale, *columns = sys.argv[1:]
titles = [c.split("|", 1)[0] for c in columns]
rows = {}
for line in open(results_path):
    name, i, seconds, peak, *same = line.split()
    rows.setdefault(name, {})[int(i)] = (seconds, peak, same[0] if same else "")
print(f"\nMedian of {runs} run(s), peak resident memory beside each time (DuckDB's includes Node, about 110 MB;"
      " its start-up time is taken off)" + (f"; inputs scaled down {scale} times" if scale != "1" else "") + ".\n")
print("| input | " + " | ".join(titles) + " |")
print("|---" * (len(titles) + 1) + "|")
for name, cells in rows.items():
    out = []
    for i in range(len(titles)):
        seconds, peak, same = cells.get(i, ("—", "", ""))
        if seconds == "fails":
            out.append(f"fails ({peak} s)" if peak != "-" else "fails")
        elif seconds == "—":
            out.append("—")
        else:
            out.append(f"{float(seconds):.2f} s, {peak} MB" + ("" if same == "same" else " (rows differ)"))
    print(f"| {name} | " + " | ".join(out) + " |")
PY
