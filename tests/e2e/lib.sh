# Helpers of the end-to-end tests, sourced by every test script: failure reports, runs
# with an expected exit code, tree comparison and byte surgery on installers.
set -euo pipefail
export LC_ALL=C.UTF-8
unset QEL_PASSWORD

# CTest counts this exit code as a skipped test (SKIP_RETURN_CODE).
readonly E2E_SKIP=77

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

step() { echo "== $*"; }

# fresh_dir DIR: DIR exists and is empty.
fresh_dir() {
  rm -rf "$1"
  mkdir -p "$1"
}

# run CODE LOG COMMAND...: runs COMMAND with its standard output and error in LOG and
# fails unless it ends with exit code CODE. Standard input is the caller's: redirect it.
run() {
  local want=$1 log=$2
  shift 2
  local got=0
  "$@" >"$log" 2>&1 || got=$?
  if [ "$got" != "$want" ]; then
    echo "--- output of: $*" >&2
    cat "$log" >&2
    fail "exit code $got instead of $want: $*"
  fi
}

# log_has LOG TEXT / log_lacks LOG TEXT: a fixed text in the output, or not.
log_has() {
  grep -qF -- "$2" "$1" || { cat "$1" >&2; fail "no \"$2\" in the output"; }
}
log_lacks() {
  if grep -qF -- "$2" "$1"; then
    cat "$1" >&2
    fail "unexpected \"$2\" in the output"
  fi
}

# "yes" when the owner may write the entry by its mode bits (root may write anything,
# so the bits are what the read-only attribute maps to).
writable() {
  local mode
  mode=$(stat -c %A "$1")
  if [ "${mode:2:1}" = w ]; then echo yes; else echo no; fi
}

# is_one_of WORD LIST...: WORD is one of the words of LIST.
is_one_of() {
  local word=$1 w
  shift
  for w in "$@"; do [ "$w" = "$word" ] && return 0; done
  return 1
}

listing() { (cd "$1" && find . -mindepth 1 -printf '%y %P\n' | LC_ALL=C sort); }

# compare_trees EXPECTED ACTUAL ATTRIBUTES [UNTIMED...]: the same names and kinds, files
# with the same bytes, the same modification times to the second (files and folders,
# except the names UNTIMED), and the read-only bit. ATTRIBUTES "kept": as in EXPECTED
# (archives with Windows attributes); "plain": every entry writable (archives written on
# Linux carry Unix modes, which the Windows installer replaces by plain file and folder
# attributes); "modes": the permission bits of EXPECTED limited by the umask (archives
# written on Linux, extracted on Linux).
compare_trees() {
  local want=$1 got=$2 attributes=$3
  shift 3
  local untimed=("$@")
  local names_want names_got
  names_want=$(listing "$want")
  names_got=$(listing "$got")
  if [ "$names_want" != "$names_got" ]; then
    diff <(echo "$names_want") <(echo "$names_got") >&2 || true
    fail "$got does not hold the names of $want"
  fi
  local line kind name expected
  while IFS= read -r line; do
    kind=${line%% *}
    name=${line#* }
    if [ "$kind" = f ] && ! cmp -s "$want/$name" "$got/$name"; then
      fail "the content of $name differs"
    fi
    if ! is_one_of "$name" "${untimed[@]}" && [ "$(stat -c %Y "$want/$name")" != "$(stat -c %Y "$got/$name")" ]; then
      fail "the modification time of $name is $(stat -c %y "$got/$name"), not $(stat -c %y "$want/$name")"
    fi
    if [ "$attributes" = modes ]; then
      expected=$(printf '%o' $((0$(stat -c %a "$want/$name") & ~0$(umask))))
      if [ "$(stat -c %a "$got/$name")" != "$expected" ]; then
        fail "$name: mode $(stat -c %a "$got/$name"), expected $expected"
      fi
      continue
    fi
    expected=yes
    if [ "$attributes" = kept ]; then expected=$(writable "$want/$name"); fi
    if [ "$(writable "$got/$name")" != "$expected" ]; then
      fail "$name: writable $(writable "$got/$name"), expected $expected"
    fi
  done <<<"$names_want"
}

# flip_byte FILE OFFSET: inverts the bits of one byte.
flip_byte() {
  python3 - "$1" "$2" <<'EOF'
import sys
path, offset = sys.argv[1], int(sys.argv[2])
with open(path, "r+b") as f:
    f.seek(offset)
    b = f.read(1)
    f.seek(offset)
    f.write(bytes([b[0] ^ 0xFF]))
EOF
}

# block_position QEL ARCHIVE TYPE NAME: the position of a block in the archive, from the
# block list of "qel l -v" (NAME empty for blocks without a name).
block_position() {
  local position
  position=$("$1" l -v "$2" | awk -v type="$3" -v name="$4" \
    '$2 == type && (name == "" || $NF == name) { print $1; exit }')
  [ -n "$position" ] || fail "no $3 block $4 in $2"
  echo "$position"
}

# block_data_size QEL ARCHIVE NAME: the packed size of a named file block.
block_data_size() {
  local size
  size=$("$1" l -v "$2" | awk -v name="$3" '$2 == "file" && $NF == name { print $5; exit }')
  [ -n "$size" ] || fail "no file block $3 in $2"
  echo "$size"
}

# make_ico FILE SIZE...: an icon file with one 32-bit image of each size.
make_ico() {
  python3 - "$@" <<'EOF'
import struct, sys
path, sizes = sys.argv[1], [int(s) for s in sys.argv[2:]]
images = []
for s in sizes:
    header = struct.pack("<IiiHHIIiiII", 40, s, 2 * s, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytes([0x30, 0x60, 0xC0, 0xFF]) * (s * s)
    mask = bytes(((s + 31) // 32 * 4) * s)
    images.append(header + pixels + mask)
out = struct.pack("<HHH", 0, 1, len(images))
offset = 6 + 16 * len(images)
for s, image in zip(sizes, images):
    out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(image), offset)
    offset += len(image)
with open(path, "wb") as f:
    f.write(out + b"".join(images))
EOF
}

# Code signing with a throw-away certificate, as a release job signs an installer.
# make_certificate DIR: DIR/key.pem and DIR/cert.pem, a self-signed code-signing pair.
make_certificate() {
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1/key.pem" -out "$1/cert.pem" -days 2 \
    -subj "/CN=Qel test signer" -addext "extendedKeyUsage=codeSigning" >"$1/openssl.log" 2>&1 ||
    { cat "$1/openssl.log" >&2; fail "openssl cannot make a certificate"; }
}
# sign_program DIR IN OUT: OUT is IN with a signature by the certificate of DIR.
sign_program() {
  run 0 "$1/sign-${3##*/}.log" osslsigncode sign -certs "$1/cert.pem" -key "$1/key.pem" -n "Qel test" -in "$2" -out "$3"
}
# verify_signature DIR FILE: the signature of FILE verifies against the certificate of DIR.
verify_signature() {
  run 0 "$1/verify-${2##*/}.log" osslsigncode verify -CAfile "$1/cert.pem" -in "$2"
  log_has "$1/verify-${2##*/}.log" "Signature verification: ok"
}

# pe_checksum_ok FILE: the header checksum of a Windows program is the one the system
# computes: 16-bit words with the carry folded back (an odd last byte as a word of its
# own), the checksum field counted as zero, plus the file's length.
pe_checksum_ok() {
  python3 - "$1" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
field = struct.unpack_from("<I", data, 0x3C)[0] + 4 + 20 + 64
stored = struct.unpack_from("<I", data, field)[0]
data = data[:field] + bytes(4) + data[field + 4:]
if len(data) % 2:
    data += bytes(1)
total = 0
for (word,) in struct.iter_unpack("<H", data):
    total += word
    total = (total & 0xFFFF) + (total >> 16)
total = (total & 0xFFFF) + (total >> 16)
computed = (total + len(open(sys.argv[1], "rb").read())) & 0xFFFFFFFF
sys.exit(0 if stored == computed else 1)
EOF
}
