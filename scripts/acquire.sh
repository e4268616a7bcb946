#!/usr/bin/env bash
# The main job in one command: builds the acquisition program with the library and the board
# simulator, then runs an acquisition (by default two simulated boards for a few seconds).
# Usage: scripts/acquire.sh [qvx_acquire options...] [--wine]    (--help lists the options)
#   --wine   (anywhere among the options) build the 32-bit Windows programs and run them
#            under wine instead
# QVX_JOBS caps the build's parallel jobs (default: the number of CPUs).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
source "$repo/scripts/jobs.sh"

preset=native
options=()
for argument in "$@"; do
  if [[ $argument == --wine ]]; then
    preset=win32
  else
    options+=("$argument")
  fi
done

# Debian packages, installed only when missing.
if [[ $preset == win32 ]]; then
  "$repo/scripts/install-deps.sh" --windows
else
  "$repo/scripts/install-deps.sh"
fi

# A line per step, and the build's progress, on stderr: the run's own output stays apart. The
# configure's output is shown only when it fails.
targets=(qvx_acquire qvx_logread qvx_tarnel zrebapi_sim lvrt)
configure_log=$(mktemp)
trap 'rm -f "$configure_log"' EXIT
echo "scripts/acquire.sh: configuring the $preset build" >&2
if ! (cd "$repo" && cmake --preset "$preset") >"$configure_log" 2>&1; then
  cat "$configure_log" >&2
  echo "scripts/acquire.sh: the $preset configure failed" >&2
  exit 1
fi
rm -f "$configure_log"
trap - EXIT
echo "scripts/acquire.sh: building ${targets[*]} with $QVX_JOBS jobs" >&2
if ! (cd "$repo" && cmake --build --preset "$preset" -j "$QVX_JOBS" --target "${targets[@]}") >&2
then
  echo "scripts/acquire.sh: the $preset build failed" >&2
  exit 1
fi

# The program runs in the caller's folder, so relative paths (and ./logs) are the caller's.
if [[ $preset == native ]]; then
  exec "$repo/build/native/bin/qvx_acquire" "${options[@]}"
fi
export WINEPREFIX=${WINEPREFIX:-${HOME:-/tmp}/.qvx-wine}
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "Creating the wine prefix $WINEPREFIX (once)"
  WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1
fi
# The summary's "read a log" line names the reader as the host's shell reaches it.
export QVX_HOST_LOGREAD="$repo/cmake/wine-run.sh $repo/build/win32/bin/qvx_logread.exe"
exec "$repo/cmake/wine-run.sh" "$repo/build/win32/bin/qvx_acquire.exe" "${options[@]}"
