#!/usr/bin/env bash
# Widget geometry benchmarks: layout and entry presses, then the text view holding 2.5 million
# generated count rows. Starts a private Xvfb when no display is set.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
run() { if [ -n "${DISPLAY:-}" ]; then "$@"; else bash "$here/../../tests/run-with-xvfb.sh" "$@"; fi; }
run "$build/bench/widgets/widgets_layout_bench"
run "$build/bench/widgets/widgets_view_bench"
