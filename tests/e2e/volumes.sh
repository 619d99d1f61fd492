#!/usr/bin/env bash
# Multi-volume archives: qel a -v, then qel t and qel x on the first volume, and the Linux
# installer made by qel sfx from it, run silently beside its other volumes; a volume
# found only through the next-volume question on standard input, and one that is missing.
#
#   volumes.sh QEL CORPUS WORK
source "$(dirname "$0")/lib.sh"
qel=$1 corpus=$2 work=$3
fresh_dir "$work"

step "qel a -m3 -v 1m"
(cd "$corpus" && run 0 "$work/a.log" "$qel" a -m3 -v 1m "$work/packed.qel" tree)
[ -f "$work/packed.part1.qel" ] && [ -f "$work/packed.part2.qel" ] || fail "no volumes written"
for v in "$work"/packed.part*.qel; do
  [ "$(stat -c %s "$v")" -le 1048576 ] || fail "$v is larger than the volume size"
done

step "qel t and qel x on the first volume"
run 0 "$work/t.log" "$qel" t "$work/packed.part1.qel" </dev/null
log_has "$work/t.log" "Extracting from packed.part2.qel"
log_lacks "$work/t.log" "error:"
run 0 "$work/x.log" "$qel" x -o "$work/x" "$work/packed.part1.qel" </dev/null
compare_trees "$corpus/tree" "$work/x/tree" modes

step "qel a -m0 -v 3m, installer with its volumes beside it"
(cd "$corpus" && run 0 "$work/a0.log" "$qel" a -m0 -v 3m "$work/stored.qel" tree)
mkdir "$work/ship"
run 0 "$work/sfx.log" "$qel" sfx "$work/stored.part1.qel" "$work/ship/setup"
for v in setup.q00 setup.q01 setup.q02; do [ -f "$work/ship/$v" ] || fail "qel sfx wrote no $v"; done
mkdir "$work/silent"
(cd "$work/silent" && run 0 "$work/silent.log" ../ship/setup -s </dev/null)
log_has "$work/silent.log" "Extracting from setup.q02"
compare_trees "$corpus/tree" "$work/silent/tree" modes

step "a volume named at the next-volume question"
mkdir "$work/elsewhere" "$work/asked"
# The volume after the one named is looked for beside it.
mv "$work/ship/setup.q01" "$work/ship/setup.q02" "$work/elsewhere/"
(cd "$work/asked" && run 0 "$work/asked.log" ../ship/setup -s <<<"$work/elsewhere/setup.q01")
log_has "$work/asked.log" "You need to have the following volume to continue extraction:"
log_has "$work/asked.log" "ship/setup.q01"  # the name with the system's separators
log_has "$work/asked.log" "Extracting from setup.q02"
compare_trees "$corpus/tree" "$work/asked/tree" modes

step "a missing volume: the question is cancelled by the end of input"
mkdir "$work/missing"
rm "$work/elsewhere/setup.q01"
(cd "$work/missing" && run 3 "$work/missing.log" ../ship/setup -s </dev/null)
log_has "$work/missing.log" "The required volume is absent"

rm -rf "$work"
echo "passed"
