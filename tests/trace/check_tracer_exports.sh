#!/usr/bin/env bash
# The tracing library's export table against its .def file (the twelve board-access functions
# and the simulator's control functions, undecorated), and for the Windows DLL its imports:
# Windows system DLLs only, never ZRebApi.dll itself. Usage: check_tracer_exports.sh LIBRARY DEF OBJDUMP
set -euo pipefail
library=$1 def=$2 objdump=$3

from_def=$(awk '/^EXPORTS/{on=1; next} on && NF {print $1}' "$def" | sort)
if [[ "$library" == *.dll ]]; then
  dump=$("$objdump" -p "$library")
  exported=$(awk '/\[Ordinal\/Name Pointer\] Table/{on=1; next} on && /^[ \t]*\[/{print $NF} on && !NF{on=0}' <<<"$dump" | sort)
  imports=$(grep -E 'DLL Name:' <<<"$dump" | awk '{print $3}' | sort -u)
  allowed='^(KERNEL32|msvcrt|ntdll|api-ms-win-[a-z0-9-]+)\.dll$'
  while read -r dll; do
    [[ -z "$dll" ]] && continue
    if ! grep -qiE "$allowed" <<<"$dll"; then echo "unexpected import: $dll"; exit 1; fi
  done <<<"$imports"
  echo "imports: $(tr '\n' ' ' <<<"$imports")"
else
  exported=$(nm -D --defined-only "$library" | awk '$2 == "T" {print $3}' | sort)
fi
if grep -q '@' <<<"$exported"; then
  echo "decorated exports (the board-access functions are caller-cleans, undecorated):"
  grep '@' <<<"$exported"
  exit 1
fi
if [[ "$from_def" != "$exported" ]]; then
  echo "the .def file and the export table differ:"; diff <(echo "$from_def") <(echo "$exported") || true
  exit 1
fi
for name in PlxPci_DeviceFind PlxPci_DmaTransferUserBuffer ZR_RegisterForNotification Sim_GetCall; do
  grep -qx "$name" <<<"$exported" || { echo "missing export: $name"; exit 1; }
done
echo "exports agree: $(wc -l <<<"$from_def") names"
