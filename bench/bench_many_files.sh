#!/usr/bin/env bash
# Extraction of a tree of many small files, beside tar with zstd on the same tree:
# the per-file cost of extraction (creating files and folders, times, modes), which the
# throughput benchmarks do not see.
#
#   bench/bench_many_files.sh [--source DIR] [--runs N] [--dir DIR] [--preset NAME] [--strace]
#
# The tree is a copy of SOURCE (default /usr/share/doc: some thousands of small text files
# in deep folders) with its links followed and broken links left out. It is packed once
# with `qel a -m3 -s` and once with `tar --zstd -cf`; then both are extracted RUNS times
# (default 5), alternating, each into a fresh folder. Times are the best and the median of
# the runs (the machine may be busy); the ratio is qel's time over tar's. The first
# extraction is compared with the tree. --strace also counts the system calls of one run
# of each, per file created.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source_dir=/usr/share/doc
runs=5
dir="$root/build/bench-many-files"
preset=native
count_calls=0
while [ $# -gt 0 ]; do
  case "$1" in
    --source) source_dir=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    --preset) preset=$2; shift 2 ;;
    --strace) count_calls=1; shift ;;
    *) echo "usage: $0 [--source DIR] [--runs N] [--dir DIR] [--preset NAME] [--strace]" >&2; exit 2 ;;
  esac
done

qel="$root/build/$preset/qel"
if [ ! -x "$qel" ]; then
  echo "bench_many_files: build the $preset preset first (qel)" >&2
  exit 1
fi
command -v zstd > /dev/null || { echo "bench_many_files: zstd is needed for tar --zstd" >&2; exit 1; }

mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
tree="$dir/tree"
if [ ! -d "$tree" ]; then
  echo "== copying $source_dir"
  cp -rL "$source_dir" "$tree" 2> /dev/null || true
  find "$tree" -type l -delete
fi
files=$(find "$tree" -type f | wc -l)
folders=$(find "$tree" -type d | wc -l)
echo "tree: $files files in $folders folders, $(du -sh "$tree" | cut -f1)"

cd "$dir"
if [ ! -f tree.qel ]; then
  echo "== packing (qel a -m3 -s)"
  rm -f tree.qel
  "$qel" a -m3 -s tree.qel tree > /dev/null
fi
if [ ! -f tree.tar.zst ]; then
  echo "== packing (tar --zstd)"
  tar --zstd -cf tree.tar.zst tree
fi
echo "archives: qel $(stat -c %s tree.qel) bytes, tar.zst $(stat -c %s tree.tar.zst) bytes"

# Seconds of one run of "$@", with the output folder made fresh first.
time_run() {
  local out=$1
  shift
  rm -rf "$out"
  mkdir -p "$out"
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

qel_times=()
tar_times=()
for ((i = 0; i < runs; i++)); do
  qel_times+=("$(time_run out-qel "$qel" x -o out-qel tree.qel)")
  tar_times+=("$(time_run out-tar tar --zstd -xf tree.tar.zst -C out-tar)")
  if [ "$i" = 0 ]; then
    diff -r "$tree" out-qel/tree > /dev/null || { echo "bench_many_files: qel x gave a different tree" >&2; exit 1; }
  fi
done

stats() {
  printf '%s\n' "$@" | sort -n | awk '{ t[NR] = $1 } END { printf "%.3f %.3f", t[1], t[int((NR + 1) / 2)] }'
}
read -r qel_best qel_median <<< "$(stats "${qel_times[@]}")"
read -r tar_best tar_median <<< "$(stats "${tar_times[@]}")"
printf '%-12s %10s %10s\n' "" "best s" "median s"
printf '%-12s %10s %10s\n' "qel x" "$qel_best" "$qel_median"
printf '%-12s %10s %10s\n' "tar --zstd" "$tar_best" "$tar_median"
printf 'ratio qel/tar: best %.2f, median %.2f\n' "$(echo "$qel_best / $tar_best" | bc -l)" \
  "$(echo "$qel_median / $tar_median" | bc -l)"

if [ "$count_calls" = 1 ]; then
  command -v strace > /dev/null || { echo "bench_many_files: strace is not installed" >&2; exit 1; }
  # The total of the summary's last line, over every file and folder created.
  calls() {
    strace -f -c -o calls.txt "$@" > /dev/null 2>&1
    awk '$NF == "total" { print $4 }' calls.txt
  }
  rm -rf out-qel out-tar
  mkdir -p out-qel out-tar
  entries=$((files + folders))
  qel_calls=$(calls "$qel" x -o out-qel tree.qel)
  tar_calls=$(calls tar --zstd -xf tree.tar.zst -C out-tar)
  printf 'system calls: qel x %d (%.1f per entry), tar %d with zstd (%.1f per entry)\n' \
    "$qel_calls" "$(echo "$qel_calls / $entries" | bc -l)" "$tar_calls" "$(echo "$tar_calls / $entries" | bc -l)"
fi
rm -rf out-qel out-tar
