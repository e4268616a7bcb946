#!/usr/bin/env bash
# Checks every tracked C/C++ file against the committed .clang-format; lists those that differ.
# Usage: scripts/check-format.sh   (fix a listed file with: clang-format -i FILE)
set -euo pipefail
cd "$(dirname "$0")/.."

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t sources < <(git ls-files -- '*.c' '*.h' '*.cpp' '*.hpp')
else
  mapfile -t sources < <(find . -path ./build -prune -o -type f \
    \( -name '*.c' -o -name '*.h' -o -name '*.cpp' -o -name '*.hpp' \) -print | sort)
fi

unformatted=()
for source in "${sources[@]}"; do
  [[ -f $source ]] || continue  # deleted in the work tree but still tracked
  clang-format --style=file --dry-run --Werror "$source" >/dev/null 2>&1 || unformatted+=("$source")
done

if [[ ${#unformatted[@]} != 0 ]]; then
  echo "format: ${#unformatted[@]} of ${#sources[@]} files differ from .clang-format:" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  echo "fix each with: clang-format -i FILE" >&2
  exit 1
fi
echo "format: ${#sources[@]} files as .clang-format gives them"
