#!/bin/sh
# Starts a program, sends it SIGINT once its output shows it acquiring, and waits for it.
# Usage: stop_run.sh OUTPUT-FILE PROGRAM ARGS...; exits with the program's status.
# Every wait is bounded: 60 s for the first progress line, 60 s for the end after the stop.
output=$1
shift
"$@" >"$output" 2>&1 &
pid=$!
waited=0
until grep -q '^acquiring:' "$output" 2>/dev/null; do
  if ! kill -0 "$pid" 2>/dev/null || [ "$waited" -ge 600 ]; then
    echo "stop_run.sh: no progress line within 60 s" >>"$output"
    kill -KILL "$pid" 2>/dev/null
    wait "$pid"
    exit 99
  fi
  sleep 0.1
  waited=$((waited + 1))
done
kill -INT "$pid"
waited=0
while kill -0 "$pid" 2>/dev/null; do
  if [ "$waited" -ge 600 ]; then
    echo "stop_run.sh: still running 60 s after SIGINT" >>"$output"
    kill -KILL "$pid"
    break
  fi
  sleep 0.1
  waited=$((waited + 1))
done
wait "$pid"
