#!/usr/bin/env bash
# The main job at its ceiling with pages open: qvx_acquire at 2 x 32,768 words with logging,
# serving its live panel to ten event streams (curl -N on /events, as ten open pages would
# read it), against the same run without a panel, in turns. Prints each run's ceiling ratio
# and what the streams received (docs/performance.md, "The live panel"). --follower serves the
# pages from a follower's panel instead (qvx_logread --serve on the run's folder, another
# process reading the files the run writes), the run itself serving none.
# Usage: bench/panel_clients.sh [--clients N] [--runs N] [--follower]
#   (defaults 10 clients, 2 runs each)
# QVX_JOBS caps the build's parallel jobs (default: the number of CPUs).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh

clients=10
runs=2
follower=false
while [[ $# -gt 0 ]]; do
  case $1 in
    --clients) clients=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --follower) follower=true; shift ;;
    *) echo "usage: bench/panel_clients.sh [--clients N] [--runs N] [--follower]" >&2; exit 2 ;;
  esac
done

cmake --preset bench >/dev/null
cmake --build --preset bench -j "$QVX_JOBS" --target qvx_acquire qvx_logread qvx_tarnel zrebapi_sim >/dev/null
work=${QVX_BENCH_DIR:-$PWD/build/bench/files}/panel
rm -rf "$work" && mkdir -p "$work"

# As scripts/bench.sh runs the ceiling: boards a little faster than any host, FIFOs that
# take the surplus of 10 s, so that nothing is dropped.
options=(--words 32768 --seconds 10 --sim-rate 6800000 --sim-fifo-words 16777216 --ceiling)

summary() {  # log
  grep -E '^  (ceiling|words dropped|words lost|check):' "$1" | sed 's/^/  /'
}

# The port a program serving a panel prints in its log ("panel: http://127.0.0.1:PORT/..."),
# once it has printed it; 30 s at most, then the program is ended and its log shown.
served_port() {  # log pid what
  local port=
  for _ in $(seq 300); do
    port=$(sed -n 's|^panel: http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$1")
    [[ -n $port ]] && { echo "$port"; return 0; }
    sleep 0.1
  done
  kill "$2" 2>/dev/null
  echo "$3 did not start" >&2; cat "$1" >&2; return 1
}

# The pages' streams, read until the program ends; 60 s bounds them. Their pids go to pids.
open_streams() {  # port
  for i in $(seq "$clients"); do
    curl -s -N --max-time 60 "http://127.0.0.1:$1/events?columns=800" -o "$work/stream-$i.txt" &
    pids+=($!)
  done
}

# The events of one kind that all the streams received.
streamed() {  # event
  local count=0
  for i in $(seq "$clients"); do
    count=$((count + $(grep -c "^event: $1\$" "$work/stream-$i.txt" || true)))
  done
  echo "$count"
}

bare_run() {
  local log=$work/bare.txt
  build/bench/bin/qvx_acquire "${options[@]}" --log-dir "$work/logs" >"$log" 2>&1 || true
  echo "without a panel"
  summary "$log"
  rm -rf "$work/logs"
}

panel_run() {
  local log=$work/panel.txt port pids=()
  build/bench/bin/qvx_acquire "${options[@]}" --serve 0 --log-dir "$work/logs" >"$log" 2>&1 &
  local program=$!
  port=$(served_port "$log" "$program" "the panel") || return 1
  # The streams open before the transfers start (the ceiling's first sleeps take 0.5 s).
  open_streams "$port"
  wait "$program" || true
  for pid in "${pids[@]}"; do wait "$pid" || true; done
  echo "with $clients pages open"
  summary "$log"
  echo "    streams: $(streamed block) block and $(streamed status) status events in all," \
    "$(streamed end) of $clients got the end"
  rm -rf "$work/logs" "$work"/stream-*.txt
}

# The run serves no panel; qvx_logread --serve follows its folder, and the pages read the
# follower's stream.
follower_run() {
  local log=$work/follower-run.txt served=$work/follower.txt port pids=()
  mkdir -p "$work/logs"
  build/bench/bin/qvx_logread --serve 0 "$work/logs" >"$served" 2>&1 &
  local reader=$!
  port=$(served_port "$served" "$reader" "the follower's panel") || return 1
  open_streams "$port"
  build/bench/bin/qvx_acquire "${options[@]}" --log-dir "$work/logs" >"$log" 2>&1 || true
  sleep 1  # the follower reads the run's end
  kill -INT "$reader" 2>/dev/null
  wait "$reader" || true
  for pid in "${pids[@]}"; do wait "$pid" || true; done
  echo "with a follower's panel and $clients pages open on it"
  summary "$log"
  echo "    streams: $(streamed block) block events in all, $(streamed end) of $clients got the end"
  rm -rf "$work/logs" "$work"/stream-*.txt
}

echo "Main job at the ceiling: 2 x 32768 words, logging, 10 s; $runs runs each, in turns"
for _ in $(seq "$runs"); do
  bare_run
  if $follower; then follower_run; else panel_run; fi
done
