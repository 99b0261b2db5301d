#!/usr/bin/env bash
# Builds the fuzz targets as libFuzzer binaries with clang++ (address and undefined-behaviour
# sanitizers on) and runs each for a bounded time. New inputs go to BUILD/corpus/NAME; the seed
# corpus in fuzz/corpus/NAME is read but never written. A crash stops the run with status 1 and
# leaves the input in BUILD/crashes/.
#   usage: fuzz/run.sh [BUILD_DIR] [SECONDS_EACH] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${2:-60}
shift $(( $# > 2 ? 2 : $# ))
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(count options run_app merge row_formats entry text_view png)

# clang++ and its runtime are only needed here, not by the ordinary build and tests.
need=()
command -v clang++ >/dev/null || need+=(clang)
compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null || need+=(libclang-rt-14-dev)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq && $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DLINETALLY_FUZZ=ON >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target $(printf 'fuzz_%s ' "${targets[@]}")

mkdir -p "$build/crashes"
status=0
for name in "${targets[@]}"; do
  mkdir -p "$build/corpus/$name"
  echo "fuzz: $name for ${seconds}s"
  # The option and run targets print help and reports; their output is dropped.
  quiet=0; case $name in options|run_app) quiet=3 ;; esac
  if ! "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=4096 \
      -close_fd_mask=$quiet -artifact_prefix="$build/crashes/$name-" -print_final_stats=1 \
      "$build/corpus/$name" "fuzz/corpus/$name" 2>"$build/fuzz-$name.log"; then
    echo "fuzz: $name FAILED, see $build/fuzz-$name.log and $build/crashes/" >&2
    tail -40 "$build/fuzz-$name.log" >&2
    status=1
  else
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$build/fuzz-$name.log" | tr '\n' ' '; echo
  fi
done
exit $status
