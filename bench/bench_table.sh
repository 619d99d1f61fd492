#!/usr/bin/env bash
# The whole speed table in one run: every corpus part (bench/make_corpus.sh: pe.bin,
# text.txt, mixed.tar) and a tree of many small files, packed and decoded by qel's LZ
# levels -m1, -m3 (the default) and -m5 and its PPM method -mt8:64, beside the Debian
# programs gzip -6 and -9, libdeflate-gzip -12, zstd -3 and -19 (-T1), xz -9 (-T1) and
# 7zz's PPMd (order 8, 64 MiB, one thread).
#
# Each coder first packs and decodes every part once under /usr/bin/time -v, for the peak
# resident sizes, and the round trip is checked there: qel t must succeed, the peers must
# decode to the same bytes (cmp). Then it packs and decodes the part RUNS times (default
# 3), the coders taking turns, timed by the shell to the millisecond (no wrapper process
# in the figures); every speed is of the best run by processor time (user + system of
# the processes), which a machine shared with other work disturbs far less than the wall
# clock. qel may pack on two threads, so packing is also given by the wall clock (best
# run). Decoding is `qel t` (decodes and checks every file, writes nothing), `gzip -dc`,
# `libdeflate-gzip -dc`, `zstd -dc`, `xz -dc` into /dev/null and `7zz t`. MB = 10^6
# bytes of the original; ratio = packed / original. A decoding run that takes less than
# 0.2 s is repeated within its timing until the repeats take that long (the count is set
# once per part and coder, by a first timed run), and its time is their average. Packing
# times under 50 ms are marked ~: give larger parts (or no --scale) for figures to trust.
#
# The tree is a copy of --tree (default /usr/share/doc; a quoted pattern such as
# '/usr/share/doc/b*' takes a subset) with its links followed and broken links left out,
# as bench_many_files.sh makes it. qel packs the folder solid (-s); the peers pack it as
# tar streams (tar --sort=name ... | coder, tar's time counted, its peak size too when
# larger); the original size of the tree is the sum of its file sizes.
#
# Per qel row: dec/zstd is its decoding speed over the faster zstd -dc of the part (of
# the -3 and -19 streams); dec/peer over the LZ peer nearest in packed size (for -mt: 7zz
# PPMd); pack/xz (for -m5) its packing speed over xz -9's, by processor time and by the
# clock (xz -9 packs on one thread, qel on two). Above 1: qel is faster.
#
#   bench/bench_table.sh [--corpus DIR] [--runs N] [--preset NAME | --qel PATH]
#                        [--parts LIST] [--scale MB] [--tree DIR] [--no-tree] [--dir DIR]
#
# LIST is a comma-separated subset of pe.bin,text.txt,mixed.tar,tree. --scale cuts each
# part to its first MB megabytes (the tree to its first files in name order up to MB), for
# a quick run. DIR (default a fresh folder in build/) holds the copies and archives.
# The corpus is built when --corpus is not given and build/corpus is missing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
usage="usage: $0 [--corpus DIR] [--runs N] [--preset NAME | --qel PATH] [--parts LIST] [--scale MB] [--tree DIR] [--no-tree] [--dir DIR]"
corpus=""
runs=3
preset=native
qel=""
parts="pe.bin,text.txt,mixed.tar,tree"
scale=""
tree_src=/usr/share/doc
use_tree=1
dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --corpus) corpus=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --preset) preset=$2; shift 2 ;;
    --qel) qel=$2; shift 2 ;;
    --parts) parts=$2; shift 2 ;;
    --scale) scale=$2; shift 2 ;;
    --tree) tree_src=$2; shift 2 ;;
    --no-tree) use_tree=0; shift ;;
    --dir) dir=$2; shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
[ -n "$qel" ] || qel="$root/build/$preset/qel"
[ -x "$qel" ] || { echo "bench_table: no $qel (build the $preset preset or give --qel)" >&2; exit 1; }
qel="$(cd "$(dirname "$qel")" && pwd)/$(basename "$qel")"
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "bench_table: --runs needs a positive count" >&2; exit 2; }
scale_bytes=""
if [ -n "$scale" ]; then
  scale_bytes=$(awk -v s="$scale" 'BEGIN { if (s + 0 > 0) printf "%d", s * 1e6 }')
  [ -n "$scale_bytes" ] || { echo "bench_table: --scale needs a positive size in MB" >&2; exit 2; }
fi
for p in ${parts//,/ }; do
  case $p in pe.bin | text.txt | mixed.tar | tree) ;; *) echo "bench_table: unknown part $p" >&2; exit 2 ;; esac
done
want() { [[ ",$parts," == *",$1,"* ]]; }
[ "$use_tree" = 1 ] || parts="${parts//tree/}"

for tool in gzip libdeflate-gzip zstd xz 7zz; do
  command -v "$tool" >/dev/null || missing=1
done
if [ -n "${missing:-}" ] || [ ! -x /usr/bin/time ]; then "$root/scripts/setup.sh"; fi

if [ -z "$corpus" ]; then
  corpus="$root/build/corpus"
  if want pe.bin || want text.txt || want mixed.tar; then
    if [ ! -f "$corpus/pe.bin" ] || [ ! -f "$corpus/text.txt" ] || [ ! -f "$corpus/mixed.tar" ]; then
      "$root/bench/make_corpus.sh" "$corpus"
    fi
  fi
fi
[ ! -d "$corpus" ] || corpus="$(cd "$corpus" && pwd)"

if [ -z "$dir" ]; then
  mkdir -p "$root/build"
  work="$(mktemp -d "$root/build/bench-table.XXXXXX")"
  trap 'rm -rf "$work"' EXIT
else
  mkdir -p "$dir"
  work="$(cd "$dir" && pwd)/bench-table.$$"
  rm -rf "$work"
  mkdir -p "$work"
  trap 'rm -rf "$work"' EXIT
fi
cd "$work"

# --- inputs -------------------------------------------------------------------------------
part_list=()
declare -A size=()
for p in pe.bin text.txt mixed.tar; do
  want "$p" || continue
  [ -f "$corpus/$p" ] || { echo "bench_table: no $p in $corpus (bench/make_corpus.sh)" >&2; exit 1; }
  if [ -n "$scale_bytes" ]; then
    head -c "$scale_bytes" "$corpus/$p" >"$p"
  else
    cp "$corpus/$p" "$p"
  fi
  size[$p]=$(stat -c %s "$p")
  part_list+=("$p")
done

# The tree's stream for the peers, the same bytes every time.
tar_tree() { tar --sort=name --mtime='2000-01-01 00:00:00' --owner=0 --group=0 --numeric-owner --format=gnu -cf - tree; }
if want tree; then
  mkdir tree
  # The pattern is expanded here, so that a quoted --tree 'DIR/b*' takes a subset.
  # shellcheck disable=SC2086
  for s in $tree_src; do
    [ -e "$s" ] || { echo "bench_table: no $s" >&2; exit 1; }
    cp -rL "$s" tree/ 2>/dev/null || true
  done
  find tree -type l -delete
  if [ -n "$scale_bytes" ]; then
    # The first files in name order up to the scale; the rest and emptied folders go.
    find tree -type f -printf '%p\t%s\n' | LC_ALL=C sort | \
      awk -F'\t' -v max="$scale_bytes" '{ t += $2; if (t > max) print $1 }' | tr '\n' '\0' | xargs -0r rm -f
    find tree -mindepth 1 -type d -empty -delete
  fi
  size[tree]=$(find tree -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
  [ "${size[tree]}" -gt 0 ] || { echo "bench_table: the tree is empty" >&2; exit 1; }
  tar_tree >tree.tar
  tree_files=$(find tree -type f | wc -l)
  tree_folders=$(find tree -type d | wc -l)
  part_list+=(tree)
fi
[ ${#part_list[@]} -gt 0 ] || { echo "bench_table: no parts to measure" >&2; exit 2; }

# --- measuring ----------------------------------------------------------------------------
coders=(qel-m1 qel-m3 qel-m5 qel-mt8:64 gzip-6 gzip-9 libdeflate-12 zstd-3 zstd-19 xz-9 7zz-ppmd)
lz_peers=(gzip-6 gzip-9 libdeflate-12 zstd-3 zstd-19 xz-9)

# timed IN OUT COMMAND...: runs COMMAND with standard input from IN (tree.tar: the tree's
# tar stream made on the fly, tar's time counted) and output into OUT. In the check mode
# (mode=rss) under /usr/bin/time -v, for t_rss (peak resident KiB); else under the shell's
# own clock, for t_cpu (user + system seconds of the processes) and t_wall (seconds),
# to the millisecond and without a wrapper process in the figures. In the timing mode the
# command runs `reps` times in a row (default 1), and the times are per run.
mode="time"
reps=1
timed() {
  local in=$1 out=$2
  shift 2
  local ok=1
  if [ "$mode" = rss ]; then
    if [ "$in" = tree.tar ]; then
      /usr/bin/time -v -o time.txt bash -c "$(declare -f tar_tree); set -o pipefail; tar_tree | \"\$@\"" _ "$@" \
        </dev/null >"$out" 2>err.txt || ok=0
    else
      /usr/bin/time -v -o time.txt "$@" <"$in" >"$out" 2>err.txt || ok=0
    fi
  else
    local TIMEFORMAT='%3U %3S %3R' i
    if [ "$in" = tree.tar ]; then
      { time for ((i = 0; i < reps; i++)); do { tar_tree | "$@"; } </dev/null >"$out" 2>err.txt || { ok=0; break; }; done; } 2>time.txt
    else
      { time for ((i = 0; i < reps; i++)); do "$@" <"$in" >"$out" 2>err.txt || { ok=0; break; }; done; } 2>time.txt
    fi
  fi
  if [ "$ok" = 0 ]; then
    cat err.txt >&2
    echo "bench_table: failed: $*" >&2
    exit 1
  fi
  if [ "$mode" = rss ]; then
    t_rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' time.txt)
  else
    read -r t_cpu t_wall < <(awk -v k="$reps" '{ printf "%.6f %.6f\n", ($1 + $2) / k, $3 / k }' time.txt)
  fi
}

# The peers' packing commands, as filters from standard input (7zz into a named archive).
peer_pack() {
  local coder=$1 archive=$2
  case $coder in
    gzip-6) echo gzip -6 -c ;;
    gzip-9) echo gzip -9 -c ;;
    libdeflate-12) echo libdeflate-gzip -12 -c ;;
    zstd-3) echo zstd -3 -T1 -q -c ;;
    zstd-19) echo zstd -19 -T1 -q -c ;;
    xz-9) echo xz -9 -T1 -c ;;
    7zz-ppmd) echo 7zz a -si -mmt=1 -m0=PPMd:o=8:mem=64m "$archive" ;;
  esac
}
peer_unpack() {
  case $1 in
    gzip-*) echo gzip -dc ;;
    libdeflate-*) echo libdeflate-gzip -dc ;;
    zstd-*) echo zstd -dc -q ;;
    xz-*) echo xz -dc -T1 ;;
    7zz-*) echo 7zz e -so ;;
  esac
}

# pack PART CODER: one packing run into PART.CODER; sets t_*.
pack() {
  local part=$1 coder=$2 archive="$1.$2"
  rm -f "$archive"
  local solid=()
  [ "$part" = tree ] && solid=(-s)
  case $coder in
    qel-m*) timed /dev/null /dev/null "$qel" a "${coder#qel}" "${solid[@]}" "$archive" "$part" ;;
    *)
      local out="$archive" cmd
      read -r -a cmd <<<"$(peer_pack "$coder" "$archive")"
      [ "$coder" = 7zz-ppmd ] && out=/dev/null
      local in=$part
      [ "$part" = tree ] && in=tree.tar
      timed "$in" "$out" "${cmd[@]}"
      ;;
  esac
}

# unpack PART CODER: one decoding run of PART.CODER; sets t_*.
unpack() {
  local archive="$1.$2"
  case $2 in
    qel-*) timed /dev/null /dev/null "$qel" t "$archive" ;;
    7zz-*) timed /dev/null /dev/null 7zz t -mmt=1 "$archive" ;;
    *)
      local cmd
      read -r -a cmd <<<"$(peer_unpack "$2")"
      timed "$archive" /dev/null "${cmd[@]}"
      ;;
  esac
}

# verify PART CODER: the peers' output is the original (for the tree: its tar stream).
verify() {
  local part=$1 coder=$2 original=$1 cmd
  [ "$part" = tree ] && original=tree.tar
  case $coder in
    qel-*) return 0 ;;  # qel t checks every file's CRC and size; a failure stops the run
    7zz-*) 7zz e -so "$part.$coder" 2>/dev/null >check.bin ;;
    *) read -r -a cmd <<<"$(peer_unpack "$coder")"; "${cmd[@]}" <"$part.$coder" >check.bin ;;
  esac
  cmp -s "$original" check.bin || { echo "bench_table: $coder decoded $part to other bytes" >&2; exit 1; }
  rm -f check.bin
}

min() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a + 0 < b + 0) ? a : b }'; }
# Times below 50 ms are read to the millisecond only: their figures are marked with ~.
# Each time may come with its repeat count (default 1): the repeats were timed together.
coarse=0.05
mbs() {
  awk -v n="$1" -v t="$2" -v k="${3:-1}" -v c=$coarse 'BEGIN { if (t <= 0) print "~inf"; else printf "%s%.2f", t * k < c ? "~" : "", n / t / 1e6 }'
}
# Speed of the first over the second, from their times (and repeat counts).
speedup() {
  awk -v a="$1" -v b="$2" -v ka="${3:-1}" -v kb="${4:-1}" -v c=$coarse \
    'BEGIN { if (a <= 0 || b <= 0) print "~"; else printf "%s%.2f", a * ka < c || b * kb < c ? "~" : "", b / a }'
}
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

echo "Best of $runs runs by processor time (user + system); qel $qel"
echo "$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)${scale:+; parts cut to $scale MB}"
printf "%-10s %-14s %10s %6s | %8s %8s %7s | %8s %7s | %8s %-18s %7s\n" part coder packed ratio \
  "pack cpu" "wall" "MiB" "dec MB/s" "MiB" "dec/zstd" "dec/peer" "pack/xz"
declare -A pcpu pwall prss dcpu drss dreps packed
for part in "${part_list[@]}"; do
  n=${size[$part]}
  pcpu=() pwall=() prss=() dcpu=() drss=() dreps=() packed=()
  # The check run: peak resident sizes (under /usr/bin/time -v) and the round trip.
  mode="rss"
  for coder in "${coders[@]}"; do
    pack "$part" "$coder"
    prss[$coder]=$t_rss
    packed[$coder]=$(stat -c %s "$part.$coder")
    verify "$part" "$coder"
    unpack "$part" "$coder"
    drss[$coder]=$t_rss
    # One timed decoding sets the repeats that make up 0.2 s (at most 200).
    mode="time"
    unpack "$part" "$coder"
    dreps[$coder]=$(awk -v t="$t_cpu" 'BEGIN { r = t > 0 ? int(0.2 / t) + 1 : 200; print (r > 200 ? 200 : r) }')
    mode="rss"
  done
  # The timed runs, the coders taking turns.
  mode="time"
  for ((r = 0; r < runs; r++)); do
    for coder in "${coders[@]}"; do
      pack "$part" "$coder"
      pcpu[$coder]=$(min "$t_cpu" "${pcpu[$coder]:-}")
      pwall[$coder]=$(min "$t_wall" "${pwall[$coder]:-}")
      reps=${dreps[$coder]}
      unpack "$part" "$coder"
      reps=1
      dcpu[$coder]=$(min "$t_cpu" "${dcpu[$coder]:-}")
    done
  done
  zstd_dec=$(min "${dcpu[zstd-3]}" "${dcpu[zstd-19]}")
  zstd_reps=$(min "${dreps[zstd-3]}" "${dreps[zstd-19]}")
  for coder in "${coders[@]}"; do
    dec_zstd="" dec_peer="" pack_xz=""
    if [[ $coder == qel-* ]]; then
      if [ "$coder" = qel-mt8:64 ]; then
        peer=7zz-ppmd
      else
        # The LZ peer whose packed size is nearest (by the ratio of sizes).
        peer=$(for c in "${lz_peers[@]}"; do echo "$c ${packed[$c]}"; done |
          awk -v q="${packed[$coder]}" '{ d = log($2 / q); if (d < 0) d = -d; if (best == "" || d < best) { best = d; name = $1 } } END { print name }')
      fi
      dec_zstd=$(speedup "${dcpu[$coder]}" "$zstd_dec" "${dreps[$coder]}" "$zstd_reps")
      dec_peer="$(speedup "${dcpu[$coder]}" "${dcpu[$peer]}" "${dreps[$coder]}" "${dreps[$peer]}") $peer"
      [ "$coder" = qel-m5 ] && pack_xz="$(speedup "${pcpu[$coder]}" "${pcpu[xz-9]}")/$(speedup "${pwall[$coder]}" "${pwall[xz-9]}")"
    fi
    printf "%-10s %-14s %10s %6.3f | %8s %8s %7s | %8s %7s | %8s %-18s %7s\n" "$part" "$coder" \
      "${packed[$coder]}" "$(awk -v a="${packed[$coder]}" -v b="$n" 'BEGIN { print a / b }')" \
      "$(mbs "$n" "${pcpu[$coder]}")" "$(mbs "$n" "${pwall[$coder]}")" "$(mib "${prss[$coder]}")" \
      "$(mbs "$n" "${dcpu[$coder]}" "${dreps[$coder]}")" "$(mib "${drss[$coder]}")" \
      "${dec_zstd:--}" "${dec_peer:--}" "${pack_xz:--}"
  done
  if [ "$part" = tree ]; then
    echo "tree: $tree_files files in $tree_folders folders, $n bytes ($(stat -c %s tree.tar) as tar) from $tree_src"
  else
    echo "$part: $n bytes"
  fi
  rm -f "$part".*-*
done
echo "pack cpu, wall, dec: MB/s of the original (10^6 bytes); MiB: peak resident size; ~: under 50 ms, coarse; decoding runs are repeated to 0.2 s"
echo "dec/zstd, dec/peer, pack/xz: qel's speed over the other's (above 1: qel is faster); pack/xz: by cpu / by wall"
