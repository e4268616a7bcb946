#!/usr/bin/env bash
# Fails when a source file under src/ outside the exports layer (src/exports/) calls one of the
# library's exports: internal code calls internal functions. Comments and string literals do
# not count, and neither do declarations or definitions (a name right after QVX_CALL).
# Usage: check_internal_calls.sh SRC_DIR CXX_COMPILER
set -euo pipefail
src=$1 cxx=$2

found=0
while IFS= read -r -d '' file; do
  # The compiler drops the comments without expanding anything.
  code=$("$cxx" -fpreprocessed -dD -E -P -x c++ "$file" 2>/dev/null) || {
    echo "cannot read $file"; exit 2; }
  calls=$(sed -E 's/"([^"\\]|\\.)*"/""/g' <<<"$code" |
    grep -nE '\bQVX_[A-Za-z0-9_]+[[:space:]]*\(' |
    grep -vE 'QVX_CALL[[:space:]]+QVX_[A-Za-z0-9_]+[[:space:]]*\(' || true)
  if [[ -n "$calls" ]]; then
    echo "$file calls an export:"; echo "$calls"
    found=1
  fi
done < <(find "$src" -path "$src/exports" -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0)

[[ $found == 0 ]] && echo "no export is called inside the library"
exit $found
