#!/usr/bin/env bash
# The main job on the bundled example: count its lines on the console, then, when a display
# is present, open the window.
set -euo pipefail
bin=${1:-build/linetally}
here=$(cd "$(dirname "$0")/.." && pwd)
echo "\$ linetally docs/example.log"
"$bin" "$here/docs/example.log"
if [ -n "${DISPLAY:-}" ]; then
  echo "\$ linetally   (window; close it to finish)"
  "$bin" || true
fi
