#!/usr/bin/env bash
# The Windows executables import system DLLs only: the GCC runtime, libstdc++
# and winpthreads are linked in statically, so the files run from a folder of
# their own on any Windows. Usage: imports_test.sh OBJDUMP FILE...
set -euo pipefail
objdump=$1
shift
# DLLs that every Windows (7 and later) has in its system folder.
allowed='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|comdlg32|winspool\.drv|msvcrt|ws2_32|winhttp|bcrypt|crypt32|windowscodecs|msimg32|uxtheme|comctl32|shlwapi|ntdll)(\.dll)?$'
status=0
for file in "$@"; do
  mapfile -t dlls < <("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
  if [ ${#dlls[@]} -eq 0 ]; then
    echo "$file: no import table found" >&2
    status=1
    continue
  fi
  for dll in "${dlls[@]}"; do
    lower=$(printf '%s' "$dll" | tr '[:upper:]' '[:lower:]')
    if ! [[ $lower =~ $allowed ]]; then
      echo "$file imports $dll, which is not a system DLL" >&2
      status=1
    fi
  done
  echo "$(basename "$file"): ${dlls[*]}"
done
exit $status
