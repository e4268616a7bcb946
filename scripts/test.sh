#!/usr/bin/env bash
# The whole test suite: native, AddressSanitizer+UBSan, ThreadSanitizer and the 32-bit
# Windows build under wine. Installs what it needs first, and checks the formatting of every
# tracked C/C++ file first. Ends with a bounded run of the call-sequence fuzzer.
# The native preset also runs the Python package's tests and the live panel's test in headless
# Chromium.
# Usage: scripts/test.sh [preset...]   (default: native asan tsan win32 fuzz)
# QVX_JOBS caps the parallel jobs of the builds and the tests (default: the number of CPUs).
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

start_wine() {
  export WINEPREFIX=${WINEPREFIX:-${HOME:-/tmp}/.qvx-wine} WINEDEBUG=-all WINEARCH=win32
  export WINEDLLOVERRIDES="mscoree,mshtml="
  # One prefix, created once, and one wineserver kept through the run: a test program then
  # starts in milliseconds instead of seconds.
  [[ -f $WINEPREFIX/system.reg ]] || wineboot -i >/dev/null 2>&1 || true
  wineserver -p 2>/dev/null || true  # one may already be running for this prefix
  # Start wine's background services now, detached from any test's output: started by the
  # first test they would inherit its pipe and keep CTest waiting for that test.
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
  wine_started=1
}

wine_started=0
fuzz_pid=""
cleanup() {
  [[ -n $fuzz_pid ]] && kill "$fuzz_pid" 2>/dev/null
  [[ $wine_started == 1 ]] && { wineserver -k || true; }
  return 0
}
trap cleanup EXIT

echo "=== format: the committed .clang-format"
scripts/check-format.sh
summary=("format: passed")
# The fuzzer runs on its virtual clock, one process, beside the other suites: their tests
# spend most of their time waiting, so it costs them little and the suite a minute less. Its
# output is shown when it ends.
fuzz_log=$(mktemp)
for preset in "${presets[@]}"; do
  if [[ $preset == fuzz ]]; then
    echo "=== fuzz: bounded call-sequence fuzzing, beside the other suites (shown at the end)"
    scripts/fuzz.sh --ci >"$fuzz_log" 2>&1 &
    fuzz_pid=$!
  fi
done
for preset in "${presets[@]}"; do
  [[ $preset == fuzz ]] && continue
  echo "=== $preset: configure and build"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$QVX_JOBS"
  [[ $preset == win32 ]] && start_wine
  echo "=== $preset: test"
  ctest --preset "$preset" -j "$QVX_JOBS"
  summary+=("$preset: passed")
  if [[ $preset == native ]]; then
    echo "=== python: the package qvx on the native build"
    scripts/test-python.sh build/native
    summary+=("python: passed")
    echo "=== browser: the live panel in headless Chromium"
    scripts/test-browser.sh build/native
    summary+=("browser: passed")
  fi
done
if [[ -n $fuzz_pid ]]; then
  echo "=== fuzz: bounded call-sequence fuzzing"
  fuzz_status=0
  wait "$fuzz_pid" || fuzz_status=$?
  fuzz_pid=""
  if [[ $fuzz_status != 0 ]]; then
    cat "$fuzz_log"
    echo "fuzz: FAILED" >&2
    exit 1
  fi
  grep -E '^(fuzz|INFO: +[0-9]+ files found)' "$fuzz_log" || true
  summary+=("fuzz: passed")
fi
rm -f "$fuzz_log"
printf '%s\n' "${summary[@]}"
echo "suites: ${#summary[@]} passed, 0 failed"
