#!/usr/bin/env bash
# The whole test suite: native, AddressSanitizer+UBSan, ThreadSanitizer and the 32-bit
# Windows build under wine. Installs what it needs first, and checks the formatting of every
# tracked C/C++ file. Ends with a bounded run of the call-sequence fuzzer.
# The native preset also runs the Python package's tests and the live panel's test in headless
# Chromium.
# Usage: scripts/test.sh [preset...]   (default: native asan tsan win32 fuzz)
# QVX_JOBS caps the parallel jobs of the builds and the tests (default: the number of CPUs).
#
# The presets build side by side, QVX_JOBS shared out among them by their size, and each
# preset's tests start as soon as its build is done, beside the builds and suites still
# running. The suites share nothing: each has a scratch folder of its own (TMPDIR), the
# Windows suite has the only wine server, and network tests listen on ports the system picks.
# Each suite's output is shown when it ends; a failed suite fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh
presets=("$@")
[[ ${#presets[@]} == 0 ]] && presets=(native asan tsan win32 fuzz)

deps=(--analysis)
for preset in "${presets[@]}"; do
  [[ $preset == win32 ]] && deps+=(--windows)
  [[ $preset == native ]] && deps+=(--browser)
done
scripts/install-deps.sh "${deps[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export WINEPREFIX=${WINEPREFIX:-${HOME:-/tmp}/.qvx-wine} WINEDEBUG=-all WINEARCH=win32
export WINEDLLOVERRIDES="mscoree,mshtml="

caller_tmpdir=${TMPDIR:-}
# Each lane runs in a process group of its own, so that an interrupted run can end them all.
set -m
work=$(mktemp -d)
lanes=()
lane_pids=()
wine_used=0
cleanup() {
  for pid in "${lane_pids[@]}"; do kill -- -"$pid" 2>/dev/null || true; done
  [[ $wine_used == 1 ]] && { wineserver -k 2>/dev/null || true; }
  rm -rf "$work"
  return 0
}
trap cleanup EXIT

# The jobs a lane holds now, in its file under $work/jobs: a build its share, a suite the
# jobs its tests run with, 0 once done.
mkdir -p "$work/jobs" "$work/built"
hold() { echo "$2" >"$work/jobs/$1"; }
free_jobs() {  # lane: QVX_JOBS less what the other lanes hold
  local held=0 file
  for file in "$work"/jobs/*; do
    [[ $file == "$work/jobs/$1" ]] && continue
    held=$((held + $(cat "$file")))
  done
  echo $((QVX_JOBS - held))
}
# Tests wait more than they compute: a suite takes the jobs no other lane holds, at least its
# share, and on a machine of its own runs three tests per job it holds. (Measured, a test uses
# a sixth of a CPU on average under ThreadSanitizer, 75 s of CPU in its suite's 507 s of
# tests, and a third under AddressSanitizer, 53 s in 168 s.) A QVX_JOBS the caller set is kept
# to the letter: one test per job.
tests_per_job=3
[[ $QVX_JOBS_SET == 1 ]] && tests_per_job=1
test_jobs() {  # lane share
  local free
  free=$(free_jobs "$1")
  ((free > $2)) && echo "$free" || echo "$2"
}

# The builds' shares of QVX_JOBS follow what each compiles (its compile time on one CPU, in
# parts of 100, measured: about 450 s for each of the four, 83 s for the fuzzer), the native
# and ThreadSanitizer builds' more as their suites take longest after them (the Python
# package's tests a minute, the ThreadSanitizer tests' 500 s of waiting), so that the lanes
# end together; rounding leaves the largest remainders a job more.
declare -A weight=([native]=26 [asan]=22 [tsan]=26 [win32]=21 [fuzz]=5)
declare -A share=()
total_weight=0
for preset in "${presets[@]}"; do total_weight=$((total_weight + ${weight[$preset]:-20})); done
given=0
for preset in "${presets[@]}"; do
  share[$preset]=$((QVX_JOBS * ${weight[$preset]:-20} / total_weight))
  given=$((given + share[$preset]))
done
while ((given < QVX_JOBS)); do
  best="" best_left=-1
  for preset in "${presets[@]}"; do
    left=$((QVX_JOBS * ${weight[$preset]:-20} - share[$preset] * total_weight))
    if ((left > best_left)); then best=$preset best_left=$left; fi
  done
  share[$best]=$((share[$best] + 1))
  given=$((given + 1))
done
for preset in "${presets[@]}"; do ((share[$preset] > 0)) || share[$preset]=1; done
# Fewer jobs than builds: the builds take turns, as many at a time as there are jobs.
mkdir -p "$work/slots"
take_build_slot() {
  ((${#presets[@]} <= QVX_JOBS)) && return 0
  local slot
  while :; do
    for ((slot = 0; slot < QVX_JOBS; slot++)); do
      if mkdir "$work/slots/$slot" 2>/dev/null; then
        build_slot=$slot
        return 0
      fi
    done
    sleep 1
  done
}
give_build_slot() {
  if [[ -n ${build_slot:-} ]]; then rmdir "$work/slots/$build_slot"; fi
  build_slot=""
}

start=$(date +%s)
note() { echo "[$(($(date +%s) - start)) s] $*"; }

# lane NAME COMMAND...: runs the command in the background, its output in $work/NAME.log.
lane() {
  local name=$1
  shift
  mkdir -p "$work/tmp/$name"
  (set +m; export TMPDIR=$work/tmp/$name; "$@") </dev/null >"$work/$name.log" 2>&1 &
  lanes+=("$name")
  lane_pids+=($!)
}

build() {  # preset
  local preset=$1 status=0
  take_build_slot
  echo "=== $preset: configure and build with ${share[$preset]} of $QVX_JOBS jobs"
  hold "$preset" "${share[$preset]}"
  { cmake --preset "$preset" && cmake --build --preset "$preset" -j "${share[$preset]}" "${@:2}"; } ||
    status=$?
  give_build_slot
  note "$preset: built"
  touch "$work/built/$preset"
  return $status
}

# Whether every build has ended, passed or failed; until then.
builds_done() { (($(ls "$work/built" | wc -l) >= ${#presets[@]})); }
await_builds() {
  while ! builds_done; do sleep 1; done
}

run_ctest() {  # preset
  local preset=$1 jobs
  jobs=$(test_jobs "$preset" "${share[$preset]}")
  hold "$preset" "$jobs"
  # Under wine every test's programs share the one wine server: two per job at most.
  local per_job=$tests_per_job
  [[ $preset == win32 ]] && ((per_job > 2)) && per_job=2
  local status=0
  # The tests labelled load time the library's bounds under load of their own: no compiler
  # beside them. A suite that starts once every build is done runs them with the others.
  if builds_done; then
    note "$preset: tests start with $jobs jobs, $((jobs * per_job)) at a time"
    ctest --preset "$preset" -j $((jobs * per_job)) || status=$?
    hold "$preset" 0
    return $status
  fi
  note "$preset: tests start with $jobs jobs, $((jobs * per_job)) at a time (those" \
    "labelled load once the builds are done)"
  ctest --preset "$preset" -j $((jobs * per_job)) -LE load || status=$?
  hold "$preset" 0
  await_builds
  note "$preset: the tests labelled load start"
  ctest --preset "$preset" -j "$QVX_JOBS" -L load || status=$?
  return $status
}

start_wine() {
  # One prefix, created once, and one wineserver kept through the suite: a test program then
  # starts in milliseconds instead of seconds.
  [[ -f $WINEPREFIX/system.reg ]] || wineboot -i >/dev/null 2>&1 || true
  wineserver -p 2>/dev/null || true  # one may already be running for this prefix
  # Start wine's background services now, detached from any test's output: started by the
  # first test they would inherit its pipe and keep CTest waiting for that test.
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}

native_lane() {
  build native
  note "native: its tests, the Python package's and the panel's start"
  # The three suites use the build alone, and each its own scratch folder.
  local base=$TMPDIR status=0
  mkdir -p "$base/ctest" "$base/python" "$base/browser"
  (export TMPDIR=$base/python; echo "=== python: the package qvx on the native build"
    scripts/test-python.sh build/native) >"$work/python.log" 2>&1 &
  local python_pid=$!
  (export TMPDIR=$base/browser; echo "=== browser: the live panel in headless Chromium"
    scripts/test-browser.sh build/native) >"$work/browser.log" 2>&1 &
  local browser_pid=$!
  hold native-extra 2
  TMPDIR=$base/ctest run_ctest native || status=1
  wait "$python_pid" || echo failed >"$work/python.failed"
  wait "$browser_pid" || echo failed >"$work/browser.failed"
  hold native-extra 0
  return $status
}

win32_lane() {
  # wine's server keeps its socket under TMPDIR, where every wine program of the suite and
  # the clean-up at the end look for it: the caller's TMPDIR, as for the other wine users.
  # The programs' own temporary files are the prefix's.
  if [[ -n ${caller_tmpdir:-} ]]; then export TMPDIR=$caller_tmpdir; else unset TMPDIR; fi
  # The prefix and its server start while the build runs.
  start_wine &
  local wine_pid=$!
  build win32
  wait "$wine_pid"
  local status=0
  run_ctest win32 || status=$?
  wineserver -k || true
  return $status
}

preset_lane() {  # preset
  build "$1"
  run_ctest "$1"
}

fuzz_lane() {
  build fuzz --target qvx_call_fuzzer qvx_fuzz_seeds
  # One process on the virtual clock (its build is done: the script's own finds nothing to do).
  hold fuzz 1
  echo "=== fuzz: bounded call-sequence fuzzing"
  # Its inputs' files go to a memory file system when TMPDIR names none (scripts/fuzz.sh).
  unset TMPDIR
  QVX_JOBS=1 scripts/fuzz.sh --ci
}

note "format, and the builds: ${presets[*]}"
lane format scripts/check-format.sh
for preset in "${presets[@]}"; do
  case $preset in
    native) lane native native_lane ;;
    win32) wine_used=1; lane win32 win32_lane ;;
    fuzz) lane fuzz fuzz_lane ;;
    *) lane "$preset" preset_lane "$preset" ;;
  esac
done

# Each lane's output as it ends, then the summary of every suite.
passed=()
failed=()
show() {  # suite, status
  echo "=============================================================== $1"
  cat "$work/$1.log"
  if [[ $2 == 0 ]]; then
    passed+=("$1")
    note "$1: passed"
  else
    failed+=("$1")
    note "$1: FAILED" >&2
  fi
}
remaining=${#lanes[@]}
declare -A shown=()
while ((remaining > 0)); do
  for i in "${!lanes[@]}"; do
    name=${lanes[$i]}
    [[ -n ${shown[$name]:-} ]] && continue
    kill -0 "${lane_pids[$i]}" 2>/dev/null && continue
    status=0
    wait "${lane_pids[$i]}" || status=$?
    shown[$name]=1
    remaining=$((remaining - 1))
    hold "$name" 0
    if [[ $name == native ]]; then
      # The native build's failure leaves the Python and panel suites unrun: they fail too.
      show native "$status"
      for suite in python browser; do
        if [[ -f $work/$suite.log ]]; then
          suite_status=0
          [[ -f $work/$suite.failed ]] && suite_status=1
        else
          echo "not run: the native build failed" >"$work/$suite.log"
          suite_status=1
        fi
        show "$suite" "$suite_status"
      done
    else
      show "$name" "$status"
    fi
  done
  ((remaining > 0)) && sleep 1
done

echo "==============================================================="
for suite in "${passed[@]}"; do echo "$suite: passed"; done
for suite in "${failed[@]}"; do echo "$suite: FAILED"; done
note "all suites ended"
echo "suites: ${#passed[@]} passed, ${#failed[@]} failed"
[[ ${#failed[@]} == 0 ]]
