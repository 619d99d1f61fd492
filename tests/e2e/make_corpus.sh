#!/usr/bin/env bash
# Writes the input tree of the end-to-end tests to OUT/tree: random and highly repetitive
# data, text, a Windows PE program when Wine's are installed, a file larger than the
# decoder's 4 MiB window (with matches across the window's wrap and one 3.8 MiB back),
# an empty file, nested and empty folders, names outside ASCII, a read-only file, and
# modification times from 1981 to 2040 with odd seconds and fractions. The same bytes on
# every run.
#
#   make_corpus.sh OUT
set -euo pipefail
out=$1
rm -rf "$out"
tree="$out/tree"
mkdir -p "$tree"

python3 - "$tree" <<'EOF'
import os, random, sys
tree = sys.argv[1]
rng = random.Random(2024)

def write(name, data):
    path = os.path.join(tree, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)

write("random.bin", rng.randbytes(96 * 1024))
write("repetitive.txt", b"the same line over and over again\n" * 8000)

# Text: words of a small vocabulary in lines of varying length.
words = [bytes(rng.choice(b"etaoinshrdlucmfwypvbgkqjxz") for _ in range(rng.randint(1, 9)))
         for _ in range(3000)]
lines = []
for _ in range(9000):
    line = b" ".join(rng.choice(words) for _ in range(rng.randint(3, 14)))
    lines.append(line[:1].upper() + line[1:] + b".\n")
write("text/words.txt", b"".join(lines))

# Larger than the window: 1 MiB of random bytes, a 192 KiB block repeated with a changed
# byte every 16 KiB, the random MiB again (3.8 MiB back, inside the window), and more
# repeats up to 9 MiB.
head = rng.randbytes(1 << 20)
block = rng.randbytes(192 << 10)
big = bytearray(head)
def fill(limit):
    while len(big) < limit:
        b = bytearray(block)
        for p in range(rng.randrange(1000), len(b), 16384):
            b[p] = rng.randrange(256)
        big.extend(b[:limit - len(big)])
fill((4 << 20) - (200 << 10))
big.extend(head)
fill(9 << 20)
write("big.bin", bytes(big))

write("empty.dat", b"")
write("nested/a/b/c/deep.txt", b"at the bottom\n")
write("nested/a/side.txt", b"beside\n" * 10)
write("\u00dcn\u00efc\u00f8d\u00e9 \u540d\u524d/\u03a9 \u00df \u20ac.txt", "\u00fcber caf\u00e9 \u540d\n".encode() * 50)
write("read-only.txt", b"do not change me\n")
write("odd second.txt", b"odd\n")
write("old.txt", b"from long ago\n")
write("future.txt", b"from the future\n")
os.makedirs(os.path.join(tree, "empty"))
os.makedirs(os.path.join(tree, "nested/a/empty folder"))
EOF

pe=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/notepad.exe
if [ -f "$pe" ]; then
  mkdir -p "$tree/bin"
  cp "$pe" "$tree/bin/notepad.exe"
fi

# Times: every entry gets one, folders last (writing into a folder changes its time).
find "$tree" -type f -exec touch -d '2019-07-08 09:10:12' {} +
touch -d '2010-06-15 12:00:01.5' "$tree/odd second.txt"
touch -d '1981-02-03 04:05:06' "$tree/old.txt"
touch -d '2040-02-29 23:59:58.25' "$tree/future.txt"
touch -d '2021-11-12 13:14:15.678' "$tree/big.bin"
chmod a-w "$tree/read-only.txt"
find "$tree" -depth -type d -exec touch -d '2015-05-05 05:05:05' {} +
touch -d '2001-01-01 01:01:01' "$tree/empty"
