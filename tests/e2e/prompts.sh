#!/usr/bin/env bash
# The Linux installer answered on standard input: the confirmation, and the replace
# question for files that exist (yes, no, rename, yes to all, no to all, cancel, end of
# input); qel x -y replaces without asking.
#
#   prompts.sh QEL WORK
source "$(dirname "$0")/lib.sh"
qel=$1 work=$2
fresh_dir "$work"

# The new version of the application, and an older one that is already installed.
new="$work/new"
mkdir -p "$new/app/sub"
for f in a b c; do echo "new $f" >"$new/app/$f.txt"; done
echo "new d" >"$new/app/sub/d.txt"
find "$new" -exec touch -d '2022-02-02 02:02:02' {} +
(cd "$new" && run 0 "$work/a.log" "$qel" a -m3 "$work/app.qel" app)
run 0 "$work/sfx.log" "$qel" sfx "$work/app.qel" "$work/setup"

old="$work/old"
mkdir -p "$old/app/sub"
for f in a b c; do echo "old $f" >"$old/app/$f.txt"; done
echo "old d" >"$old/app/sub/d.txt"
find "$old" -type f -exec touch -d '2011-01-01 01:01:01' {} +

# install NAME ANSWERS CODE: runs the installer in a folder holding the old version,
# with ANSWERS on standard input; the folder is $work/NAME.
install() {
  local dest="$work/$1"
  rm -rf "$dest"
  cp -a "$old" "$dest"
  (cd "$dest" && run "$3" "$work/$1.log" ../setup <<<"$2")
}

# content NAME FILE: the first line of an installed file, or "missing".
content() {
  if [ -f "$work/$1/$2" ]; then head -n 1 "$work/$1/$2"; else echo missing; fi
}

# expect_contents NAME A B C D: what each file of the application holds, in the order of
# the archive (a.txt, b.txt, c.txt, sub/d.txt: names in sorted order).
expect_contents() {
  local got
  got="$(content "$1" app/a.txt)|$(content "$1" app/b.txt)|$(content "$1" app/c.txt)|$(content "$1" app/sub/d.txt)"
  [ "$got" = "$2|$3|$4|$5" ] || fail "$1: the files hold $got, expected $2|$3|$4|$5"
}

step "declined: nothing is installed, user break"
mkdir "$work/declined"
(cd "$work/declined" && run 255 "$work/declined.log" ../setup <<<"n")
[ -z "$(ls -A "$work/declined")" ] || fail "the declined installation created files"

step "an empty answer installs"
mkdir "$work/default"
(cd "$work/default" && run 0 "$work/default.log" ../setup <<<"")
compare_trees "$new" "$work/default" plain

step "no, yes, rename, then yes to all"
install mixed $'y\nn\ny\nr\nrenamed.txt\na' 0
log_has "$work/mixed.log" "The following file already exists"
expect_contents mixed "old a" "new b" "old c" "new d"
[ "$(content mixed renamed.txt)" = "new c" ] || fail "the renamed file does not hold the new version"
# Replaced files get the archive's time, kept ones keep theirs.
[ "$(stat -c %Y "$work/mixed/app/b.txt")" = "$(stat -c %Y "$new/app/b.txt")" ] || fail "replaced file has the wrong time"
[ "$(stat -c %Y "$work/mixed/app/a.txt")" = "$(stat -c %Y "$old/app/a.txt")" ] || fail "kept file has a new time"

step "yes to all"
install all $'y\na' 0
expect_contents all "new a" "new b" "new c" "new d"
[ "$(grep -c "already exists" "$work/all.log")" = 1 ] || fail "yes to all asked more than once"

step "no to all"
install none $'y\nl' 0
expect_contents none "old a" "old b" "old c" "old d"

step "cancel stops the run"
install cancelled $'y\ny\nc' 255
expect_contents cancelled "new a" "old b" "old c" "old d"
log_lacks "$work/cancelled.log" "Extracting app/c.txt"

step "end of input at the question stops the run"
install ended $'y\ny' 255
expect_contents ended "new a" "old b" "old c" "old d"

step "qel x -y replaces without asking"
rm -rf "$work/forced"
cp -a "$old" "$work/forced"
run 0 "$work/forced.log" "$qel" x -y -o "$work/forced" "$work/app.qel" </dev/null
log_lacks "$work/forced.log" "already exists"
compare_trees "$new" "$work/forced" plain

rm -rf "$work"
echo "passed"
