#!/usr/bin/env bash
# Builds the bench preset and runs the benchmarks: the block transfer against memcpy, the
# log writer against fwrite, the interrupt wake-up against a bare event. Each result is
# printed as a ratio to its baseline after the table (docs/performance.md explains them).
# Extra options go to Google Benchmark, e.g. --benchmark_filter=WakeUp.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset bench >/dev/null
cmake --build --preset bench --target qvx_bench
# The log files go where the build is: the same folder for the writer and for fwrite.
export QVX_BENCH_DIR=${QVX_BENCH_DIR:-$PWD/build/bench/files}
build/bench/bin/qvx_bench --benchmark_color=false "$@"
