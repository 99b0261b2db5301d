#!/usr/bin/env bash
# Window repaint and Expose costs, plain and rounded, caches on and off, in each render mode.
# Starts a private Xvfb when no display is set.
#   bash bench/gui/run.sh BUILD_DIR [ITERATIONS]
set -euo pipefail
build=${1:-build}
iterations=${2:-200}
here=$(cd "$(dirname "$0")" && pwd)
bin="$(cd "$build" && pwd)/bench/gui/gui_bench"
[ -x "$bin" ] || { echo "no gui_bench under $build/bench/gui" >&2; exit 1; }

run_all() {
  for theme in none nord github-light; do
    for no_cache in 0 1; do
      PLAINKIT_NO_CACHE=$no_cache PLAINKIT_RENDER_MODE= PLAINKIT_ROUNDED= PLAINKIT_THEME= \
        "$bin" "$theme" "$iterations"
    done
  done
}

if [ -n "${DISPLAY:-}" ]; then
  run_all
else
  export -f run_all
  export bin iterations
  bash "$here/../../tests/run-with-xvfb.sh" bash -c run_all
fi

# The window with a 2.5 million row result: the Count and the text view's answers.
bash "$here/view-count.sh" "$build"
