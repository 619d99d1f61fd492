#!/usr/bin/env bash
# Round trip of the corpus at one packing level: qel a, then qel t, qel x and the Linux
# installer built by qel sfx, run silently and with the confirmation answered on
# standard input. Every extracted tree must equal the corpus.
#
#   roundtrip.sh QEL CORPUS LEVEL MODE PROGRAMS WORK
#
# MODE: single or solid. PROGRAMS: "installer" for all of the above, "qel" for qel alone
# (a sanitizer build of the installer is too big to find the archive glued to it).
source "$(dirname "$0")/lib.sh"
qel=$1 corpus=$2 level=$3 mode=$4 programs=$5 work=$6
fresh_dir "$work"
archive="$work/corpus.qel"

step "qel a -m$level, $mode"
options=(-m"$level")
if [ "$mode" = solid ]; then options+=(-s); fi
(cd "$corpus" && run 0 "$work/a.log" "$qel" a "${options[@]}" "$archive" tree)
run 0 "$work/l.log" "$qel" l -v "$archive"
if [ "$mode" = solid ]; then log_has "$work/l.log" " solid"; else log_lacks "$work/l.log" " solid"; fi

step "qel t"
run 0 "$work/t.log" "$qel" t "$archive" </dev/null
log_has "$work/t.log" "Testing tree/big.bin"
log_lacks "$work/t.log" "error:"

step "qel x"
run 0 "$work/x.log" "$qel" x -o "$work/x" "$archive" </dev/null
compare_trees "$corpus/tree" "$work/x/tree" modes

if [ "$programs" = installer ]; then
  step "installer, silent"
  run 0 "$work/sfx.log" "$qel" sfx "$archive" "$work/setup"
  mkdir "$work/silent"
  (cd "$work/silent" && run 0 "$work/silent.log" ../setup -s </dev/null)
  compare_trees "$corpus/tree" "$work/silent/tree" modes

  step "installer, confirmed on standard input"
  mkdir "$work/asked"
  (cd "$work/asked" && run 0 "$work/asked.log" ../setup <<<"y")
  log_has "$work/asked.log" "Install into $(cd "$work/asked" && pwd -P)? [Y/n]"
  compare_trees "$corpus/tree" "$work/asked/tree" modes
fi

rm -rf "$work"
echo "passed"
