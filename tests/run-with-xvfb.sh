#!/usr/bin/env bash
# Runs a command with a private Xvfb server (24-bit TrueColor screen) as DISPLAY, then stops it.
set -uo pipefail

display_number=""
for n in $(seq 91 140); do
  if [ ! -e "/tmp/.X${n}-lock" ] && [ ! -e "/tmp/.X11-unix/X${n}" ]; then display_number=$n; break; fi
done
if [ -z "$display_number" ]; then echo "run-with-xvfb: no free display number" >&2; exit 1; fi

Xvfb ":${display_number}" -screen 0 1280x1024x24 -nolisten tcp -noreset >/tmp/xvfb-$display_number.log 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null; wait $xvfb_pid 2>/dev/null' EXIT

for _ in $(seq 1 100); do
  [ -e "/tmp/.X11-unix/X${display_number}" ] && break
  if ! kill -0 $xvfb_pid 2>/dev/null; then echo "run-with-xvfb: Xvfb failed to start" >&2; cat /tmp/xvfb-$display_number.log >&2; exit 1; fi
  sleep 0.1
done

export DISPLAY=":${display_number}"
"$@"
