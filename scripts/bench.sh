#!/usr/bin/env bash
# Builds the bench preset and runs the benchmarks: the block transfer against memcpy, the
# log writer against fwrite, the interrupt wake-up against a bare event, the log reader's CSV
# export against one fprintf per word (--benchmark_filter=Csv alone). Each result is printed
# as a ratio to its baseline after the table (docs/performance.md explains them).
# Then the main job at its ceiling: qvx_acquire at 2 x 32,768 words with logging, its blocks
# per second as a ratio to what the 5 ms sleep allows, measured in the same run.
# Options (the others go to Google Benchmark, e.g. --benchmark_filter=WakeUp):
#   --wine           also the ceiling run of the Windows build under wine
#   --ceiling-only   only the ceiling runs
#   --more           then also the Python package's loop at its ceiling and its run reading,
#                    the main job with ten panel pages open, the tracer's cost per call and
#                    the main job with the tracer (each script is also run on its own)
# QVX_JOBS caps the build's parallel jobs (default: the number of CPUs).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh

wine=0
ceiling_only=0
more=0
benchmark_options=()
for option in "$@"; do
  case $option in
    --wine) wine=1 ;;
    --ceiling-only) ceiling_only=1 ;;
    --more) more=1 ;;
    *) benchmark_options+=("$option") ;;
  esac
done

cmake --preset bench
cmake --build --preset bench -j "$QVX_JOBS" --target qvx_bench qvx_acquire qvx_tarnel zrebapi_sim
# The log files go where the build is: the same folder for the writer and for fwrite.
export QVX_BENCH_DIR=${QVX_BENCH_DIR:-$PWD/build/bench/files}
mkdir -p "$QVX_BENCH_DIR"
if [[ $ceiling_only == 0 ]]; then
  build/bench/bin/qvx_bench --benchmark_color=false "${benchmark_options[@]}"
fi

# The boards sample a little faster than any host can take blocks (6.8 M words/s is 207
# blocks/s; the ceiling is at most 200), so the host is never held back by the board, and
# their FIFOs are large enough to take the surplus of a 10 s run: nothing is dropped.
ceiling_options=(--words 32768 --seconds 10 --sim-rate 6800000 --sim-fifo-words 16777216
  --ceiling)
ceiling_run() {  # name, program...
  local name=$1 log="$QVX_BENCH_DIR/ceiling-$1.txt"
  shift
  "$@" "${ceiling_options[@]}" --log-dir "$QVX_BENCH_DIR/ceiling-$name" >"$log" 2>&1 || true
  echo "Main job at the ceiling ($name): 2 x 32768 words, logging, 10 s"
  grep -E '^ceiling:|^  (ceiling|words logged|words dropped|words lost|unchecked|check|log check):' "$log" |
    sed 's/^/  /'
  rm -rf "$QVX_BENCH_DIR/ceiling-$name"
}
ceiling_run native build/bench/bin/qvx_acquire
if [[ $wine == 1 ]]; then
  cmake --preset win32
  cmake --build --preset win32 -j "$QVX_JOBS" --target qvx_acquire qvx_tarnel zrebapi_sim
  ceiling_run wine cmake/wine-run.sh build/win32/bin/qvx_acquire.exe
fi

if [[ $more == 1 ]]; then
  cmake --build --preset bench -j "$QVX_JOBS" --target qvx_tracer_bench zrebapi_tracer lvrt
  echo "Python: the acquisition loop at its ceiling"
  /usr/bin/python3 bench/python/acquire_bench.py --build-dir build/bench
  echo "Python: open_run streaming a board against a plain read loop"
  QVX_BUILD_DIR=build/bench /usr/bin/python3 bench/python/read_bench.py
  echo "Python: to_xarray decoding a declared layout against numpy's own arithmetic"
  /usr/bin/python3 bench/python/xarray_bench.py
  echo "The main job with ten panel pages open"
  bench/panel_clients.sh
  echo "The tracer: cost per call"
  build/bench/bin/qvx_tracer_bench build/bench/tracer/libZRebApi.so build/bench/bin/libZRebApi.so \
    "$QVX_BENCH_DIR/tracer-bench.qvxtrace"
  rm -f "$QVX_BENCH_DIR/tracer-bench.qvxtrace"
  echo "The main job with the tracer"
  bench/trace_ceiling.sh
fi
