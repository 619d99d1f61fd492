#!/usr/bin/env bash
# File modes through qel a and back out on Linux: the permission bits of an archive made on
# Linux come back through qel x and the Linux installer, limited by the umask (never
# set-user-id, set-group-id or sticky); with qel a --host windows the archive carries
# Windows attributes instead, and the Linux programs restore what those hold (read-only).
#
#   modes.sh QEL WORK
source "$(dirname "$0")/lib.sh"
qel=$1 work=$2
fresh_dir "$work"
umask 022

payload="$work/payload"
mkdir -p "$payload/app/bin" "$payload/app/private"
printf '#!/bin/sh\necho hello from the script\n' >"$payload/app/bin/run.sh"
echo "do not change me" >"$payload/app/locked.txt"
echo "plain" >"$payload/app/plain.txt"
echo "secret" >"$payload/app/private/secret.txt"
echo "set-user-id" >"$payload/app/bin/setuid"
chmod 0755 "$payload/app/bin/run.sh"
chmod 0444 "$payload/app/locked.txt"
chmod 0600 "$payload/app/private/secret.txt"
chmod 0700 "$payload/app/private"
chmod 4755 "$payload/app/bin/setuid"

# expect_modes FOLDER NAME=MODE...: the permission bits of each entry below FOLDER.
expect_modes() {
  local folder=$1 pair name mode
  shift
  for pair in "$@"; do
    name=${pair%=*} mode=${pair#*=}
    [ "$(stat -c %a "$folder/$name")" = "$mode" ] ||
      fail "$folder/$name has mode $(stat -c %a "$folder/$name"), expected $mode"
  done
}
unix_modes=(app/bin/run.sh=755 app/locked.txt=444 app/plain.txt=644 app/private=700
            app/private/secret.txt=600 app/bin/setuid=755)

step "qel a on Linux: qel x and the Linux installer restore the permission bits"
(cd "$payload" && run 0 "$work/a.log" "$qel" a -m3 "$work/unix.qel" app)
run 0 "$work/x.log" "$qel" x -o "$work/x" "$work/unix.qel" </dev/null
expect_modes "$work/x" "${unix_modes[@]}"
run 0 "$work/sfx.log" "$qel" sfx "$work/unix.qel" "$work/setup"
mkdir "$work/installed"
(cd "$work/installed" && run 0 "$work/installed.log" ../setup -s </dev/null)
expect_modes "$work/installed" "${unix_modes[@]}"
[ "$("$work/installed/app/bin/run.sh")" = "hello from the script" ] || fail "the installed script does not run"

step "under umask 077 the group and others get nothing"
mkdir "$work/private-umask"
(umask 077 && cd "$work/private-umask" && run 0 "$work/umask.log" ../setup -s </dev/null)
expect_modes "$work/private-umask" app/bin/run.sh=700 app/locked.txt=400 app/plain.txt=600 app/private=700

step "qel a --host windows: Windows attributes, read-only kept, no execute bits"
(cd "$payload" && run 0 "$work/aw.log" "$qel" a -m3 --host windows "$work/windows.qel" app)
run 0 "$work/lw.log" "$qel" l "$work/windows.qel"
grep -F "app/locked.txt" "$work/lw.log" | grep -qF ".R..A" || fail "locked.txt is not read-only in the listing"
grep -F "app/plain.txt" "$work/lw.log" | grep -qF "....A" || fail "plain.txt carries more than the archive bit"
run 0 "$work/sfxw.log" "$qel" sfx "$work/windows.qel" "$work/setup-windows"
mkdir "$work/from-windows"
(cd "$work/from-windows" && run 0 "$work/from-windows.log" ../setup-windows -s </dev/null)
expect_modes "$work/from-windows" app/bin/run.sh=644 app/locked.txt=444 app/plain.txt=644 app/bin/setuid=644

rm -rf "$work"
echo "passed"
