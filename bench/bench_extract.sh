#!/usr/bin/env bash
# Whole-extraction benchmark on this disk, in one run:
#   stored      a 1 GiB archive written with qel a -m0, installed by the Linux installer
#               (silent) and extracted by qel x, beside a plain cp of the same data;
#   compressed  the benchmark corpus (bench/make_corpus.sh) packed with -m3: the decoder's
#               throughput through the whole extraction path, beside cp of the same data.
# Every program runs under /usr/bin/time -v for its peak resident size (the installer's
# target: below 16 MiB). Times are the best of the runs; "synced" adds the sync that
# writes the data out. The first extraction of each kind is compared with the source.
#
#   bench/bench_extract.sh [--size MIB] [--runs N] [--dir DIR] [--preset NAME]
#
# DIR (default build/bench-extract) needs room for three copies of the stored data.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
size_mib=1024
runs=3
dir="$root/build/bench-extract"
preset=native
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size_mib=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    --preset) preset=$2; shift 2 ;;
    *) echo "usage: $0 [--size MIB] [--runs N] [--dir DIR] [--preset NAME]" >&2; exit 2 ;;
  esac
done

build="$root/build/$preset"
qel="$build/qel"
stub="$build/qelsfx"
if [ ! -x "$qel" ] || [ ! -x "$stub" ]; then
  echo "bench_extract: build the $preset preset first (qel and qelsfx)" >&2
  exit 1
fi
if [ ! -x /usr/bin/time ]; then "$root/scripts/setup.sh"; fi

mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp" "$dir/out"' EXIT

# --- inputs -------------------------------------------------------------------------------
# Stored: incompressible bytes (a cipher stream), so that no layer below can shortcut
# them; in files of 128 MiB, the last one shorter.
stored_src="$dir/stored-src"
stored_setup="$dir/stored-setup"
stored_bytes=$((size_mib * 1024 * 1024))
total_size() { find "$1" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}'; }
if [ ! -d "$stored_src" ] || [ "$(total_size "$stored_src")" != "$stored_bytes" ]; then
  echo "writing $size_mib MiB of data"
  rm -rf "$stored_src"
  mkdir -p "$stored_src/data"
  left=$size_mib
  n=0
  while [ "$left" -gt 0 ]; do
    part=$((left < 128 ? left : 128))
    # The cipher ends on the closed pipe once head has its bytes.
    { openssl enc -aes-128-ctr -nosalt -K 000102030405060708090a0b0c0d0e0f -iv "$(printf '%032x' "$n")" \
        </dev/zero 2>/dev/null || true; } | head -c $((part * 1024 * 1024)) >"$stored_src/data/part$n.bin"
    left=$((left - part))
    n=$((n + 1))
  done
  rm -f "$stored_setup"
fi
if [ ! -f "$stored_setup" ] || [ "$stored_setup" -ot "$qel" ] || [ "$stored_setup" -ot "$stub" ]; then
  echo "packing the stored installer"
  (cd "$stored_src" && "$qel" a -m0 "$tmp/stored.qel" data)
  "$qel" sfx "$tmp/stored.qel" "$stored_setup" >/dev/null
  rm -f "$tmp/stored.qel"
fi

corpus="$root/build/corpus"
if [ ! -f "$corpus/pe.bin" ] || [ ! -f "$corpus/text.txt" ] || [ ! -f "$corpus/mixed.tar" ]; then
  "$root/bench/make_corpus.sh" "$corpus"
fi
packed_src="$dir/packed-src"
packed_setup="$dir/packed-setup"
if [ ! -f "$packed_setup" ] || [ "$packed_setup" -ot "$qel" ] || [ "$packed_setup" -ot "$stub" ] ||
   [ "$packed_setup" -ot "$corpus/pe.bin" ]; then
  echo "packing the compressed installer (-m3)"
  rm -rf "$packed_src"
  mkdir -p "$packed_src/data"
  cp "$corpus/pe.bin" "$corpus/text.txt" "$corpus/mixed.tar" "$packed_src/data/"
  (cd "$packed_src" && "$qel" a -m3 "$tmp/packed.qel" data)
  "$qel" sfx "$tmp/packed.qel" "$packed_setup" >/dev/null
  rm -f "$tmp/packed.qel"
fi
packed_bytes=$(total_size "$packed_src")

# --- measuring ----------------------------------------------------------------------------
# measure KEY SOURCE COMMAND...: runs COMMAND in an empty folder $dir/out, records the
# best time, the best time with the sync, and the largest peak resident size under KEY.
# With the key's first run, the result is compared with SOURCE/data.
declare -A best best_synced peak
measure() {
  local key=$1 source=$2
  shift 2
  rm -rf "$dir/out"
  mkdir -p "$dir/out"
  sync
  local start end synced
  start=$(date +%s%N)
  if ! (cd "$dir/out" && /usr/bin/time -v -o "$tmp/time.txt" "$@" </dev/null >/dev/null 2>"$tmp/err.txt"); then
    cat "$tmp/err.txt" >&2
    echo "bench_extract: $key failed: $*" >&2
    exit 1
  fi
  end=$(date +%s%N)
  sync
  synced=$(date +%s%N)
  local rss
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$tmp/time.txt")
  if [ -z "${best[$key]:-}" ]; then
    diff -r -q "$source/data" "$dir/out/data" >/dev/null || { echo "bench_extract: $key extracted other data" >&2; exit 1; }
  fi
  local t=$((end - start)) ts=$((synced - start))
  if [ -z "${best[$key]:-}" ] || [ "$t" -lt "${best[$key]}" ]; then best[$key]=$t; fi
  if [ -z "${best_synced[$key]:-}" ] || [ "$ts" -lt "${best_synced[$key]}" ]; then best_synced[$key]=$ts; fi
  if [ -z "${peak[$key]:-}" ] || [ "$rss" -gt "${peak[$key]}" ]; then peak[$key]=$rss; fi
}

for r in $(seq "$runs"); do
  echo "run $r of $runs"
  measure stored-cp "$stored_src" cp -r "$stored_src/data" .
  measure stored-stub "$stored_src" "$stored_setup" -s
  measure stored-qelx "$stored_src" "$qel" x "$stored_setup"
  measure packed-cp "$packed_src" cp -r "$packed_src/data" .
  measure packed-stub "$packed_src" "$packed_setup" -s
  measure packed-qelx "$packed_src" "$qel" x "$packed_setup"
done

# --- report -------------------------------------------------------------------------------
row() {
  local key=$1 label=$2 bytes=$3
  awk -v label="$label" -v bytes="$bytes" -v t="${best[$key]}" -v ts="${best_synced[$key]}" -v rss="${peak[$key]}" \
    'BEGIN { mib = bytes / 1048576;
             printf "%-34s %9.1f %9.3f %9.0f %11.0f %10.1f\n", label, mib, t / 1e9, mib / (t / 1e9), mib / (ts / 1e9), rss / 1024 }'
}
echo
echo "Extraction on $(df -T "$dir" | awk 'NR == 2 {print $2 " (" $1 ")"}'), $(nproc) cores, best of $runs runs"
printf "%-34s %9s %9s %9s %11s %10s\n" "" "MiB" "s" "MiB/s" "synced MiB/s" "peak MiB"
row stored-cp "cp, stored data" "$stored_bytes"
row stored-stub "Linux installer -s, stored (-m0)" "$stored_bytes"
row stored-qelx "qel x, stored (-m0)" "$stored_bytes"
row packed-cp "cp, corpus" "$packed_bytes"
row packed-stub "Linux installer -s, corpus -m3" "$packed_bytes"
row packed-qelx "qel x, corpus -m3" "$packed_bytes"
echo "packed corpus: $(stat -c %s "$packed_setup") bytes of installer for $packed_bytes bytes"
