#!/usr/bin/env bash
# Fails when a Windows executable imports anything but system DLLs (no libstdc++, libgcc
# or winpthread runtime DLLs: the runtime is linked in).
set -euo pipefail
allowed='^(kernel32|user32|gdi32|shell32|ole32|oleaut32|comctl32|comdlg32|advapi32|shlwapi|msvcrt|ntdll|ws2_32|bcrypt|version|uxtheme|api-ms-win-[a-z0-9-]+)\.dll$'
status=0
count=0
for exe in "$@"; do
  [ -f "$exe" ] || continue
  count=$((count + 1))
  while read -r dll; do
    lower=$(printf '%s' "$dll" | tr 'A-Z' 'a-z')
    if ! [[ $lower =~ $allowed ]]; then
      echo "check-imports: $exe imports $dll, which is not a system DLL" >&2
      status=1
    fi
  done < <(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
done
echo "check-imports: $count executable(s) checked"
exit $status
