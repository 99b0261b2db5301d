#!/usr/bin/env bash
# Times the everyday jobs that count a part of each line, three ways each: the classic
# pipeline (awk or cut, then sort | uniq -c | sort), cut, awk or grep piped into linetally, and
# the one linetally command that takes the part itself; on all cores and pinned to one core,
# with the peak memory of the largest process beside every time. Inputs: a generated access
# log in the combined format (about 1.5 GB) and a syslog-like file (about 560 MB). Prints
# markdown tables that can go into README as they are.
#   bash bench/keys/run.sh BUILD_DIR [RUNS]
#   BENCH_QUICK=1 bash bench/keys/run.sh BUILD_DIR            (inputs 100 times smaller, one run each)
#   BENCH_BASELINE=/path/to/older/linetally bash bench/keys/run.sh BUILD_DIR
#       (also times whole-line counts with that binary beside this one: none of the key options)
# Needs hyperfine, mawk, GNU time and taskset.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-3}
binary=$build/linetally
make_logs=$build/bench/keys/make_logs
for file in "$binary" "$make_logs"; do
  [ -x "$file" ] || { echo "missing $file: build first" >&2; exit 1; }
done
for tool in hyperfine mawk taskset /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

scale=1 warmup=1
if [ -n "${BENCH_QUICK:-}" ]; then scale=100 runs=1 warmup=0; fi
cores=$(nproc)
work=$(mktemp -d /tmp/linetally-keys-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
echo "generating inputs (scale 1/$scale)" >&2
"$make_logs" "$work" --scale "$scale"
log=$work/access.log
sys=$work/syslog
lt="$binary --logic run"

# ---- the jobs: name, then the classic pipeline, the pipe into linetally, the one command ----
jobs=(ips status notfound extract syslog)
declare -A title classic piped alone
title[ips]="top 20 client IPs"
classic[ips]="mawk '{print \$1}' $log | LC_ALL=C sort | LC_ALL=C uniq -c | LC_ALL=C sort -rn | head -20"
piped[ips]="cut -d' ' -f1 $log | $lt -n 20"
alone[ips]="$lt -n 20 -f 1 $log"
title[status]="count of each status code"
classic[status]="mawk '{print \$9}' $log | LC_ALL=C sort | LC_ALL=C uniq -c | LC_ALL=C sort -rn"
piped[status]="mawk '{print \$9}' $log | $lt"
alone[status]="$lt -f 9 $log"
title[notfound]="top 20 paths answered 404"
classic[notfound]="mawk '\$9 == 404 {print \$7}' $log | LC_ALL=C sort | LC_ALL=C uniq -c | LC_ALL=C sort -rn | head -20"
piped[notfound]="mawk '\$9 == 404 {print \$7}' $log | $lt -n 20"
alone[notfound]="$lt -n 20 --match '\" 404 ' -f 7 $log"
title[extract]="status codes by a capture group"
classic[extract]="LC_ALL=C grep -oE 'HTTP/1\\.[01]\" [0-9]{3}' $log | cut -c11- | LC_ALL=C sort | LC_ALL=C uniq -c | LC_ALL=C sort -rn"
piped[extract]="LC_ALL=C grep -oE 'HTTP/1\\.[01]\" [0-9]{3}' $log | cut -c11- | $lt"
alone[extract]="$lt --extract 'HTTP/1\\.[01]\" ([0-9]{3})' $log"
title[syslog]="syslog messages ignoring case"
classic[syslog]="cut -d' ' -f5- $sys | LC_ALL=C tr A-Z a-z | LC_ALL=C sort | LC_ALL=C uniq -c | LC_ALL=C sort -rn | head -20"
piped[syslog]="cut -d' ' -f5- $sys | $lt --ignore-case -n 20"
alone[syslog]="$lt -d ' ' -f 5- --ignore-case -n 20 $sys"
if [ -n "${BENCH_BASELINE:-}" ]; then
  jobs+=(whole)
  title[whole]="whole lines, none of the key options (baseline binary in the second column)"
  classic[whole]="LC_ALL=C sort $log | LC_ALL=C uniq -c | LC_ALL=C sort -rn | head -20"
  piped[whole]="${BENCH_BASELINE} --logic run -n 20 $log"
  alone[whole]="$lt -n 20 $log"
fi

script_for() {
  echo "$2" > "$work/$1.sh"
  echo "sh $work/$1.sh"
}

time_command() {
  hyperfine --style none --warmup "$warmup" --runs "$runs" --export-json "$work/$1.json" "$2" >/dev/null
  python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$work/$1.json"
}

peak_memory() {
  # shellcheck disable=SC2086
  /usr/bin/time -f "%M" -o "$work/peak" $1 >/dev/null 2>&1 || true
  echo $(( $(tail -1 "$work/peak") / 1024 ))
}

# The one command must print what the pipe into linetally prints.
check_rows() {
  for job in "${jobs[@]}"; do
    [ "$job" = whole ] && continue
    local ours theirs
    ours=$(sh -c "${alone[$job]}" 2>&1 | md5sum)
    theirs=$(sh -c "${piped[$job]}" 2>&1 | md5sum)
    [ "$ours" = "$theirs" ] || echo "warning: the rows of '${alone[$job]}' differ from its pipeline's" >&2
  done
}

run_mode() {
  local mode=$1 pin=""
  [ "$mode" = one ] && pin="taskset -c 0 "
  for job in "${jobs[@]}"; do
    for way in classic piped alone; do
      local -n commands=$way
      local command
      command="$pin$(script_for "$mode-$job-$way" "${commands[$job]} > /dev/null 2>&1")"
      echo "  $mode, $job: $way" >&2
      echo "$mode $job $way $(time_command "$mode-$job-$way" "$command") $(peak_memory "$command")" >> "$work/results"
    done
  done
}

check_rows
run_mode all
run_mode one
for job in "${jobs[@]}"; do echo "$job ${title[$job]}"; done > "$work/titles"
printf '%s\n' "$(wc -c < "$log") $(wc -l < "$log") $(wc -c < "$sys") $(wc -l < "$sys")" > "$work/sizes"

python3 - "$work/titles" "$work/results" "$work/sizes" "$cores" "$runs" "$scale" <<'PY'
import sys
titles_path, results_path, sizes_path, cores, runs, scale = sys.argv[1:]
titles = [line.rstrip("\n").split(" ", 1) for line in open(titles_path)]
results = {}
for line in open(results_path):
    mode, job, way, seconds, peak = line.split()
    results[mode, job, way] = (float(seconds), int(peak))
log_bytes, log_lines, sys_bytes, sys_lines = (int(x) for x in open(sizes_path).read().split())
def cell(mode, job, way):
    seconds, peak = results[mode, job, way]
    return f"{seconds:.2f} s, {peak} MB"
def ratio(mode, job, way):
    return f"{results[mode, job, way][0] / max(results[mode, job, 'alone'][0], 1e-3):.1f}x"
print(f"\nAccess log: {log_lines:,} lines, {log_bytes / 1e9:.2f} GB; syslog: {sys_lines:,} lines, {sys_bytes / 1e6:.0f} MB"
      + (f" (scaled down {scale} times)" if scale != "1" else "") + f". Median of {runs} run(s), peak resident memory"
      " of the largest process beside each time.")
for mode, heading in (("all", f"All {cores} cores"), ("one", "One core (taskset -c 0)")):
    print(f"\n### {heading}\n")
    print("| job | classic pipeline | piped into linetally | linetally alone | pipe / alone | classic / alone |")
    print("|---|---|---|---|---|---|")
    for job, title in titles:
        print(f"| {title} | {cell(mode, job, 'classic')} | {cell(mode, job, 'piped')} | {cell(mode, job, 'alone')}"
              f" | {ratio(mode, job, 'piped')} | {ratio(mode, job, 'classic')} |")
PY
