#!/usr/bin/env bash
# Builds the benchmark corpus in build/corpus/ from files of a fixed list of Debian
# packages, so that machines with the same package versions get the same bytes (files are
# picked through the packages' own file lists, never by globbing shared folders):
#   pe.bin     Windows PE binaries: Wine's x86-64 DLLs, stripped of debug information
#              (what an installer ships), concatenated in a fixed order.
#   text.txt   documentation text: manual pages (decompressed) and copyright files.
#   mixed.tar  an installer-like payload: more DLLs, manual pages, PNG icons and already
#              compressed changelogs, as a tar with fixed names, times and owners.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/build/corpus}"
mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export LC_ALL=C
# strip writes the current time into PE headers unless told otherwise.
export SOURCE_DATE_EPOCH=946684800

wine_dir=""
for d in /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/wine/x86_64-windows; do
  if [ -d "$d" ]; then wine_dir="$d"; break; fi
done
[ -n "$wine_dir" ] || { echo "make_corpus: Wine's DLLs are missing (package wine64)" >&2; exit 1; }
strip_tool=x86_64-w64-mingw32-strip
command -v "$strip_tool" >/dev/null || { echo "make_corpus: $strip_tool is missing (binutils-mingw-w64)" >&2; exit 1; }

# Files of a package matching a pattern, in name order.
package_files() {
  dpkg -L "$1" 2>/dev/null | grep -E "$2" | sort || true
}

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
text_packages="manpages coreutils bash grep findutils tar gzip xz-utils binutils-common
               cmake-data openssl"
: > "$tmp/text.txt"
for p in $text_packages; do
  for f in $(package_files "$p" '^/usr/share/man/man[0-9]/[^/]*\.gz$'); do
    gzip -dc "$f" >> "$tmp/text.txt"
  done
  [ "$(stat -c %s "$tmp/text.txt")" -ge $((text_limit - 512 * 1024)) ] && break
done
head -c $((text_limit - 512 * 1024)) "$tmp/text.txt" > "$tmp/text_cut.txt"
for p in $text_packages wine64 libwine gcc-12 cmake perl python3; do
  f="/usr/share/doc/$p/copyright"
  [ -f "$f" ] && cat "$f" >> "$tmp/text_cut.txt"
done
head -c "$text_limit" "$tmp/text_cut.txt" > "$out/text.txt"

# --- mixed.tar ----------------------------------------------------------------------------
payload="$tmp/payload"
mkdir -p "$payload/bin" "$payload/doc" "$payload/images" "$payload/data"
for f in shlwapi.dll comdlg32.dll advapi32.dll msvcrt.dll riched20.dll; do
  "$strip_tool" -o "$payload/bin/$f" "$wine_dir/$f"
done
for f in $(package_files manpages '^/usr/share/man/man5/[^/]*\.gz$' | head -60); do
  gzip -dc "$f" > "$payload/doc/$(basename "$f" .gz)"
done
for f in $(package_files adwaita-icon-theme '\.png$' | grep -E '/(32x32|48x48)/' | head -300); do
  cp "$f" "$payload/images/$(echo "${f#/usr/share/icons/}" | tr '/' '_')"
done
for p in coreutils bash grep tar gzip xz-utils zstd openssl cmake binutils wine64 libwine qemu-user gdb perl python3 manpages; do
  f="/usr/share/doc/$p/changelog.Debian.gz"
  [ -f "$f" ] && cp "$f" "$payload/data/$p.changelog.gz"
done
tar --sort=name --mtime='2000-01-01 00:00:00' --owner=0 --group=0 --numeric-owner \
    --format=gnu -cf "$out/mixed.tar" -C "$payload" .

ls -l "$out"
