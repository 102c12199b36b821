#!/usr/bin/env bash
# The Windows program must run from its own folder with nothing beside it: every
# DLL it imports must be one that Windows itself provides.
set -euo pipefail
exe=$1
objdump=$(command -v x86_64-w64-mingw32-objdump)
imports=$("$objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
if [ -z "$imports" ]; then
  echo "$exe: no imports found" >&2
  exit 1
fi
# Windows' own DLLs (msvcrt.dll is the C runtime that ships with Windows).
system='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|comdlg32|comctl32|winmm|ws2_32|uxtheme|dwmapi|imm32|version|shlwapi|setupapi|cfgmgr32|netapi32|userenv|wtsapi32|msvcrt|rpcrt4|crypt32|bcrypt|secur32|mpr|d3d9|d3d11|d3d12|dxgi|dcomp|shcore|winspool\.drv|authz|ntdll|api-ms-win-[a-z0-9-]+)(\.dll)?$'
status=0
for dll in $imports; do
  if [[ ! $dll =~ $system ]]; then
    echo "$exe imports $dll, which Windows does not provide" >&2
    status=1
  fi
done
echo "$(basename "$exe") imports only Windows' own DLLs: $(echo $imports)"
exit $status
