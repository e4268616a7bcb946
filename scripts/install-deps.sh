#!/usr/bin/env bash
# Installs the Debian packages the builds need, only those missing.
# Usage: install-deps.sh [--windows] [--analysis]
#   (none)      native build and tests: compiler, CMake, Ninja, GoogleTest, CLI11, clang-format,
#               toml++, nlohmann-json, libhdf5, Boost's header-only HTTP library, curl (the
#               live panel's checks), and the Python modules of the package qvx, its tests
#               (netCDF and Zarr files among them), and the log reader's exports
#   --browser   also Chromium and Node.js, for the live panel's test in a real browser
#   --windows   also the MinGW-w64 cross compiler and 32-bit wine
#   --analysis  also clang with its sanitizer/fuzzer runtime and Google Benchmark
set -euo pipefail

packages=(cmake ninja-build g++ make binutils googletest libgtest-dev libcli11-dev
  clang-format libtomlplusplus-dev nlohmann-json3-dev libhdf5-dev python3-matplotlib
  python3-numpy python3-pil python3-h5py python3-pytest python3-dask python3-distributed
  python3-xarray python3-h5netcdf python3-netcdf4 python3-zarr
  python3-setuptools python3-pip libboost-dev curl)
windows=0
for option in "$@"; do
  case $option in
    --windows) windows=1
      packages+=(g++-mingw-w64-i686-posix mingw-w64-i686-dev binutils-mingw-w64-i686 wine wine32:i386) ;;
    --analysis) packages+=(clang libclang-rt-14-dev libbenchmark-dev) ;;
    --browser)
      packages+=(chromium curl)
      command -v npm >/dev/null 2>&1 || packages+=(nodejs npm) ;;
    *) echo "install-deps.sh: unknown option $option" >&2; exit 2 ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
[[ ${#missing[@]} == 0 ]] && exit 0

sudo_cmd=()
[[ $(id -u) != 0 ]] && sudo_cmd=(sudo)
if [[ $windows == 1 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq \
  "${missing[@]}" >/dev/null
