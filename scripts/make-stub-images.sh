#!/usr/bin/env bash
# Draws the installer's window icon (icon 100) and its side picture (bitmap 101) and writes
# them to src/resources/. The results are checked in: the stub carries these exact bytes.
# The picture fills the 61 x 186 dialog-unit frame of the start dialog at the dialog font's
# usual base units (92 x 302 pixels); it is a run-length coded bitmap of under 256
# colours to stay small.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
im=/usr/bin/convert
out=src/resources
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A parcel drawn as an isometric box: top, left and right faces, a band of tape, and an
# arrow pointing into it. Coordinates are for a 64 x 64 canvas; scaled for each use.
box() {
  cat <<'DRAW'
fill #f2b84b polygon 32,14 56,26 32,38 8,26
fill #d9962b polygon 8,26 32,38 32,60 8,48
fill #b8791c polygon 56,26 32,38 32,60 56,48
fill #fbe3a8 polygon 20,20 44,32 44,37 20,25
fill #e8c574 polygon 44,32 44,54 40,56 40,34
DRAW
}
arrow() {
  cat <<'DRAW'
fill #ffffff polygon 28,0 36,0 36,10 42,10 32,20 22,10 28,10
DRAW
}

# Side picture: a night-blue gradient, soft light circles, the parcel with its arrow.
$im -size 92x302 gradient:'#2f6fb5'-'#0e2a52' \
  \( -size 92x302 xc:none -fill '#ffffff14' -draw 'circle 80,40 80,110' \
     -fill '#ffffff0c' -draw 'circle 10,250 10,310' \) -composite \
  \( -size 64x64 xc:none -draw "$(box)" -draw "$(arrow)" -resize 72x72 \) \
  -geometry +10+120 -composite \
  -fill '#ffffff26' -draw 'rectangle 0,298 92,302' \
  -alpha off +dither -colors 96 -type Palette "BMP3:$out/qelsfx.bmp"
# The writer keeps a palette of 256 entries; the picture uses the first few. The palette
# is cut to those (the colour count in the header says how many), which leaves the pixels
# and their colours as they are and the stub smaller.
python3 - "$out/qelsfx.bmp" <<'TRIM'
import struct, sys
path = sys.argv[1]
d = bytearray(open(path, "rb").read())
offset = struct.unpack_from("<I", d, 10)[0]
bits, compression = struct.unpack_from("<HI", d, 28)
assert bits == 8 and compression == 1, "an RLE8 bitmap"
rle = d[offset:]
used = 0  # highest colour index + 1
i = 0
while i < len(rle):
    count, value = rle[i], rle[i + 1]
    i += 2
    if count:
        used = max(used, value + 1)
    elif value == 1:
        break
    elif value == 2:
        i += 2
    elif value > 2:
        used = max([used] + [x + 1 for x in rle[i:i + value]])
        i += value + (value & 1)
out = d[:54] + d[54:54 + 4 * used] + rle
struct.pack_into("<I", out, 2, len(out))
struct.pack_into("<I", out, 10, 54 + 4 * used)
struct.pack_into("<II", out, 46, used, used)
open(path, "wb").write(out)
TRIM

# Window icon: the parcel on a rounded blue tile, at 32 and 16 pixels. The images go into
# the icon file as PNG files (which Windows reads in icons since Vista, the oldest system
# the installer runs on) rather than as bitmaps: a third of the size. Each is written
# without metadata, with the row filter that packs it best.
for size in 32 16; do
  $im -size 64x64 xc:none -fill '#2f6fb5' -draw 'roundrectangle 2,2 61,61 12,12' \
    -draw "$(box)" -draw "$(arrow)" -resize ${size}x${size} "$tmp/icon$size.png"
  for filter in 0 1 2 3 4 5; do
    $im "$tmp/icon$size.png" -strip -define png:compression-level=9 \
      -define png:compression-filter=$filter "PNG32:$tmp/icon$size-$filter.png"
  done
  ls -S "$tmp/icon$size"-?.png | tail -n 1 | xargs -I{} cp {} "$tmp/packed$size.png"
done
# An icon file: its header, one directory entry per image (size, colour planes, bits per
# pixel, bytes, offset), then the images.
python3 - "$out/qelsfx.ico" "$tmp/packed32.png" "$tmp/packed16.png" <<'ICON'
import struct, sys
images = [open(path, "rb").read() for path in sys.argv[2:]]
out = struct.pack("<HHH", 0, 1, len(images))
offset = len(out) + 16 * len(images)
for png in images:
    width, height = struct.unpack_from(">II", png, 16)
    out += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(png), offset)
    offset += len(png)
open(sys.argv[1], "wb").write(out + b"".join(images))
ICON
ls -l "$out/qelsfx.bmp" "$out/qelsfx.ico"
