#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer + UBSan) and runs the
# call-sequence fuzzer against the board simulator.
#
#   scripts/fuzz.sh --ci               bounded run from the committed seeds and campaign
#                                      corpus (about 1 minute), its exec/s, a leak pass over
#                                      what it grew, and the seeds run twice to the same traces
#   scripts/fuzz.sh [seconds] [opts]   campaign: one worker per CPU (QVX_JOBS caps them, and
#                                      the build's jobs), growing build/fuzz/corpus
#                                      (default 3600 s; opts go to libFuzzer), its figures,
#                                      then a leak pass over the corpus
#   scripts/fuzz.sh --minimise         rewrites fuzz/campaign_corpus: the fewest inputs of it
#                                      and build/fuzz/corpus that reach what the seeds do not
#   scripts/fuzz.sh --repro FILE       runs one input and prints every call it makes
#   scripts/fuzz.sh --seeds            rewrites fuzz/corpus from the seed writer
#
# Crashes, leaks and time-outs are written to build/fuzz/artifacts/ and end the run with a
# non-zero status. See fuzz/README.md.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh

BUILD=build/fuzz
FUZZER=$BUILD/bin/qvx_call_fuzzer
SEEDS=fuzz/corpus
CAMPAIGN=fuzz/campaign_corpus  # what campaigns grew beyond the seeds, minimised
ARTIFACTS=$BUILD/artifacts/
# The inputs' log files and run descriptions go to a memory file system where there is one:
# each description is flushed to the disk as it is replaced, which on a disk costs more than
# the rest of an input.
if [[ -z ${TMPDIR:-} && -d /dev/shm && -w /dev/shm ]]; then
  export TMPDIR=/dev/shm
fi

build() {
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$QVX_JOBS" --target qvx_call_fuzzer qvx_fuzz_seeds
  mkdir -p "$ARTIFACTS"
}

# No input may take long: the library's own waits are gated (fuzz/README.md), so 20 s
# means a hang.
COMMON=(-timeout=20 -rss_limit_mb=4096 -artifact_prefix="$ARTIFACTS" -print_final_stats=1)

case "${1:-}" in
  --ci)
    build
    work=$(mktemp -d)
    log=$(mktemp)
    trap 'rm -rf "$work" "$log" "$log.1" "$log.2"' EXIT
    # The bulk runs without leak detection: libFuzzer would re-run every input whose mallocs
    # and frees do not balance. One pass over what it grew, with leak detection, follows.
    seconds=60
    start=$(date +%s.%N)
    "$FUZZER" "${COMMON[@]}" -detect_leaks=0 -max_total_time=$seconds "$work" "$SEEDS" \
      "$CAMPAIGN" 2>&1 | tee "$log"
    end=$(date +%s.%N)
    inputs=$(awk '/^stat::number_of_executed_units/ {print $NF}' "$log")
    awk -v n="${inputs:-0}" -v s="$start" -v e="$end" -v t="$seconds" 'BEGIN {
      printf "fuzz bulk: %d exec/s\nfuzz: %d inputs in %d s (%.1f s of wall time)\n",
        n / (e - s), n, t, e - s }'
    echo "fuzz: leak pass over $(ls "$work" | wc -l) grown inputs, the seeds and the campaign corpus"
    "$FUZZER" "${COMMON[@]}" -detect_leaks=1 -runs=0 "$work" "$SEEDS" "$CAMPAIGN"
    # On the virtual clock an input has one outcome: the seeds' calls and results, run twice,
    # are the same (libFuzzer's own lines, with their timings, are left out).
    for run in 1 2; do
      QVX_FUZZ_TRACE=1 "$FUZZER" "${COMMON[@]}" "$SEEDS"/* 2>&1 |
        grep -vE '^(INFO|Running:|Executed|\*\*\*|stat::|Done|MS:|==)|qvx_call_fuzzer' >"$log.$run"
    done
    if ! diff -q "$log.1" "$log.2" >/dev/null; then
      diff "$log.1" "$log.2" | head -20
      echo "fuzz: the seeds ran differently twice" >&2
      exit 1
    fi
    echo "fuzz: $(ls "$SEEDS" | wc -l) seeds, $(wc -l <"$log.1") traced calls, the same in two runs"
    ;;
  --repro)
    build
    [[ $# -eq 2 ]] || { echo "usage: $0 --repro FILE" >&2; exit 2; }
    QVX_FUZZ_TRACE=1 "$FUZZER" "${COMMON[@]}" "$2"
    ;;
  --minimise)
    build
    mkdir -p "$BUILD/corpus" "$CAMPAIGN"
    merged=$(mktemp -d)
    trap 'rm -rf "$merged"' EXIT
    # The seeds go first, so only inputs that reach more than they do are taken; the seeds
    # themselves stay where they are. By edges alone: with the edges' hit counts as well
    # about ten times as many inputs are kept, which the next run soon grows back.
    cp "$SEEDS"/* "$merged"/
    "$FUZZER" "${COMMON[@]}" -detect_leaks=0 -use_counters=0 -merge=1 "$merged" "$CAMPAIGN" \
      "$BUILD/corpus"
    for seed in "$SEEDS"/*; do rm -f "$merged/$(basename "$seed")"; done
    rm -f "$CAMPAIGN"/*
    cp "$merged"/* "$CAMPAIGN"/
    echo "fuzz: $(ls "$CAMPAIGN" | wc -l) inputs in $CAMPAIGN, $(cat "$CAMPAIGN"/* | wc -c) bytes"
    ;;
  --seeds)
    build
    rm -f "$SEEDS"/*
    "$BUILD/bin/qvx_fuzz_seeds" "$SEEDS"
    ls "$SEEDS"
    ;;
  *)
    seconds=3600
    if [[ "${1:-}" =~ ^[0-9]+$ ]]; then seconds=$1; shift; fi
    build
    mkdir -p "$BUILD/corpus"
    log=$(mktemp)
    trap 'rm -f "$log"' EXIT
    workers=$QVX_JOBS
    # One worker per CPU: the inputs run on the virtual clock, so each keeps its CPU busy.
    # Without leak detection, as in --ci; the leak pass over the corpus follows.
    start=$(date +%s.%N)
    "$FUZZER" "${COMMON[@]}" -detect_leaks=0 -max_total_time="$seconds" -fork="$workers" "$@" \
      "$BUILD/corpus" "$SEEDS" "$CAMPAIGN" 2>&1 | tee "$log"
    end=$(date +%s.%N)
    # The fork mode's progress lines count the inputs of every worker.
    inputs=$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#')
    awk -v n="${inputs:-0}" -v s="$start" -v e="$end" -v w="$workers" 'BEGIN {
      printf "fuzz: %d inputs in %d s on %d workers: %d exec/s, %d per worker\n",
        n, e - s, w, n / (e - s), n / (e - s) / w }'
    echo "fuzz: $(ls "$BUILD/corpus" | wc -l) inputs in $BUILD/corpus; leak pass over them"
    "$FUZZER" "${COMMON[@]}" -detect_leaks=1 -runs=0 "$BUILD/corpus" "$SEEDS" "$CAMPAIGN"
    ;;
esac
