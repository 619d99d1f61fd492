#!/usr/bin/env bash
# Ctrl-C during a large extraction: SIGINT to the Linux installer while it writes a
# 32 MiB file ends the run with exit code 255 and removes the unfinished file. The
# installer runs with SLOW_WRITES preloaded, which makes each block written take 2 ms,
# as on a slow disk, so that the signal surely arrives while the file is written.
#
#   break.sh QEL SLOW_WRITES WORK
source "$(dirname "$0")/lib.sh"
qel=$1 slow_writes=$2 work=$3
fresh_dir "$work"

mkdir -p "$work/src/data"
echo "small" >"$work/src/data/a-small.txt"
truncate -s 32M "$work/src/data/b-large.bin"
(cd "$work/src" && run 0 "$work/a.log" "$qel" a -m0 "$work/large.qel" data)
run 0 "$work/sfx.log" "$qel" sfx "$work/large.qel" "$work/setup"
rm -rf "$work/src" "$work/large.qel"

mkdir "$work/dest"
cd "$work/dest"
# A sanitizer runtime would insist on coming first among the preloaded libraries.
ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD="$slow_writes" ../setup -s </dev/null >"$work/run.log" 2>&1 &
pid=$!
target="$work/dest/data/b-large.bin"
# Catch the installer while the large file is open: stop it once the file exists, and
# check that it still holds the file open.
while [ ! -e "$target" ] && kill -0 "$pid" 2>/dev/null; do sleep 0.01; done
kill -STOP "$pid" 2>/dev/null || fail "the installer ended before the large file was started"
if ! ls -l "/proc/$pid/fd" 2>/dev/null | grep -qF "$target"; then
  kill -KILL "$pid"
  fail "the installer was not writing the large file when it was stopped"
fi
# The wait step looks at the break flag once 100 ms have passed since its first call.
sleep 0.3
kill -INT "$pid"
kill -CONT "$pid"
code=0
wait "$pid" || code=$?
cd "$work"
[ "$code" = 255 ] || { cat "$work/run.log" >&2; fail "exit code $code instead of 255"; }
[ ! -e "$target" ] || fail "the unfinished file was left behind"
[ "$(cat "$work/dest/data/a-small.txt")" = small ] || fail "the file finished before the break is missing"
log_lacks "$work/run.log" "CRC failed"

rm -rf "$work"
echo "passed"
