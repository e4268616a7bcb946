#!/usr/bin/env bash
# The logging stress tests for many seeds, under ThreadSanitizer by default: each seed runs
# every stress test program with QVX_STRESS_SEED set to it, and its time is printed. The output
# of each seed is kept in build/<preset>/stress/seed-<seed>.log; the seeds that failed are
# listed at the end, each repeatable with QVX_STRESS_SEED=<seed> build/<preset>/bin/<program>.
# Usage: scripts/stress.sh [--seeds N] [--first SEED] [--jobs J] [--preset P]
#   --seeds N    how many seeds (default 20)
#   --first S    the seeds are S, S+1, ... (default: a random start, printed)
#   --jobs J     seeds run side by side (default 4, or QVX_JOBS when smaller; the tests mostly
#                sleep, so they share cores well, but they time the library's bounds: keep J
#                small on a busy machine)
#   --preset P   the build to use (default tsan); configured and built first, with at most
#                QVX_JOBS parallel jobs (default: the number of CPUs)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh

seeds=20
first=$(( (RANDOM << 15 | RANDOM) ))
jobs=$(( QVX_JOBS < 4 ? QVX_JOBS : 4 ))
preset=tsan
while [[ $# -gt 0 ]]; do
  case $1 in
    --seeds) seeds=$2; shift 2 ;;
    --first) first=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --preset) preset=$2; shift 2 ;;
    *) echo "usage: $0 [--seeds N] [--first SEED] [--jobs J] [--preset P]" >&2; exit 2 ;;
  esac
done

programs=(stress_tests writer_paths_stress_tests)
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$QVX_JOBS" --target "${programs[@]}"
bin=build/$preset/bin
logs=build/$preset/stress
mkdir -p "$logs"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
seconds() { printf '%d.%d' $(( $1 / 1000 )) $(( $1 % 1000 / 100 )); }

# One seed: every program in turn. Prints "seed S: passed|FAILED in T s (program T s, ...)"
# and adds "S passed|FAILED milliseconds" to the results.
run_seed() {
  local seed=$1 log=$logs/seed-$1.log verdict=passed times=() program start took total=0
  : >"$log"
  for program in "${programs[@]}"; do
    start=$(now_ms)
    if ! QVX_STRESS_SEED=$seed "$bin/$program" >>"$log" 2>&1; then verdict=FAILED; fi
    took=$(( $(now_ms) - start ))
    total=$(( total + took ))
    times+=("$program $(seconds $took) s")
  done
  local joined
  joined=$(printf '%s, ' "${times[@]}")
  echo "seed $seed: $verdict in $(seconds $total) s (${joined%, })"
  echo "$seed $verdict $total" >>"$logs/results"
}

echo "=== $seeds seeds from $first, $jobs side by side, $preset build; logs in $logs"
rm -f "$logs/results"
began=$(now_ms)
for (( i = 0; i < seeds; ++i )); do
  while (( $(jobs -rp | wc -l) >= jobs )); do wait -n || true; done
  run_seed $(( first + i )) &
done
wait

sort -n -k3 "$logs/results" | awk -v all="$(( $(now_ms) - began ))" '
  { t[NR] = $3; sum += $3; if ($2 != "passed") { ++failed; list = list "  " $1 "\n" } }
  END {
    printf "%d seeds: %d passed, %d failed; per seed %.1f s on average, %.1f s median, %.1f to %.1f s; %.1f s in all\n",
           NR, NR - failed, failed, sum / NR / 1000, t[int((NR + 1) / 2)] / 1000, t[1] / 1000,
           t[NR] / 1000, all / 1000
    if (failed) { printf "failed seeds (output in the seed logs):\n%s", list; exit 1 }
  }'
