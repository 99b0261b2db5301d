#!/usr/bin/env bash
# Runs the whole suite of a sanitizer build (LINETALLY_SANITIZE) under a private X server and
# fails on any AddressSanitizer, LeakSanitizer or UndefinedBehaviorSanitizer report, including
# reports from child processes whose exit status a test does not look at: every report goes to
# a file under BUILD/sanitizer-reports, and any such file fails the run.
#   usage: tests/reliability/sanitized-suite.sh BUILD_DIR [JOBS]
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
jobs=${2:-$(nproc)}
reports="$build/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"

export ASAN_OPTIONS="detect_leaks=1:exitcode=86:log_path=$reports/asan:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=86:log_path=$reports/ubsan"
export LSAN_OPTIONS="suppressions=$root/tests/reliability/lsan.supp"

bash "$root/tests/run-with-xvfb.sh" ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
status=$?

# A report file holds an error; files that only list the suppressions used are not reports.
shopt -s nullglob
found=()
for f in "$reports"/*; do
  grep -q -e 'ERROR: ' -e 'runtime error' "$f" && found+=("$f")
done
if [ ${#found[@]} -gt 0 ]; then
  echo "sanitizer reports (${#found[@]}):" >&2
  for f in "${found[@]}"; do echo "== $f" >&2; head -60 "$f" >&2; done
  status=1
fi
exit $status
