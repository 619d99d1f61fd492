#!/usr/bin/env bash
# Builds the benchmark corpus in build/corpus/ from files that Debian packages install on
# this machine, the same bytes on every machine with the same package versions:
#   pe.bin     Windows PE binaries: Wine's x86-64 DLLs, stripped of debug information
#              (what an installer ships), concatenated in a fixed order.
#   text.txt   documentation text: the first manual pages of section 1 (decompressed) and
#              plain-text files from /usr/share/doc, in name order.
#   mixed.tar  an installer-like payload: more DLLs, documentation, images and a few
#              already compressed files, as a tar with fixed names, times and owners.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/build/corpus}"
mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

wine_dir=""
for d in /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/wine/x86_64-windows; do
  if [ -d "$d" ]; then wine_dir="$d"; break; fi
done
[ -n "$wine_dir" ] || { echo "make_corpus: Wine's DLLs are missing (package wine64)" >&2; exit 1; }
strip_tool=x86_64-w64-mingw32-strip
command -v "$strip_tool" >/dev/null || { echo "make_corpus: $strip_tool is missing (binutils-mingw-w64)" >&2; exit 1; }

# --- pe.bin -------------------------------------------------------------------------------
pe_list="kernelbase.dll user32.dll comctl32.dll msi.dll ole32.dll oleaut32.dll gdi32.dll
         wininet.dll crypt32.dll setupapi.dll"
: > "$tmp/pe.bin"
for f in $pe_list; do
  "$strip_tool" -o "$tmp/$f" "$wine_dir/$f"
  cat "$tmp/$f" >> "$tmp/pe.bin"
done
mv "$tmp/pe.bin" "$out/pe.bin"

# --- text.txt -----------------------------------------------------------------------------
text_limit=$((8 * 1024 * 1024))
: > "$tmp/text.txt"
for f in $(LC_ALL=C ls /usr/share/man/man1/*.1.gz | head -400); do
  gzip -dc "$f" >> "$tmp/text.txt"
  [ "$(stat -c %s "$tmp/text.txt")" -ge $((text_limit / 2)) ] && break
done
for f in $(LC_ALL=C find /usr/share/doc -type f \( -name 'README*' -o -name 'copyright' -o -name '*.txt' \) ! -name '*.gz' | LC_ALL=C sort); do
  cat "$f" >> "$tmp/text.txt"
  [ "$(stat -c %s "$tmp/text.txt")" -ge "$text_limit" ] && break
done
head -c "$text_limit" "$tmp/text.txt" > "$out/text.txt"

# --- mixed.tar ----------------------------------------------------------------------------
payload="$tmp/payload"
mkdir -p "$payload/bin" "$payload/doc" "$payload/images" "$payload/data"
for f in shlwapi.dll comdlg32.dll advapi32.dll msvcrt.dll riched20.dll; do
  "$strip_tool" -o "$payload/bin/$f" "$wine_dir/$f"
done
for f in $(LC_ALL=C ls /usr/share/man/man5/*.5.gz | head -60); do
  gzip -dc "$f" > "$payload/doc/$(basename "$f" .gz)"
done
for f in $(LC_ALL=C find /usr/share/icons/Adwaita /usr/share/icons/hicolor -type f -name '*.png' 2>/dev/null | LC_ALL=C sort | head -300); do
  cp "$f" "$payload/images/$(echo "$f" | tr '/' '_')"
done
for f in $(LC_ALL=C ls /usr/share/doc/*/changelog.Debian.gz | head -80); do
  cp "$f" "$payload/data/$(echo "$f" | cut -d/ -f5).changelog.gz"
done
tar --sort=name --mtime='2000-01-01 00:00:00' --owner=0 --group=0 --numeric-owner \
    --format=gnu -cf "$out/mixed.tar" -C "$payload" .

ls -l "$out"
