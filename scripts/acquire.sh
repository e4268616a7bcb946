#!/usr/bin/env bash
# The main job in one command: builds the acquisition program with the library and the board
# simulator, then runs an acquisition (by default two simulated boards for a few seconds).
# Usage: scripts/acquire.sh [--wine] [qvx_acquire options...]    (--help lists the options)
#   --wine   build the 32-bit Windows programs and run them under wine instead
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

preset=native
if [[ ${1:-} == --wine ]]; then
  preset=win32
  shift
fi

# Debian packages, installed only when missing. The preset's configure step also looks for
# GoogleTest, so that comes along.
packages=(cmake ninja-build g++ libcli11-dev googletest libgtest-dev)
[[ $preset == win32 ]] && packages+=(g++-mingw-w64-i686-posix mingw-w64-i686-dev
  binutils-mingw-w64-i686 wine wine32:i386)
missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  sudo_cmd=()
  [[ $(id -u) != 0 ]] && sudo_cmd=(sudo)
  if [[ $preset == win32 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
  fi
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi

# Quiet unless it fails; then the build's own output says why.
targets=(qvx_acquire qvx_logread qvx_tarnel zrebapi_sim lvrt)
build_log=$(mktemp)
trap 'rm -f "$build_log"' EXIT
if ! (cd "$repo" && cmake --preset "$preset" && cmake --build --preset "$preset" \
    --target "${targets[@]}") >"$build_log" 2>&1; then
  cat "$build_log"
  echo "scripts/acquire.sh: the $preset build failed" >&2
  exit 1
fi
rm -f "$build_log"
trap - EXIT

# The program runs in the caller's folder, so relative paths (and ./logs) are the caller's.
if [[ $preset == native ]]; then
  exec "$repo/build/native/bin/qvx_acquire" "$@"
fi
export WINEPREFIX=${WINEPREFIX:-$HOME/.qvx-wine}
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "Creating the wine prefix $WINEPREFIX (once)"
  WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1
fi
exec "$repo/cmake/wine-run.sh" "$repo/build/win32/bin/qvx_acquire.exe" "$@"
