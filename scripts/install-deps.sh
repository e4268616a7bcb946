#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need, only when missing.
# Usage: install-deps.sh [native|all]   (native: no Windows toolchain, no wine)
set -euo pipefail
scope=${1:-all}

native_packages=(cmake ninja-build g++ make googletest libgtest-dev libbenchmark-dev clang
  libclang-rt-14-dev libcli11-dev binutils python3)
windows_packages=(g++-mingw-w64-i686-posix mingw-w64-i686-dev binutils-mingw-w64-i686 wine
  wine32:i386)

packages=("${native_packages[@]}")
[[ $scope == all ]] && packages+=("${windows_packages[@]}")

missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
[[ ${#missing[@]} == 0 ]] && exit 0

sudo_cmd=()
[[ $(id -u) != 0 ]] && sudo_cmd=(sudo)
if [[ $scope == all ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
  "${missing[@]}" >/dev/null
