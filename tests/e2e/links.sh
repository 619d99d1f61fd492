#!/usr/bin/env bash
# The Linux installer and qel x in a destination where links to the outside were planted:
# an entry of the archive replaces a link (after the replace question, here answered by
# Overwrite=1 and -y), a folder that is a link is never entered, and nothing outside the
# destination is written or changed.
#
#   links.sh QEL WORK
source "$(dirname "$0")/lib.sh"
qel=$1 work=$2
fresh_dir "$work"

payload="$work/payload"
mkdir -p "$payload/app/docs"
echo "new readme" >"$payload/app/readme.txt"
echo "new manual" >"$payload/app/docs/manual.txt"
printf 'Overwrite=1\r\nSilent=1\r\n' >"$work/script.txt"
(cd "$payload" && run 0 "$work/a.log" "$qel" a -m3 -z "$work/script.txt" "$work/app.qel" app)
run 0 "$work/sfx.log" "$qel" sfx "$work/app.qel" "$work/setup"

# plant DEST: the destination DEST with app/readme.txt a link to outside/readme.txt and
# app/docs a link to the folder outside/docs; the outside is made afresh.
plant() {
  rm -rf "$work/outside" "$1"
  mkdir -p "$work/outside/docs" "$1/app"
  echo "outside readme" >"$work/outside/readme.txt"
  echo "outside manual" >"$work/outside/docs/manual.txt"
  chmod 0444 "$work/outside/readme.txt"
  ln -s "$work/outside/readme.txt" "$1/app/readme.txt"
  ln -s "$work/outside/docs" "$1/app/docs"
}

expect_outside_untouched() {
  [ "$(cat "$work/outside/readme.txt")" = "outside readme" ] || fail "outside/readme.txt was written"
  [ "$(cat "$work/outside/docs/manual.txt")" = "outside manual" ] || fail "outside/docs/manual.txt was written"
  [ "$(stat -c %a "$work/outside/readme.txt")" = 444 ] || fail "outside/readme.txt lost its mode"
  [ "$(ls -A "$work/outside/docs")" = "manual.txt" ] || fail "something was created in outside/docs"
}

# expect_installed DEST: readme.txt replaced the link; manual.txt was refused, since its
# folder was still the link; the folder's own entry, which comes after its contents,
# replaced the link by a folder.
expect_installed() {
  [ ! -L "$1/app/readme.txt" ] || fail "$1/app/readme.txt is still a link"
  [ "$(cat "$1/app/readme.txt")" = "new readme" ] || fail "$1/app/readme.txt was not installed"
  [ ! -L "$1/app/docs" ] && [ -d "$1/app/docs" ] || fail "$1/app/docs is not a folder of its own"
  [ -z "$(ls -A "$1/app/docs")" ] || fail "$1/app/docs is not empty"
}

step "Linux installer"
plant "$work/dest"
(cd "$work/dest" && run 9 "$work/setup.log" ../setup </dev/null)
log_has "$work/setup.log" "Cannot create app/docs/manual.txt"
expect_outside_untouched
expect_installed "$work/dest"

step "qel x -y"
plant "$work/x"
run 9 "$work/x.log" "$qel" x -y -o "$work/x" "$work/app.qel" </dev/null
expect_outside_untouched
expect_installed "$work/x"

rm -rf "$work"
echo "passed"
