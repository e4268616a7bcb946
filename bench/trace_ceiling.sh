#!/usr/bin/env bash
# The main job at its ceiling with and without the tracer in front of the simulator, in
# turns (a run of one, then of the other), so that both see the same load. Prints each
# run's ratio and the trace's size. Usage: bench/trace_ceiling.sh [--wine] [ROUNDS]
# Natively it uses the bench preset's build, under wine the win32 preset's.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh
wine=0
[[ ${1:-} == --wine ]] && { wine=1; shift; }
rounds=${1:-3}

if [[ $wine == 1 ]]; then
  build=build/win32 run=("$PWD/cmake/wine-run.sh") program=qvx_acquire.exe
  files=("build/win32/bin/QVX Tarnel.dll" build/win32/bin/lvrt.dll build/win32/bin/qvx_acquire.exe)
  access=ZRebApi.dll real=ZRebApi.real.dll
  cmake --preset win32 >/dev/null
  cmake --build --preset win32 -j "$QVX_JOBS" --target qvx_acquire qvx_tarnel zrebapi_sim \
    zrebapi_tracer lvrt
else
  build=build/bench run=() program=qvx_acquire
  files=(build/bench/bin/libqvxtarnel.so build/bench/bin/liblvrt.so build/bench/bin/qvx_acquire)
  access=libZRebApi.so real=libZRebApi.real.so
  cmake --preset bench >/dev/null
  cmake --build --preset bench -j "$QVX_JOBS" --target qvx_acquire qvx_tarnel zrebapi_sim \
    zrebapi_tracer lvrt
fi
work=$build/trace-ceiling
rm -rf "$work" && mkdir -p "$work/plain" "$work/traced"
for f in "${files[@]}"; do cp "$f" "$work/plain/" && cp "$f" "$work/traced/"; done
cp "$build/bin/$access" "$work/plain/$access"
cp "$build/tracer/$access" "$work/traced/$access"
cp "$build/bin/$access" "$work/traced/$real"

options=(--words 32768 --seconds 10 --sim-rate 6800000 --sim-fifo-words 16777216 --ceiling
  --log-dir logs)
ratio() {  # folder
  (cd "$work/$1" && QVX_TRACE_FILE=ceiling.qvxtrace "${run[@]}" ./$program "${options[@]}" 2>&1 |
    grep -E '^  (ceiling|words dropped|words lost|check):' | tr -s ' ' | paste -sd ' ')
  rm -rf "$work/$1/logs"
}
for round in $(seq "$rounds"); do
  echo "round $round without: $(ratio plain)"
  echo "round $round traced:  $(ratio traced)"
  echo "  trace: $(stat -c %s "$work/traced/ceiling.qvxtrace") bytes"
done
