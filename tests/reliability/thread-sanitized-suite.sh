#!/usr/bin/env bash
# Runs the engine's tests (also those of files that shrink and runs of NULs), the decoding
# threads' tests and the counting fuzz target's corpus from a ThreadSanitizer build
# (LINETALLY_TSAN) and fails on any report: every report goes to a file under
# BUILD/tsan-reports, and any such file fails the run.
#   usage: tests/reliability/thread-sanitized-suite.sh BUILD_DIR
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
reports="$build/tsan-reports"
rm -rf "$reports"
mkdir -p "$reports"

export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:log_path=$reports/tsan"
status=0
"$build/tests/count/count_engine_test" --gtest_brief=1 || status=1
"$build/tests/count/count_spill_test" --gtest_brief=1 || status=1
"$build/tests/count/count_fault_engine_test" --gtest_brief=1 || status=1
"$build/tests/inputs/inputs_decode_test" --gtest_brief=1 || status=1
"$build/tests/inputs/inputs_count_test" --gtest_brief=1 || status=1
"$build/fuzz/fuzz_count" "$root/fuzz/corpus/count" || status=1

shopt -s nullglob
found=("$reports"/*)
if [ ${#found[@]} -gt 0 ]; then
  echo "thread sanitizer reports (${#found[@]}):" >&2
  for f in "${found[@]}"; do echo "== $f" >&2; head -60 "$f" >&2; done
  status=1
fi
exit $status
