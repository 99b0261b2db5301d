#!/usr/bin/env bash
# Times compressed and several-file inputs side by side: linetally on a .gz and a .zst (one
# frame and many) against zcat or zstd -dc piped into `linetally --logic run`, the classic
# `zcat | sort | uniq -c | sort -rn` pipeline and DuckDB's read_csv on the .gz; rotated logs
# (`linetally access.log*` against `cat access.log* | linetally --logic run`) and several plain
# files against one file of their concatenation. On all cores and pinned to one core, with the
# peak memory beside every time; prints two markdown tables.
#   bash bench/inputs/run.sh BUILD_DIR [RUNS]
#   BENCH_QUICK=1 bash bench/inputs/run.sh BUILD_DIR    (input 100 times smaller, one run each)
# Needs hyperfine, GNU time, taskset, gzip (pigz when there, to pack faster), zstd, python3,
# node and npm (DuckDB's Node package goes into BUILD_DIR/bench-node on first use).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
binary=$build/linetally
make_inputs=$build/bench/count/make_inputs
for file in "$binary" "$make_inputs"; do
  [ -x "$file" ] || { echo "missing $file: build first" >&2; exit 1; }
done
for tool in hyperfine python3 node npm taskset gzip zstd /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

scale=1 warmup=1
if [ -n "${BENCH_QUICK:-}" ]; then scale=100 runs=1 warmup=0; fi
cores=$(nproc)

node_dir=$build/bench-node
if [ ! -d "$node_dir/node_modules/@duckdb/node-api" ]; then
  echo "installing @duckdb/node-api into $node_dir" >&2
  npm install --silent --no-audit --no-fund --prefix "$node_dir" @duckdb/node-api@2.0.0-r.1 >&2
fi
cp "$here/../count/duckdb_count.mjs" "$node_dir/"

work=$(mktemp -d /tmp/linetally-bench-inputs-XXXXXX)
trap 'rm -rf "$work"' EXIT

# ---- inputs: about 1.5 GB of access log (the generator's 24 M lines and a third as many) -----
echo "generating inputs (scale 1/$scale)" >&2
mkdir -p "$work/big" "$work/third"
"$make_inputs" "$work/big" --scale "$scale" access_log
"$make_inputs" "$work/third" --scale "$((scale * 3))" access_log
cat "$work/big/access_log" "$work/third/access_log" > "$work/access.log"
rm -rf "$work/big" "$work/third"
gzip_pack="gzip -6"
if command -v pigz >/dev/null; then gzip_pack="pigz -6"; fi
echo "packing with $gzip_pack and zstd -3" >&2
$gzip_pack -c "$work/access.log" > "$work/access.log.gz"
zstd -q -3 -T0 -c "$work/access.log" > "$work/access.log.zst"
# Several frames: the log packed in pieces of 64 MB (lines whole), the pieces put together.
mkdir -p "$work/pieces"
split -C $(( (64 << 20) / scale )) "$work/access.log" "$work/pieces/piece."
for piece in "$work/pieces"/piece.*; do zstd -q -3 -c "$piece"; done > "$work/access.frames.zst"
# Rotated logs, in whole lines: all three plain, and the two older ones packed with gzip.
split -n l/3 -d -a 1 "$work/access.log" "$work/pieces/rotated."
mkdir -p "$work/rotated" "$work/rotated-gz"
cp "$work/pieces/rotated.0" "$work/rotated-gz/access.log"
mv "$work/pieces/rotated.0" "$work/rotated/access.log"
for n in 1 2; do
  $gzip_pack -c "$work/pieces/rotated.$n" > "$work/rotated-gz/access.log.$n.gz"
  mv "$work/pieces/rotated.$n" "$work/rotated/access.log.$n"
done
# Several plain files: the log in three pieces cut anywhere (lines go on across them).
split -n 3 -d -a 1 "$work/access.log" "$work/pieces/plain."
rm -f "$work/pieces"/piece.* "$work/pieces"/rotated.*

# ---- the commands; $2 is the thread count for DuckDB -----------------------------------------
# name|what it runs
commands() {
  local threads=$1 w=$work
  cat <<LIST
gz-zcat|zcat $w/access.log.gz | $binary --logic run
gz-linetally|$binary $w/access.log.gz
gz-classic|zcat $w/access.log.gz | LC_ALL=C sort | LC_ALL=C uniq -c | LC_ALL=C sort -k1,1nr -k2
gz-duckdb|node $node_dir/duckdb_count.mjs $w/access.log.gz $threads
zst-zstd|zstd -dc $w/access.log.zst | $binary --logic run
zst-linetally|$binary $w/access.log.zst
frames-zstd|zstd -dc $w/access.frames.zst | $binary --logic run
frames-linetally|$binary $w/access.frames.zst
rotated-cat|cat $w/rotated/access.log $w/rotated/access.log.1 $w/rotated/access.log.2 | $binary --logic run
rotated-linetally|$binary $w/rotated/access.log $w/rotated/access.log.1 $w/rotated/access.log.2
rotatedgz-zcat|zcat -f $w/rotated-gz/access.log $w/rotated-gz/access.log.1.gz $w/rotated-gz/access.log.2.gz | $binary --logic run
rotatedgz-linetally|$binary $w/rotated-gz/access.log $w/rotated-gz/access.log.1.gz $w/rotated-gz/access.log.2.gz
plain-one|$binary $w/access.log
plain-three|$binary $w/pieces/plain.0 $w/pieces/plain.1 $w/pieces/plain.2
plain-cat|cat $w/pieces/plain.0 $w/pieces/plain.1 $w/pieces/plain.2 | $binary --logic run
LIST
}

time_command() {
  local name=$1 command=$2
  hyperfine --style none --warmup "$warmup" --runs "$runs" --export-json "$work/$name.json" "$command" >/dev/null
  python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$work/$name.json"
}

peak_memory() {
  /usr/bin/time -f "%M" -o "$work/peak" sh "$1" >/dev/null 2>&1 || true
  echo $(( $(tail -1 "$work/peak") / 1024 ))
}

# The rows of every way in must be the same, DuckDB's and the classic pipeline's aside.
check_rows() {
  local want
  want=$("$binary" "$work/access.log" 2>/dev/null | md5sum)
  while IFS='|' read -r name command; do
    case $name in *-classic|*-duckdb) continue ;; esac
    [ "$(sh -c "$command" 2>/dev/null | md5sum)" = "$want" ] || echo "warning: $name prints other rows" >&2
  done < <(commands "$cores")
}

run_mode() {
  local mode=$1 pin="" threads=$cores
  if [ "$mode" = one ]; then pin="taskset -c 0 " threads=1; fi
  while IFS='|' read -r name command; do
    echo "$command > /dev/null 2>&1" > "$work/$mode-$name.sh"
    echo "  $mode cores: $name" >&2
    local seconds
    seconds=$(time_command "$mode-$name" "${pin}sh $work/$mode-$name.sh")
    echo "$mode $name $seconds $(peak_memory "$work/$mode-$name.sh")" >> "$work/results"
  done < <(commands "$threads")
}

check_rows
run_mode all
run_mode one

sizes() { for f in access.log access.log.gz access.log.zst access.frames.zst; do echo "$f $(wc -c < "$work/$f")"; done; }
python3 - "$work/results" "$cores" "$runs" "$scale" <<PY
import sys
results_path, cores, runs, scale = sys.argv[1:]
results = {}
for line in open(results_path):
    mode, name, seconds, peak = line.split()
    results[mode, name] = (float(seconds), int(peak))
sizes = """$(sizes)"""
print("inputs (scale 1/%s): " % scale + ", ".join(f"{n} {int(b) / 1e9:.2f} GB" for n, b in (l.split() for l in sizes.splitlines())))
rows = [
    ("gzip -6", [("zcat FILE.gz \\\\| linetally --logic run", "gz-zcat"), ("linetally FILE.gz", "gz-linetally"),
                 ("zcat \\\\| sort \\\\| uniq -c \\\\| sort -rn", "gz-classic"), ("DuckDB read_csv FILE.gz", "gz-duckdb")]),
    ("zstd -3, one frame", [("zstd -dc FILE.zst \\\\| linetally --logic run", "zst-zstd"), ("linetally FILE.zst", "zst-linetally")]),
    ("zstd -3, 64 MB frames", [("zstd -dc FILE.zst \\\\| linetally --logic run", "frames-zstd"), ("linetally FILE.zst", "frames-linetally")]),
    ("rotated, 3 plain", [("cat access.log* \\\\| linetally --logic run", "rotated-cat"),
                          ("linetally access.log*", "rotated-linetally")]),
    ("rotated, plain + 2 × .gz", [("zcat -f access.log* \\\\| linetally --logic run", "rotatedgz-zcat"),
                                  ("linetally access.log*", "rotatedgz-linetally")]),
    ("plain, 3 pieces", [("linetally WHOLE", "plain-one"), ("linetally PIECE PIECE PIECE", "plain-three"),
                         ("cat PIECE... \\\\| linetally --logic run", "plain-cat")]),
]
for mode, title in (("all", f"all {cores} cores"), ("one", "one core (taskset -c 0)")):
    print(f"\n{title}, median of {runs} run(s), peak memory\n")
    print("| input | command | time | peak |")
    print("|---|---|---:|---:|")
    for group, commands in rows:
        for label, name in commands:
            seconds, peak = results[mode, name]
            print(f"| {group} | {label} | {seconds:.2f} s | {peak} MB |")
PY
