#!/usr/bin/env bash
# The Windows executables import system DLLs only: the GCC runtime, libstdc++
# and winpthreads are linked in statically, so the files run from a folder of
# their own on any Windows. The launcher programs import only the libraries of
# the system's KnownDLLs list, which Windows always takes from its system
# folder: any other library a program imports is looked for in the program's
# folder first, where a file of that name would be loaded instead
# (platform/system_library_win.h binds the others from the system folder).
# Usage: imports_test.sh OBJDUMP PROGRAM... -- OTHER_EXECUTABLE...
set -euo pipefail
objdump=$1
shift
# The KnownDLLs of every Windows from 7 on (HKLM\SYSTEM\CurrentControlSet\
# Control\Session Manager\KnownDLLs; its 32-bit twin KnownDlls32 holds the
# same names), and ntdll, which the system maps into every process before any
# search.
known='^(advapi32|clbcatq|comdlg32|difxapi|gdi32|imagehlp|imm32|kernel32|msctf|msvcrt|normaliz|nsi|ole32|oleaut32|psapi|rpcrt4|sechost|setupapi|shell32|shlwapi|user32|wldap32|ws2_32|ntdll)\.dll$'
# DLLs that every Windows (7 and later) has in its system folder.
system='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|comdlg32|winspool\.drv|msvcrt|ws2_32|winhttp|bcrypt|crypt32|windowscodecs|msimg32|uxtheme|comctl32|shlwapi|ntdll)(\.dll)?$'
allowed=$known
what="a library of the KnownDLLs list"
status=0
for file in "$@"; do
  if [ "$file" = "--" ]; then
    allowed=$system
    what="a system DLL"
    continue
  fi
  mapfile -t dlls < <("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
  if [ ${#dlls[@]} -eq 0 ]; then
    echo "$file: no import table found" >&2
    status=1
    continue
  fi
  for dll in "${dlls[@]}"; do
    lower=$(printf '%s' "$dll" | tr '[:upper:]' '[:lower:]')
    if ! [[ $lower =~ $allowed ]]; then
      echo "$file imports $dll, which is not $what" >&2
      status=1
    fi
  done
  echo "$(basename "$file"): ${dlls[*]}"
done
exit $status
