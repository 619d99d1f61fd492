#!/usr/bin/env bash
# Builds every preset and runs every test: natively, with the sanitizers, as 32-bit Linux
# under qemu-i386 and as Windows x64 under wine64; the i686 Windows build is built and its
# imports are checked.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/setup.sh
scripts/build.sh native native-asan native32 win64 win32

failed=()
run_ctest() {
  echo "== test $1"
  if ! ctest --preset "$1"; then failed+=("$1"); fi
}
run_ctest native
run_ctest native-asan
run_ctest native32

# One wineserver for the whole Windows run: starting Wine costs seconds.
export WINEPREFIX="$PWD/build/wineprefix" WINESERVER=/usr/lib/wine/wineserver64
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wineserver64 -p 2>/dev/null || true
# Start Wine's own services now, detached from CTest's output pipes: a service started by
# the first test program would otherwise inherit them and keep CTest waiting.
scripts/wine-run wineboot </dev/null >/dev/null 2>&1 || true
run_ctest win64
/usr/lib/wine/wineserver64 -k 2>/dev/null || true

echo "== imports of the Windows executables"
if ! scripts/check-imports.sh build/win32/*.exe build/win64/*.exe; then failed+=("imports"); fi

echo "== size, marker and constructors of the Windows stubs"
if ! scripts/check-stub.sh build/win32/qelsfx.exe build/win64/qelsfx.exe; then failed+=("stub"); fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "all tests passed"
