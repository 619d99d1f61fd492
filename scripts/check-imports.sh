#!/usr/bin/env bash
# Fails when a Windows executable imports anything but system DLLs (no libstdc++, libgcc
# or winpthread runtime DLLs: the runtime is linked in). Delay-loaded imports count too:
# the loader looks for them by name only when they are first called.
set -euo pipefail
allowed='^(kernel32|user32|gdi32|shell32|ole32|oleaut32|comctl32|comdlg32|advapi32|shlwapi|msvcrt|ntdll|ws2_32|bcrypt|version|uxtheme|api-ms-win-[a-z0-9-]+)\.dll$'

# delay_imports EXE: the DLL names of the delay-import descriptors, one a line. Linkers
# that fill in the delay-import directory (data directory 13) point at them; GNU ld leaves
# it empty, so the sections are searched for descriptors too: 32 bytes with the
# attributes 1 (addresses relative to the image), a DLL name, and a module handle, an
# address table and a name table inside the image.
delay_imports() {
  python3 - "$1" <<'PYTHON'
import re, struct, sys
data = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", data, 0x3C)[0]
sections = struct.unpack_from("<H", data, pe + 6)[0]
optional_size = struct.unpack_from("<H", data, pe + 20)[0]
optional = pe + 24
pe32_plus = struct.unpack_from("<H", data, optional)[0] == 0x20B
image_size = struct.unpack_from("<I", data, optional + 56)[0]
table = optional + optional_size
ranges = []  # (address, bytes in the file, file offset) per section
for i in range(sections):
    virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from("<IIII", data, table + 40 * i + 8)
    ranges.append((virtual_address, min(max(virtual_size, raw_size), raw_size), raw_offset))

def offset(address):
    for virtual_address, size, raw_offset in ranges:
        if virtual_address <= address < virtual_address + size:
            return raw_offset + address - virtual_address
    return None

dll_name = re.compile(rb"[A-Za-z0-9_.-]+\.(dll|drv|ocx|cpl)\Z", re.IGNORECASE)

def descriptor_name(at):
    attributes, name, module, iat, names_table = struct.unpack_from("<IIIII", data, at)
    if attributes != 1 or not all(0 < a < image_size for a in (name, module, iat, names_table)):
        return None
    name_at = offset(name)
    if name_at is None or b"\0" not in data[name_at:name_at + 260]:
        return None
    text = data[name_at:data.index(b"\0", name_at)]
    return text.decode("ascii") if dll_name.match(text) else None

names = set()
if struct.unpack_from("<I", data, optional + (108 if pe32_plus else 92))[0] > 13:
    rva = struct.unpack_from("<I", data, optional + (112 if pe32_plus else 96) + 13 * 8)[0]
    at = offset(rva) if rva else None
    while at is not None and struct.unpack_from("<I", data, at + 4)[0] != 0:
        name = descriptor_name(at)
        if name:
            names.add(name)
        at += 32
# Each DLL name in the file, and where its address follows the attributes 1.
for match in re.finditer(rb"[A-Za-z0-9_.-]+\.(?:dll|drv|ocx|cpl)\0", data, re.IGNORECASE):
    for virtual_address, size, raw_offset in ranges:
        if raw_offset <= match.start() < raw_offset + size:
            needle = struct.pack("<II", 1, match.start() - raw_offset + virtual_address)
            at = data.find(needle)
            while at >= 0:
                name = descriptor_name(at) if at % 4 == 0 and at + 32 <= len(data) else None
                if name:
                    names.add(name)
                at = data.find(needle, at + 1)
for name in sorted(names):
    print(name)
PYTHON
}

status=0
count=0
for exe in "$@"; do
  [ -f "$exe" ] || continue
  count=$((count + 1))
  while read -r kind dll; do
    lower=$(printf '%s' "$dll" | tr 'A-Z' 'a-z')
    if ! [[ $lower =~ $allowed ]]; then
      echo "check-imports: $exe $kind $dll, which is not a system DLL" >&2
      status=1
    fi
  done < <(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: /imports /p'
           delay_imports "$exe" | sed 's/^/delay-loads /')
done
echo "check-imports: $count executable(s) checked"
exit $status
