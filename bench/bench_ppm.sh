#!/usr/bin/env bash
# PPM blocks beside the reference PPM coder of the 7zip package (7zz, PPMd), in one run:
# each corpus part is packed by `qel a -mtORDER:MB` and by `7zz a -m0=PPMd:o=ORDER:mem=MBm`
# (one thread), and decoded by `qel t` and `7zz t` in turns, RUNS times each. Every figure
# is the best run by processor time (user + system) of the process, which a machine shared
# with other work disturbs far less than the wall clock; MB/s are of unpacked bytes
# (1 MB = 10^6 bytes), ratios are qel / 7zz. --base adds an older qel build to the same
# turns (packing and decoding), for a before-and-after in one run.
#
#   bench/bench_ppm.sh [--corpus DIR] [--runs N] [--order O] [--mem MB] [--preset NAME]
#                      [--base QEL]
#
# DIR defaults to build/corpus (bench/make_corpus.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
corpus=""
runs=5
order=8
mem=64
preset=native
base=""
while [ $# -gt 0 ]; do
  case "$1" in
    --corpus) corpus=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --order) order=$2; shift 2 ;;
    --mem) mem=$2; shift 2 ;;
    --preset) preset=$2; shift 2 ;;
    --base) base=$2; shift 2 ;;
    *) echo "usage: $0 [--corpus DIR] [--runs N] [--order O] [--mem MB] [--preset NAME] [--base QEL]" >&2; exit 2 ;;
  esac
done
[ -n "$corpus" ] || corpus="$root/build/corpus"
qel="$root/build/$preset/qel"
[ -x "$qel" ] || { echo "bench_ppm: build the $preset preset first" >&2; exit 1; }
[ -d "$corpus" ] || { echo "bench_ppm: no corpus in $corpus (bench/make_corpus.sh)" >&2; exit 1; }
if ! command -v 7zz >/dev/null || [ ! -x /usr/bin/time ]; then "$root/scripts/setup.sh"; fi

work="$(mktemp -d "${TMPDIR:-/tmp}/bench_ppm.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Processor seconds (user + system) of one run of the command; its output is discarded.
cpu_time() {
  /usr/bin/time -o "$work/time" -f "%U %S" "$@" >/dev/null 2>&1 || { echo "bench_ppm: failed: $*" >&2; exit 1; }
  awk '{printf "%.3f", $1 + $2}' "$work/time"
}
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }
mbs() { awk -v n="$1" -v t="$2" 'BEGIN { printf "%.2f", n / t / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "PPM order $order, $mem MiB; best of $runs by processor time; qel $(basename "$(dirname "$qel")")${base:+, base $base}"
printf "%-10s %11s | %-7s %10s %9s %9s | %9s %9s\n" part bytes coder packed "pack MB/s" "dec MB/s" \
  "pack/7zz" "dec/7zz"
for path in "$corpus"/pe.bin "$corpus"/text.txt "$corpus"/mixed.tar; do
  [ -f "$path" ] || continue
  part="$(basename "$path")"
  size=$(stat -c %s "$path")
  declare -A pack=() dec=() packed=()
  coders=(qel 7zz)
  [ -n "$base" ] && coders=(base qel 7zz)
  for coder in "${coders[@]}"; do
    case $coder in
      qel) pack[$coder]=$(cpu_time "$qel" a -mt$order:$mem "$work/$part.qel" "$path"); packed[$coder]=$(stat -c %s "$work/$part.qel") ;;
      base) pack[$coder]=$(cpu_time "$base" a -mt$order:$mem "$work/$part.base.qel" "$path"); packed[$coder]=$(stat -c %s "$work/$part.base.qel") ;;
      7zz) pack[$coder]=$(cpu_time 7zz a -mmt=1 -m0=PPMd:o=$order:mem=${mem}m "$work/$part.7z" "$path"); packed[$coder]=$(stat -c %s "$work/$part.7z") ;;
    esac
  done
  for ((i = 0; i < runs; i++)); do
    for coder in "${coders[@]}"; do
      case $coder in
        qel) t=$(cpu_time "$qel" t "$work/$part.qel") ;;
        base) t=$(cpu_time "$base" t "$work/$part.base.qel") ;;
        7zz) t=$(cpu_time 7zz t -mmt=1 "$work/$part.7z") ;;
      esac
      dec[$coder]=$(min "$t" "${dec[$coder]:-}")
    done
  done
  for coder in "${coders[@]}"; do
    printf "%-10s %11s | %-7s %10s %9s %9s | %9s %9s\n" "$part" "$size" "$coder" "${packed[$coder]}" \
      "$(mbs "$size" "${pack[$coder]}")" "$(mbs "$size" "${dec[$coder]}")" \
      "$(ratio "${pack[7zz]}" "${pack[$coder]}")" "$(ratio "${dec[7zz]}" "${dec[$coder]}")"
  done
  rm -f "$work"/*.qel "$work"/*.7z
done
echo "pack/7zz and dec/7zz: speed relative to 7zz (above 1: faster than 7zz)"
