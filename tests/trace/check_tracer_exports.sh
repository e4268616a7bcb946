#!/usr/bin/env bash
# A board-access library's export table against the .def made from the call table (the twelve
# calls, undecorated, and the names the library adds), and for a Windows DLL its imports:
# Windows system DLLs only, never ZRebApi.dll itself. The tracer adds ZR_TraceTarget alone:
# nothing of the simulator's. Usage: check_tracer_exports.sh LIBRARY DEF OBJDUMP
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
for name in PlxPci_DeviceFind PlxPci_DmaTransferUserBuffer ZR_RegisterForNotification; do
  grep -qx "$name" <<<"$exported" || { echo "missing export: $name"; exit 1; }
done
if [[ "$(basename "$def")" == *tracer* ]]; then
  grep -qx ZR_TraceTarget <<<"$exported" || { echo "missing export: ZR_TraceTarget"; exit 1; }
  if grep -q '^Sim_' <<<"$exported"; then
    echo "the tracer exports the simulator's control functions:"; grep '^Sim_' <<<"$exported"
    exit 1
  fi
fi
echo "exports agree: $(wc -l <<<"$from_def") names"
