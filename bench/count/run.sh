#!/usr/bin/env bash
# Times linetally side by side with the classic pipeline (`sort | uniq -c | sort`, also with
# `sort --parallel`), DuckDB and mawk on seven generated inputs, on all cores and pinned to one
# core, and records the peak memory of every command beside its time. `wc -l` on one core is
# the scan floor: the time to read the file and find its line ends; every linetally time is
# also given as a multiple of it. Prints two markdown tables (all cores, one core) that can go
# into README as they are.
#   bash bench/count/run.sh BUILD_DIR [RUNS]
#   BENCH_QUICK=1 bash bench/count/run.sh BUILD_DIR    (inputs 100 times smaller, one run each)
#   BENCH_INPUTS="words ids20m" ...                    (only these inputs)
#   BENCH_TOOLS="linetally duckdb" ...                 (only these peers; the floor is always timed)
#   BENCH_INPUT_DIR=DIR ...                            (keep the inputs there, made only when missing)
# Needs hyperfine, mawk, GNU time, taskset, python3, node and npm (DuckDB's Node package is
# installed into BUILD_DIR/bench-node on first use; it is never part of the program).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
binary=$build/linetally
make_inputs=$build/bench/count/make_inputs
for file in "$binary" "$make_inputs"; do
  [ -x "$file" ] || { echo "missing $file: build first" >&2; exit 1; }
done
for tool in hyperfine mawk python3 node npm taskset /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

scale=1 warmup=1
if [ -n "${BENCH_QUICK:-}" ]; then scale=100 runs=1 warmup=0; fi
cores=$(nproc)
inputs=${BENCH_INPUTS:-"words lines100k distinct1m unique200 long4 access_log ids20m"}

read -r -a tools <<< "${BENCH_TOOLS:-linetally pipeline pipeline_parallel duckdb mawk}"
with_duckdb=""
case " ${tools[*]} " in *" duckdb "*) with_duckdb=1 ;; esac

# ---- DuckDB through its Node package, kept out of the program's dependencies ----------------
node_dir=$build/bench-node
if [ -n "$with_duckdb" ] && [ ! -d "$node_dir/node_modules/@duckdb/node-api" ]; then
  echo "installing @duckdb/node-api into $node_dir" >&2
  npm install --silent --no-audit --no-fund --prefix "$node_dir" @duckdb/node-api@2.0.0-r.1 >&2
fi
[ -n "$with_duckdb" ] && cp "$here/duckdb_count.mjs" "$node_dir/"  # the package resolves from the script's folder

work=$(mktemp -d /tmp/linetally-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
input_dir=${BENCH_INPUT_DIR:-$work}
mkdir -p "$input_dir"
missing_inputs=""
for input in $inputs; do [ -s "$input_dir/$input" ] || missing_inputs+=" $input"; done
if [ -n "$missing_inputs" ]; then
  echo "generating inputs (scale 1/$scale):$missing_inputs" >&2
  # shellcheck disable=SC2086
  "$make_inputs" "$input_dir" --scale "$scale" $missing_inputs
fi
: > "$work/empty"

# ---- the commands, by tool; $1 is the input, $2 the thread count for DuckDB ------------------
command_for() {
  local tool=$1 file=$2 threads=$3
  case $tool in
    linetally) echo "$binary $file > /dev/null 2>&1" ;;
    pipeline) echo "LC_ALL=C sort $file | LC_ALL=C uniq -c | LC_ALL=C sort -k1,1nr -k2 > /dev/null" ;;
    pipeline_parallel) echo "LC_ALL=C sort --parallel=$threads $file | LC_ALL=C uniq -c |" \
                            "LC_ALL=C sort --parallel=$threads -k1,1nr -k2 > /dev/null" ;;
    duckdb) echo "node $node_dir/duckdb_count.mjs $file $threads > /dev/null" ;;
    mawk) echo "mawk '{ c[\$0]++ } END { for (k in c) print c[k], k }' $file > /dev/null" ;;
    wc) echo "wc -l $file > /dev/null" ;;
  esac
}

# Every command goes into a script of its own, so that pinning covers a whole pipeline.
script_for() {
  local name=$1 command=$2
  echo "$command" > "$work/$name.sh"
  echo "sh $work/$name.sh"
}

# The median of hyperfine's runs, in seconds.
time_command() {
  local name=$1 command=$2
  hyperfine --style none --warmup "$warmup" --runs "$runs" --export-json "$work/$name.json" "$command" >/dev/null
  python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$work/$name.json"
}

# Peak resident memory in MB of the largest process of one run (GNU time's %M).
peak_memory() {
  local command=$1
  # shellcheck disable=SC2086
  /usr/bin/time -f "%M" -o "$work/peak" $command >/dev/null 2>&1 || true
  echo $(( $(tail -1 "$work/peak") / 1024 ))
}

# One mode: "all" (every core, DuckDB and sort --parallel with as many threads) or "one"
# (everything under taskset -c 0, DuckDB on one thread; sort --parallel is left out).
run_mode() {
  local mode=$1 pin="" threads=$cores
  if [ "$mode" = one ]; then pin="taskset -c 0 " threads=1; fi
  local duckdb_start=0
  [ -n "$with_duckdb" ] && duckdb_start=$(time_command "start-$mode" \
    "$pin$(script_for "start-$mode" "$(command_for duckdb "$work/empty" "$threads")")")
  for input in $inputs; do
    local file=$input_dir/$input
    local mode_tools=("${tools[@]}")
    if [ "$mode" = one ]; then mode_tools=(wc "${tools[@]}"); fi
    for tool in "${mode_tools[@]}"; do
      if [ "$mode" = one ] && [ "$tool" = pipeline_parallel ]; then continue; fi
      local command
      command="$pin$(script_for "$mode-$input-$tool" "$(command_for "$tool" "$file" "$threads")")"
      echo "  $mode cores, $input: $tool" >&2
      local seconds
      seconds=$(time_command "$mode-$input-$tool" "$command")
      if [ "$tool" = duckdb ]; then seconds=$(python3 -c "print(max(0.0, $seconds - $duckdb_start))"); fi
      echo "$mode $input $tool $seconds $(peak_memory "$command")" >> "$work/results"
    done
  done
}

describe_inputs() {
  for input in $inputs; do
    local file=$input_dir/$input
    echo "$input $(wc -l < "$file") $("$binary" "$file" 2>&1 >/dev/null | awk '{ print $2 }') $(wc -c < "$file")"
  done > "$work/inputs"
}

# DuckDB's rows must be linetally's rows, byte for byte.
check_rows() {
  for input in $inputs; do
    local ours theirs
    ours=$("$binary" "$input_dir/$input" 2>/dev/null | md5sum)
    theirs=$(node "$node_dir/duckdb_count.mjs" "$input_dir/$input" "$cores" | md5sum)
    [ "$ours" = "$theirs" ] || echo "warning: DuckDB's rows differ from linetally's on $input" >&2
  done
}

describe_inputs
[ -n "$with_duckdb" ] && check_rows
run_mode all
run_mode one

python3 - "$work/inputs" "$work/results" "$cores" "$runs" "$scale" <<'PY'
import sys
inputs_path, results_path, cores, runs, scale = sys.argv[1:]
inputs = [line.split() for line in open(inputs_path)]
results = {}
for line in open(results_path):
    mode, name, tool, seconds, peak = line.split()
    results[mode, name, tool] = (float(seconds), int(peak))

def size(n):
    n = int(n)
    return f"{n / 1e9:.2f} GB" if n >= 1e9 else f"{n / 1e6:.0f} MB" if n >= 1e6 else f"{n / 1e3:.0f} KB"

def cell(mode, name, tool):
    if (mode, name, tool) not in results:
        return "—"
    seconds, peak = results[mode, name, tool]
    text = f"{seconds:.2f} s, {peak} MB"
    if tool == "linetally" and ("one", name, "wc") in results:
        text += f" ({floor_multiple(mode, name)} the floor)"
    return text

# The linetally time of the mode as a multiple of `wc -l` on one core.
def floor_multiple(mode, name):
    floor = max(results["one", name, "wc"][0], 1e-3)
    return f"{results[mode, name, 'linetally'][0] / floor:.1f}x"

def floor_cell(name):
    if ("one", name, "wc") not in results:
        return "—"
    return f"{results['one', name, 'wc'][0]:.3f} s"

def ratio(mode, name, tool):
    if (mode, name, tool) not in results:
        return "—"
    ours = max(results[mode, name, "linetally"][0], 1e-3)
    return f"{results[mode, name, tool][0] / ours:.1f}x"

titles = {"linetally": "linetally", "pipeline": "sort \\| uniq -c \\| sort", "pipeline_parallel": "the same, sort --parallel",
          "duckdb": "DuckDB", "mawk": "mawk"}
for mode, heading, tools, against in (
        ("all", f"All {cores} cores (DuckDB and sort --parallel with {cores} threads)",
         ["linetally", "pipeline", "pipeline_parallel", "duckdb", "mawk"], "duckdb"),
        ("one", "One core (taskset -c 0; DuckDB with one thread)", ["linetally", "pipeline", "duckdb", "mawk"], "pipeline")):
    print(f"\n### {heading}\n")
    print(f"Median of {runs} run(s), peak resident memory of the largest process beside each time"
          + " (DuckDB's includes Node, about 110 MB; its start-up time, an empty file, is taken off)"
          + "; the scan floor is `wc -l` on one core, and each linetally time is also given as a multiple of it"
          + (f"; inputs scaled down {scale} times" if scale != "1" else "") + ".\n")
    print("| input | `wc -l`, one core | " + " | ".join(titles[t] for t in tools) + f" | {titles[against]} / linetally |")
    print("|---" * (len(tools) + 3) + "|")
    for name, lines, distinct, nbytes in inputs:
        label = f"{name}: {int(lines):,} lines, {int(distinct):,} distinct, {size(nbytes)}"
        print(f"| {label} | {floor_cell(name)} | " + " | ".join(cell(mode, name, t) for t in tools)
              + f" | {ratio(mode, name, against)} |")
PY
