#!/usr/bin/env bash
# Compares the exported names of the built library with its .def file and its public header,
# and for the Windows DLL checks its imports. Usage: check_exports.sh LIBRARY DEF HEADER OBJDUMP
set -euo pipefail
library=$1 def=$2 header=$3 objdump=$4

from_def=$(awk '/^EXPORTS/{on=1; next} on && NF {print $1}' "$def" | sort)
from_header=$(grep -oE 'QVX_CALL [A-Za-z_0-9]+\(' "$header" | sed -E 's/QVX_CALL |\(//g' | sort)

if [[ "$library" == *.dll ]]; then
  dump=$("$objdump" -p "$library")
  exported=$(awk '/\[Ordinal\/Name Pointer\] Table/{on=1; next} on && /^[ \t]*\[/{print $NF} on && !NF{on=0}' <<<"$dump" | sort)
  imports=$(grep -E 'DLL Name:' <<<"$dump" | awk '{print $3}' | sort -u)
  allowed='^(KERNEL32|msvcrt|USER32|ADVAPI32|WINMM|ntdll|api-ms-win-[a-z0-9-]+|ZRebApi)\.dll$'
  while read -r dll; do
    [[ -z "$dll" ]] && continue
    if ! grep -qiE "$allowed" <<<"$dll"; then echo "unexpected import: $dll"; exit 1; fi
  done <<<"$imports"
  grep -q '^ZRebApi.dll$' <<<"$imports" || { echo "ZRebApi.dll is not imported"; exit 1; }
else
  exported=$(nm -D --defined-only "$library" | awk '$2 == "T" {print $3}' | sort)
fi

status=0
if [[ "$from_def" != "$from_header" ]]; then
  echo "the .def file and the header differ:"; diff <(echo "$from_def") <(echo "$from_header") || true
  status=1
fi
if [[ "$from_def" != "$exported" ]]; then
  echo "the .def file and the export table differ:"; diff <(echo "$from_def") <(echo "$exported") || true
  status=1
fi
[[ $status == 0 ]] && echo "exports agree: $(wc -l <<<"$from_def") names"
exit $status
