#!/usr/bin/env bash
# linetally-dask on one generated 1.1 GB access log (24 M lines, 2.58 M distinct), cut into
# 64 MB ranges, on clusters of 1, 2, 4 and 8 workers of one thread each (`--threads-per-task
# 1`), beside plain linetally on one thread and on all cores; on 4 workers also with the
# default threads per task (the workers' share of the cores); and once with a local cluster
# of 4 workers that the driver starts and stops itself. The clusters of the --scheduler runs
# are started as a deployment starts them (dask-scheduler, dask-worker) before the timing, so
# those times are the count's alone. Checks that every run prints what plain linetally
# prints, and prints a markdown table.
#   bash bench/dask/run.sh BUILD_DIR [RUNS]
#   BENCH_QUICK=1 bash bench/dask/run.sh BUILD_DIR   (a log 100 times smaller, one run each)
#   BENCH_WORKERS="1 4" ...                           (only these cluster sizes)
# Needs hyperfine, python3-distributed (dask-scheduler, dask-worker) and a build with
# bench/count/make_inputs.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-2}
binary=$build/linetally
dask=$build/linetally-dask
make_inputs=$build/bench/count/make_inputs
for file in "$binary" "$dask" "$make_inputs"; do
  [ -x "$file" ] || { echo "missing $file: build first" >&2; exit 1; }
done
for tool in hyperfine dask-scheduler dask-worker python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
scale=1 split=64M
if [ -n "${BENCH_QUICK:-}" ]; then scale=100 runs=1 split=640K; fi
worker_counts=${BENCH_WORKERS:-"1 2 4 8"}
memory=4GiB

work=$(mktemp -d /tmp/linetally-bench-dask-XXXXXX)
cluster_pids=()
stop_cluster() {
  local pid
  for pid in "${cluster_pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  for pid in "${cluster_pids[@]}"; do
    while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
  done
  cluster_pids=()
}
trap 'stop_cluster; rm -rf "$work"' EXIT

echo "generating the access log (scale 1/$scale)" >&2
"$make_inputs" "$work" --scale "$scale" access_log >&2
log=$work/access_log
env -u DISPLAY LINETALLY_THREADS=1 "$binary" "$log" > "$work/plain.out" 2> "$work/plain.err"

# A scheduler and $1 one-thread workers on 127.0.0.1, each command in a session of its own;
# the scheduler's address goes into $work/address. A worker may hold 4 GiB (by default it
# would get its thread's share of the machine's memory, and spill the reports to disk).
start_cluster() {
  local workers=$1 i
  rm -f "$work/scheduler.json"
  setsid dask-scheduler --host 127.0.0.1 --port 0 --no-dashboard --scheduler-file "$work/scheduler.json" \
    > "$work/cluster.log" 2>&1 & cluster_pids+=($!)
  for i in $(seq "$workers"); do
    setsid dask-worker --scheduler-file "$work/scheduler.json" --host 127.0.0.1 --nthreads 1 --no-dashboard \
      --memory-limit "$memory" \
      --local-directory "$work/w$i" >> "$work/cluster.log" 2>&1 & cluster_pids+=($!)
  done
  /usr/bin/python3 - "$work/scheduler.json" "$workers" > "$work/address" <<'PY'
import json, sys, time
from distributed import Client
for _ in range(600):
    try:
        address = json.load(open(sys.argv[1]))["address"]
        break
    except (OSError, ValueError, KeyError):
        time.sleep(0.1)
with Client(address, timeout=60) as client:
    client.wait_for_workers(int(sys.argv[2]), timeout=120)
print(address)
PY
}

check_same() {
  cmp -s "$work/dask.out" "$work/plain.out" && cmp -s "$work/dask.err" "$work/plain.err" ||
    { echo "linetally-dask $* printed something else than linetally" >&2; exit 1; }
}

commands=(-n "linetally, 1 thread" "env -u DISPLAY LINETALLY_THREADS=1 $binary $log > /dev/null 2>&1"
          -n "linetally, all $(nproc) cores" "env -u DISPLAY $binary $log > /dev/null 2>&1")
hyperfine --style basic --runs "$runs" --export-json "$work/plain.json" "${commands[@]}" > "$work/times.log"

options="--threads-per-task 1 --split-size $split"
for workers in $worker_counts; do
  start_cluster "$workers"
  address=$(cat "$work/address")
  "$dask" --scheduler "$address" $options "$log" > "$work/dask.out" 2> "$work/dask.err"
  check_same --scheduler with "$workers" workers
  name="linetally-dask, $workers workers"; [ "$workers" = 1 ] && name="linetally-dask, 1 worker"
  hyperfine --style basic --runs "$runs" --export-json "$work/workers$workers.json" \
    -n "$name" "$dask --scheduler $address $options $log > /dev/null 2>&1" >> "$work/times.log"
  if [ "$workers" = 4 ]; then
    hyperfine --style basic --runs "$runs" --export-json "$work/workers4share.json" \
      -n "linetally-dask, 4 workers, tasks on their share of the cores" \
      "$dask --scheduler $address --split-size $split $log > /dev/null 2>&1" >> "$work/times.log"
  fi
  stop_cluster
done
"$dask" --workers 4 $options "$log" > "$work/dask.out" 2> "$work/dask.err"
check_same --workers 4
hyperfine --style basic --runs "$runs" --export-json "$work/local4.json" \
  -n "linetally-dask --workers 4 (its cluster's start and stop included)" \
  "$dask --workers 4 $options $log > /dev/null 2>&1" >> "$work/times.log"

python3 - "$work" "$(wc -c < "$log")" "$split" <<'PY'
import glob, json, os, sys
work, size, split = sys.argv[1], int(sys.argv[2]), sys.argv[3]
results = []
def by_workers(path):
    name = os.path.basename(path)[len("workers"):-len(".json")]
    return (int(name.rstrip("share")), name)


for name in ["plain.json"] + sorted(glob.glob(os.path.join(work, "workers*.json")), key=by_workers) + ["local4.json"]:
    results += json.load(open(os.path.join(work, name)))["results"]
one_worker = next((r["median"] for r in results if r["command"] == "linetally-dask, 1 worker"), None)
print(f"\n{size / 1e9:.2f} GB access log, ranges of {split}, one-thread tasks; hyperfine medians\n")
print("| command | time | against 1 worker |")
print("|---|---|---|")
for r in results:
    against = f"{one_worker / r['median']:.2f}x" if one_worker and r["command"].endswith(("worker", "workers")) else ""
    print(f"| {r['command']} | {r['median']:.2f} s | {against} |")
PY
