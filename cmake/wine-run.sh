#!/bin/sh
# Runs a 32-bit Windows program under wine, unattended, in the project's own prefix.
: "${WINEPREFIX:=${HOME:-/tmp}/.qvx-wine}"
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win32
exec wine "$@"
