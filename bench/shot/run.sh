#!/usr/bin/env bash
# Screenshot benchmarks: the encoder on a 7680 x 4320 image and the capture of a 760 x 560
# window (on a private Xvfb when no display is set).
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cmake --build "$build" --target shot_encode_bench shot_capture_bench >/dev/null
"$build/bench/shot/shot_encode_bench"
if [ -n "${DISPLAY:-}" ]; then
  "$build/bench/shot/shot_capture_bench"
else
  bash "$root/tests/run-with-xvfb.sh" "$build/bench/shot/shot_capture_bench"
fi
