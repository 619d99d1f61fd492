#!/usr/bin/env bash
# Extraction of a tree of many small files, beside tar with zstd on the same tree:
# the per-file cost of extraction (creating files and folders, times, modes), which the
# throughput benchmarks do not see.
#
#   bench/bench_many_files.sh [--source DIR] [--runs N] [--dir DIR] [--preset NAME] [--strace]
#                             [--baseline QEL]
#
# The tree is a copy of SOURCE (default /usr/share/doc: some thousands of small text files
# in deep folders) with its links followed and broken links left out. It is packed once
# with `qel a -m3 -s` and once with `tar --zstd -cf`; then both are extracted RUNS times
# (default 5), alternating, each into a fresh folder. Times are the best and the median of
# the runs (the machine may be busy), as wall-clock time and as processor time (user +
# system, children included: tar's zstd); the ratio is qel's time over tar's. The first
# extraction is compared with the tree. --strace also counts the system calls of one run
# of each, per file created. --baseline adds another qel program (an earlier build) to
# the same runs, on the same archive, for a before/after in one go. DIR decides the file
# system written to (a tmpfs such as /dev/shm, or a disk).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source_dir=/usr/share/doc
runs=5
dir="$root/build/bench-many-files"
preset=native
count_calls=0
baseline=
while [ $# -gt 0 ]; do
  case "$1" in
    --source) source_dir=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    --preset) preset=$2; shift 2 ;;
    --strace) count_calls=1; shift ;;
    --baseline) baseline=$(realpath "$2"); shift 2 ;;
    *) echo "usage: $0 [--source DIR] [--runs N] [--dir DIR] [--preset NAME] [--strace] [--baseline QEL]" >&2; exit 2 ;;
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

# "WALL CPU" seconds of one run of "$@" (CPU: user + system of the command and its
# children), with the output folder made fresh first.
time_run() {
  local out=$1
  shift
  rm -rf "$out"
  mkdir -p "$out"
  local TIMEFORMAT='%R %U %S'
  { time "$@" > /dev/null 2>&1; } 2>&1 | awk '{ printf "%.4f %.4f", $1, $2 + $3 }'
}

qel_times=()
qel_cpu=()
tar_times=()
tar_cpu=()
base_times=()
base_cpu=()
for ((i = 0; i < runs; i++)); do
  read -r wall cpu <<< "$(time_run out-qel "$qel" x -o out-qel tree.qel)"
  qel_times+=("$wall"); qel_cpu+=("$cpu")
  read -r wall cpu <<< "$(time_run out-tar tar --zstd -xf tree.tar.zst -C out-tar)"
  tar_times+=("$wall"); tar_cpu+=("$cpu")
  if [ -n "$baseline" ]; then
    read -r wall cpu <<< "$(time_run out-base "$baseline" x -o out-base tree.qel)"
    base_times+=("$wall"); base_cpu+=("$cpu")
  fi
  if [ "$i" = 0 ]; then
    diff -r "$tree" out-qel/tree > /dev/null || { echo "bench_many_files: qel x gave a different tree" >&2; exit 1; }
  fi
done

stats() {
  printf '%s\n' "$@" | sort -n | awk '{ t[NR] = $1 } END { printf "%.4f %.4f", t[1], t[int((NR + 1) / 2)] }'
}
row() {
  local label=$1 best median cpu_best cpu_median
  shift
  read -r best median <<< "$(stats $1)"
  read -r cpu_best cpu_median <<< "$(stats $2)"
  printf '%-14s %10s %10s %10s %10s\n' "$label" "$best" "$median" "$cpu_best" "$cpu_median"
}
printf '%-14s %10s %10s %10s %10s\n' "" "best s" "median s" "cpu best" "cpu median"
row "qel x" "${qel_times[*]}" "${qel_cpu[*]}"
[ -n "$baseline" ] && row "baseline x" "${base_times[*]}" "${base_cpu[*]}"
row "tar --zstd" "${tar_times[*]}" "${tar_cpu[*]}"
read -r qel_best qel_median <<< "$(stats "${qel_times[@]}")"
read -r tar_best tar_median <<< "$(stats "${tar_times[@]}")"
printf 'ratio qel/tar: best %.2f, median %.2f\n' "$(echo "$qel_best / $tar_best" | bc -l)" \
  "$(echo "$qel_median / $tar_median" | bc -l)"
if [ -n "$baseline" ]; then
  read -r base_best base_median <<< "$(stats "${base_times[@]}")"
  printf 'ratio baseline/tar: best %.2f, median %.2f\n' "$(echo "$base_best / $tar_best" | bc -l)" \
    "$(echo "$base_median / $tar_median" | bc -l)"
fi

if [ "$count_calls" = 1 ]; then
  command -v strace > /dev/null || { echo "bench_many_files: strace is not installed" >&2; exit 1; }
  # The total of the summary's last line, over every file and folder created.
  calls() {
    strace -f -c -o calls.txt "$@" > /dev/null 2>&1
    awk '$NF == "total" { print $4 }' calls.txt
  }
  rm -rf out-qel out-tar out-base
  mkdir -p out-qel out-tar
  entries=$((files + folders))
  qel_calls=$(calls "$qel" x -o out-qel tree.qel)
  tar_calls=$(calls tar --zstd -xf tree.tar.zst -C out-tar)
  printf 'system calls: qel x %d (%.1f per entry), tar %d with zstd (%.1f per entry)\n' \
    "$qel_calls" "$(echo "$qel_calls / $entries" | bc -l)" "$tar_calls" "$(echo "$tar_calls / $entries" | bc -l)"
  if [ -n "$baseline" ]; then
    mkdir -p out-base
    base_calls=$(calls "$baseline" x -o out-base tree.qel)
    printf 'system calls: baseline x %d (%.1f per entry)\n' "$base_calls" "$(echo "$base_calls / $entries" | bc -l)"
  fi
fi
rm -rf out-qel out-tar out-base
