#!/usr/bin/env bash
# Icon benchmark: drawing it and setting the window's properties; starts a private Xvfb when no
# display is set.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
bin="$build/bench/icon/icon_bench"
if [ -n "${DISPLAY:-}" ]; then "$bin"; else bash "$here/../../tests/run-with-xvfb.sh" "$bin"; fi
