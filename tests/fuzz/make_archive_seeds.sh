#!/usr/bin/env bash
# Writes the seeds of the archive fuzz corpus (fuzz_archive.cpp) into the folder given:
# archives made by `qel a` in every mode it has (stored, LZ levels, solid, PPM, filters,
# comments in both forms, Unicode names, encrypted data and headers with the password
# "fuzz", volumes), and a few hand-made archives with what no writer produces (a folder and
# a volume label carrying data, short data, NTFS sub-blocks with 64-bit sizes and extended
# time, names of the destination itself, devices and streams, oversized declarations).
# Volumes of one archive are joined by the separator that the target splits them at.
#
#   tests/fuzz/make_archive_seeds.sh build/native/qel tests/fuzz/corpus/archive
set -euo pipefail
qel=$(realpath "$1")
out=$(realpath -m "$2")
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8 QEL_PASSWORD=fuzz

# The payload: small, so that the fuzzer's mutations stay cheap.
src="$work/src"
mkdir -p "$src/app/docs" "$src/app/empty"
printf 'Title=Fuzz setup\nPath=fuzz\nSilent=1\nOverwrite=1\nText\n{\nHello <b>there</b>\n}\n' >"$work/script.txt"
printf '\xff\xfeT\0i\0t\0l\0e\0=\0\xe9\0\n\0' >"$work/script16.txt"
for i in 1 2 3; do
  for j in $(seq 1 12); do echo "line $j of file $i: the quick brown fox $((i * j))"; done >"$src/app/docs/file$i.txt"
done
: >"$src/app/docs/empty.txt"
head -c 600 /dev/urandom >"$src/app/noise.bin"
python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)) * 4 + b"\xe8\x00\x10\x00\x00" * 40)' >"$src/app/code.bin"
uni_dir=$(printf 'd\u00e9t\u00e9')
mkdir -p "$work/uni/$uni_dir"
echo unicode >"$work/uni/$uni_dir/$(printf '\u65e5\u672c').txt"
find "$src" "$work/uni" -exec touch -d '2024-03-05 12:34:56' {} +

sep=$(printf '\xff\xfeqel-next-volume\xfe\xff')

# seed DIR NAME OPTIONS... -- PATHS...: qel a with OPTIONS of PATHS (relative to DIR).
seed() {
  local dir=$1 name=$2
  shift 2
  local opts=()
  while [ "$1" != "--" ]; do opts+=("$1"); shift; done
  shift
  rm -f "$work"/a.*
  (cd "$dir" && "$qel" a ${opts[@]+"${opts[@]}"} "$work/a.qel" "$@" >/dev/null)
  if [ -e "$work/a.qel" ]; then
    cp "$work/a.qel" "$out/qel-$name"
  else
    # Volumes: the first, then each next one behind the separator.
    local first=1 v
    : >"$out/qel-$name"
    for v in $(ls "$work"/a.part*.qel | sort -V); do
      [ $first = 1 ] || printf '%s' "$sep" >>"$out/qel-$name"
      cat "$v" >>"$out/qel-$name"
      first=0
    done
  fi
}

seed "$src" m0-tree -m0 -- app
seed "$src" m1-text -m1 -- app/docs
seed "$src" m3-comment -m3 -z "$work/script.txt" -- app
seed "$src" m5-solid -m5 -s -- app/docs
seed "$src" m5-filters -m5 -mf -- app/code.bin
seed "$src" mt-text -mt4:1 -- app/docs
seed "$src" utf16-comment -m2 -z "$work/script16.txt" -- app/docs/file1.txt
seed "$src" password -m3 -p fuzz -- app/docs
seed "$src" password-key29 -m0 -p fuzz --key-version 29 -- app/docs/file2.txt
seed "$src" encrypted-headers -m3 -hp fuzz -z "$work/script.txt" -- app/docs
seed "$src" volumes -m0 -v 1k -- app
seed "$src" volumes-solid -m3 -s -v 1k -- app/docs app/noise.bin
seed "$src" volumes-encrypted-headers -m0 -hp fuzz -v 1k -- app/docs
seed "$work/uni" unicode-names -m0 -- "$uni_dir"
seed "$work/uni" utf8-names -m0 --utf8-names -- "$uni_dir"

# Hand-made archives: block builders with the header CRC rule of the format.
python3 - "$out" <<'EOF'
import struct, sys, zlib

out = sys.argv[1]
MARKER = b"Qel!\x1a\x07\x00"

def block(kind, flags, body):
    head = struct.pack("<BHH", kind, flags, 7 + len(body)) + body
    return struct.pack("<H", zlib.crc32(head) & 0xFFFF) + head

def main(flags=0):
    return block(0x73, flags, b"\0" * 6)

def end():
    return block(0x7B, 0, b"")

def item(name, data=b"", kind=0x74, flags=0x8000, attr=0x20, declared=None, packed=None, method=b"0",
         sub_data=b"", ext=b"", crc_of=None, host=2):
    packed = data if packed is None else packed
    declared = len(data) if declared is None else declared
    crc = zlib.crc32(data if crc_of is None else crc_of)
    body = struct.pack("<IIBIIBBHI", len(packed) & 0xFFFFFFFF, declared & 0xFFFFFFFF, host, crc,
                       0x5865B2E0, 29, method[0], len(name), attr)
    if flags & 0x0100:
        body += struct.pack("<II", len(packed) >> 32, declared >> 32)
    body += name + sub_data + ext
    return block(kind, flags, body) + packed

def utf16(text):
    return text.encode("utf-16-le")

def archive(*blocks):
    return MARKER + main() + b"".join(blocks) + end()

FOLDER = 0x00E0
seeds = {
    "hand-folder-carrying-data": archive(
        item(b"dir", flags=0x8000 | FOLDER, attr=0x10, packed=item(b"hidden.txt", b"not listed")),
        item(b"after.txt", b"after")),
    "hand-label-carrying-data": archive(
        item(b"LABEL", attr=0x08, packed=item(b"hidden.txt", b"not listed")), item(b"after.txt", b"after")),
    "hand-short-data": archive(item(b"short.txt", b"only ten b", declared=100), item(b"after.txt", b"after")),
    "hand-ntfs-sub-blocks": archive(
        item(b"file.txt", b"file data"),
        item(b"ACL", b"\x01\x00\x04\x80" + b"\0" * 16, kind=0x7A, flags=0x8000 | 0x0100),
        item(b"STM", b"stream data", kind=0x7A, flags=0x8000 | 0x1000, sub_data=utf16(":wiki"),
             ext=struct.pack("<H", 0x9000) + b"\x07"),
        item(b"STM", b"second", kind=0x7A, sub_data=utf16(":s:$DATA")),
        item(b"AV", b"sig", kind=0x7A)),
    "hand-comment-large-sizes-and-time": MARKER + main() +
        item(b"CMT", b"Title=x\n", kind=0x7A, flags=0x8000 | 0x0100 | 0x1000,
             ext=struct.pack("<H", 0xB800) + b"\x01\x02\x03" + struct.pack("<I", 0x5865B2E0)) +
        item(b"a.txt", b"a") + end(),
    "hand-names": archive(
        item(b"x\\..", flags=0x8000 | FOLDER, attr=0x11),
        item(b".. \\escape.txt", b"e"), item(b". .", flags=0x8000 | FOLDER, attr=0x11),
        item(b"con.txt", b"c"), item(b"dir\\NUL", b"n"),
        item("s.txt:hidden".encode(), b"s", flags=0x8000 | 0x0200), item(b"after.txt", b"after")),
    "hand-oversized-comment": MARKER + main() +
        item(b"CMT", b"Title=y\n", kind=0x7A, declared=0x80000000) + item(b"a.txt", b"a") + end(),
    "hand-top-bit-sizes": archive(item(b"neg.txt", b"n", flags=0x8000 | 0x0100, declared=0x8000000000000001),
                                  item(b"after.txt", b"after")),
}
for name, data in seeds.items():
    with open(f"{out}/{name}", "wb") as f:
        f.write(data)
EOF
ls "$out" | wc -l
