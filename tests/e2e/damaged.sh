#!/usr/bin/env bash
# Damaged installers: a flipped byte in a file's packed data (compressed and stored) fails
# that file's CRC, leaves no partial file and ends with exit code 3 while the other files
# install; installers cut at every kind of place end with the codes of the archive reader.
#
#   damaged.sh QEL WORK
source "$(dirname "$0")/lib.sh"
qel=$1 work=$2
fresh_dir "$work"

src="$work/src"
mkdir -p "$src/app"
echo "first file" >"$src/app/a-first.txt"
python3 - "$src/app/b-middle.bin" <<'EOF'
import random, sys
rng = random.Random(7)
words = [bytes(rng.choice(b"abcdefghij") for _ in range(rng.randint(2, 8))) for _ in range(400)]
with open(sys.argv[1], "wb") as f:
    f.write(b" ".join(rng.choice(words) for _ in range(60000)))
EOF
echo "last file" >"$src/app/c-last.txt"
find "$src" -exec touch -d '2020-02-02 20:20:20' {} +

# installer LEVEL: the archive and the installer of the sources at one level.
installer() {
  (cd "$src" && run 0 "$work/a$1.log" "$qel" a -m"$1" "$work/app$1.qel" app)
  run 0 "$work/sfx$1.log" "$qel" sfx "$work/app$1.qel" "$work/setup$1"
}

# install NAME INSTALLER CODE: runs INSTALLER silently in the fresh folder $work/NAME.
install() {
  fresh_dir "$work/$1"
  (cd "$work/$1" && run "$3" "$work/$1.log" "$2" -s </dev/null)
}

# present NAME FILES...: exactly these files of app/ were installed, each intact.
present() {
  local name=$1 f
  shift
  local got want
  got=$(cd "$work/$name" && find . -type f -printf '%P\n' | LC_ALL=C sort | tr '\n' ' ')
  want=$(for f in "$@"; do echo "app/$f"; done | LC_ALL=C sort | tr '\n' ' ')
  [ "$got" = "$want" ] || fail "$name: installed [$got], expected [$want]"
  for f in "$@"; do cmp -s "$src/app/$f" "$work/$name/app/$f" || fail "$name: app/$f differs"; done
}

for level in 3 0; do
  step "flipped byte in the packed data, -m$level"
  installer "$level"
  stub_size=$(($(stat -c %s "$work/setup$level") - $(stat -c %s "$work/app$level.qel")))
  middle=$(block_position "$qel" "$work/app$level.qel" file app/b-middle.bin)
  cp "$work/setup$level" "$work/flipped-setup$level"
  # The middle of the data: the header of b-middle.bin is less than 100 bytes long.
  flip_byte "$work/flipped-setup$level" $((stub_size + middle + 100 + $(block_data_size "$qel" "$work/app$level.qel" app/b-middle.bin) / 2))
  install "flipped$level" "$work/flipped-setup$level" 3
  log_has "$work/flipped$level.log" "CRC failed in app/b-middle.bin"
  present "flipped$level" a-first.txt c-last.txt
done

step "flipped byte found by qel t and qel x"
tail -c "$(stat -c %s "$work/app3.qel")" "$work/flipped-setup3" >"$work/flipped.qel"
run 3 "$work/t.log" "$qel" t "$work/flipped.qel" </dev/null
log_has "$work/t.log" "CRC failed in app/b-middle.bin"
run 3 "$work/x.log" "$qel" x -o "$work/x" "$work/flipped.qel" </dev/null
[ ! -e "$work/x/app/b-middle.bin" ] || fail "qel x left the damaged file behind"

step "cut installers"
archive="$work/app3.qel"
stub_size=$(($(stat -c %s "$work/setup3") - $(stat -c %s "$archive")))
middle=$(block_position "$qel" "$archive" file app/b-middle.bin)
last=$(block_position "$qel" "$archive" file app/c-last.txt)
end=$(block_position "$qel" "$archive" end "")
# what | length of the archive part kept | exit code | message | files installed
cases=(
  "no archive left|0|1|The archive is either in unknown format or damaged|"
  "inside the main header|10|1|The archive header is corrupt|"
  "inside the packed data|$((middle + 1000))|3|CRC failed in app/b-middle.bin|a-first.txt"
  "inside a file header|$((last + 12))|1|Unexpected end of archive|a-first.txt b-middle.bin"
  "inside a base header|$((last + 3))|1|Unexpected end of archive|a-first.txt b-middle.bin"
  "before the end block|$end|0||a-first.txt b-middle.bin c-last.txt"
)
for c in "${cases[@]}"; do
  IFS='|' read -r what keep code message files <<<"$c"
  step "  cut $what"
  head -c $((stub_size + keep)) "$work/setup3" >"$work/cut-setup"
  chmod +x "$work/cut-setup"
  install cut "$work/cut-setup" "$code"
  if [ -n "$message" ]; then log_has "$work/cut.log" "$message"; else log_lacks "$work/cut.log" "error:"; fi
  # shellcheck disable=SC2086
  present cut $files
done

step "a folder carrying data: every reader walks the same blocks"
# The folder entry app\hidden carries, as its packed data, a whole file header with its
# data, which the listing does not show: nothing may extract it.
python3 - "$work/hidden.qel" <<'EOF'
import struct, sys, zlib
def block(kind, flags, body):
    head = struct.pack("<BHH", kind, flags, 7 + len(body)) + body
    return struct.pack("<H", zlib.crc32(head) & 0xFFFF) + head
def item(name, data=b"", flags=0x8000, attr=0x20, packed=None):
    packed = data if packed is None else packed
    body = struct.pack("<IIBIIBBHI", len(packed), len(data), 2, zlib.crc32(data), 0x5865B2E0, 29, 0x30,
                       len(name), attr) + name
    return block(0x74, flags, body) + packed
archive = (b"Qel!\x1a\x07\x00" + block(0x73, 0, b"\0" * 6) + item(b"app\\first.txt", b"first\n") +
           item(b"app\\hidden", flags=0x8000 | 0x00E0, attr=0x10, packed=item(b"app\\unlisted.txt", b"unlisted\n")) +
           item(b"app\\last.txt", b"last\n") + block(0x7B, 0, b""))
open(sys.argv[1], "wb").write(archive)
EOF
"$qel" l "$work/hidden.qel" >"$work/hidden-l.log"
log_lacks "$work/hidden-l.log" "unlisted"
run 0 "$work/hidden-t.log" "$qel" t "$work/hidden.qel" </dev/null
log_lacks "$work/hidden-t.log" "unlisted"
run 0 "$work/hidden-x.log" "$qel" x -o "$work/hidden-x" "$work/hidden.qel" </dev/null
run 0 "$work/hidden-sfx.log" "$qel" sfx "$work/hidden.qel" "$work/hidden-setup"
fresh_dir "$work/hidden-installed"
(cd "$work/hidden-installed" && run 0 "$work/hidden-installed.log" "$work/hidden-setup" -s </dev/null)
for tree in hidden-x hidden-installed; do
  got=$(cd "$work/$tree" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort | tr '\n' ' ')
  [ "$got" = "app app/first.txt app/hidden app/last.txt " ] || fail "$tree: [$got]"
done

rm -rf "$work"
echo "passed"
