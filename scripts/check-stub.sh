#!/usr/bin/env bash
# Checks Windows installer stubs (build/<preset>/qelsfx.exe):
#   - the size stays within the budget of its machine (i686: 128 KiB, x86_64: 157 KiB; with
#     the LZ decoder, the PPM decoder with its fast path, the filter machine, the ciphers,
#     volumes, NTFS data, the script and its actions, the text viewer and the localised texts
#     the i686 stub is 126 KiB and the x86_64 one 156.5 KiB: only the decoders' innermost
#     loops keep the build type's optimisation, the rest of the decoders is at -O2 and
#     everything else at -Oz, on i686 with the 32-bit calling code of CMakeLists.txt; the
#     shipping build (win32) has no reference decoders, and the icon's images are PNG files.
#     A growth beyond the budget is a decision to take, not an accident);
#   - the stub holds no copy of the archive marker, or the installer would take its own
#     bytes for the archive behind it;
#   - nor of the marker of translated texts, or the installer would read its texts there
#     and miss the ones placed behind it;
#   - nothing in the link map is a static constructor: the stub has no language runtime
#     start-up that would run one (the map lies beside the stub, qelsfx.map).
set -euo pipefail
# The machine field of the PE header: 0x14c for i686, 0x8664 for x86_64.
pe_machine() {
  local pe
  pe=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  od -An -tx2 -j$((pe + 4)) -N2 "$1" | tr -d ' '
}
status=0
count=0
for exe in "$@"; do
  [ -f "$exe" ] || continue
  count=$((count + 1))
  size=$(stat -c %s "$exe")
  case "$(pe_machine "$exe")" in
    014c) budget=$((128 * 1024)) ;;
    8664) budget=$((157 * 1024)) ;;
    *) echo "check-stub: $exe is not an i686 or x86_64 executable" >&2; status=1; continue ;;
  esac
  echo "check-stub: $exe is $size bytes (budget $budget)"
  if [ "$size" -gt "$budget" ]; then
    echo "check-stub: $exe is over its size budget" >&2
    status=1
  fi
  if LC_ALL=C grep -qaP 'Qel!\x1a\x07\x00' "$exe"; then
    echo "check-stub: $exe contains the archive marker" >&2
    status=1
  fi
  if LC_ALL=C grep -qaF '***messages**' "$exe"; then
    echo "check-stub: $exe contains the marker of translated texts" >&2
    status=1
  fi
  map="$(dirname "$exe")/qelsfx.map"
  if [ ! -f "$map" ]; then
    echo "check-stub: no link map $map" >&2
    status=1
  elif grep -E '^ \.(ctors|ctor|init_array|CRT\$XC[A-Z]*)(\.[0-9]+)?[[:space:]]+0x[0-9a-f]+[[:space:]]+0x[0-9a-f]+' "$map" >&2; then
    echo "check-stub: $exe links static constructors (above)" >&2
    status=1
  fi
done
echo "check-stub: $count stub(s) checked"
exit $status
