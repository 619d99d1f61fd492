#!/usr/bin/env bash
# The Linux installer with an installation script in its archive comment: Path as the
# destination, Overwrite answering the replace question, Silent (from the script and from
# -s), Delete cleaning the destination first, Title, Text and the licence on the terminal
# (whole, their controls shown and not obeyed), and TempMode with its question.
#
#   script.sh QEL WORK
source "$(dirname "$0")/lib.sh"
qel=$1 work=$2
fresh_dir "$work"

payload="$work/payload"
mkdir -p "$payload/app"
for f in a b; do echo "new $f" >"$payload/app/$f.txt"; done

# installer NAME SCRIPT: $work/NAME, an installer of the payload with SCRIPT as its comment.
installer() {
  printf '%s' "$2" >"$work/$1.txt"
  (cd "$payload" && run 0 "$work/$1-a.log" "$qel" a -m3 -z "$work/$1.txt" "$work/$1.qel" app)
  run 0 "$work/$1-sfx.log" "$qel" sfx "$work/$1.qel" "$work/$1"
}

# first_line FILE: the first line of a file, or "missing".
first_line() {
  if [ -f "$1" ]; then head -n 1 "$1"; else echo missing; fi
}

step "Path + Overwrite=2 + Silent + Delete: no question, existing files kept, stale files gone"
installer silent $'Title=Script test\r\nText=Hello from the script\r\nPath=.\\target\\dir\r\nOverwrite=2\r\nSilent\r\nDelete=stale.*\r\n'
mkdir -p "$work/run1/target/dir/app"
echo "old a" >"$work/run1/target/dir/app/a.txt"
echo "stale" >"$work/run1/target/dir/stale.log"
echo "other" >"$work/run1/target/dir/other.log"
(cd "$work/run1" && run 0 "$work/run1.log" ../silent </dev/null)
[ "$(first_line "$work/run1/target/dir/app/a.txt")" = "old a" ] || fail "Overwrite=2 replaced a.txt"
[ "$(first_line "$work/run1/target/dir/app/b.txt")" = "new b" ] || fail "b.txt was not installed"
[ ! -e "$work/run1/target/dir/stale.log" ] || fail "Delete=stale.* left stale.log"
[ -f "$work/run1/target/dir/other.log" ] || fail "Delete removed other.log"
[ -z "$(ls -A "$work/run1" | grep -v '^target$')" ] || fail "files outside the Path folder"
log_has "$work/run1.log" "Script test"
log_lacks "$work/run1.log" "Hello from the script"  # the text is shown in interactive runs only
log_lacks "$work/run1.log" "already exists"
log_lacks "$work/run1.log" "Install into"

step "-s wins over Silent=0; Overwrite=1 replaces without asking"
installer switch $'Silent=0\r\nPath=.\\dest\r\nOverwrite=1\r\nTitle=Hidden\r\n'
mkdir -p "$work/run2/dest/app"
echo "old a" >"$work/run2/dest/app/a.txt"
(cd "$work/run2" && run 0 "$work/run2.log" ../switch -s </dev/null)
[ "$(first_line "$work/run2/dest/app/a.txt")" = "new a" ] || fail "Overwrite=1 kept the old a.txt"
log_lacks "$work/run2.log" "Hidden"
log_lacks "$work/run2.log" "already exists"

interactive=$'Title=Interactive\r\nText\r\n{\r\n<b>Welcome</b> to the test\r\n}\r\nLicense=Terms\r\n{\r\nYou agree.\r\n}\r\nPath=.\\inter\r\n'
installer interactive "$interactive"

step "interactive: title, text and licence shown; licence accepted, destination confirmed"
mkdir -p "$work/run3"
(cd "$work/run3" && run 0 "$work/run3.log" ../interactive <<<$'y\ny')
log_has "$work/run3.log" "== Interactive =="
log_has "$work/run3.log" "Welcome to the test"
log_has "$work/run3.log" "== Terms =="
log_has "$work/run3.log" "You agree."
log_has "$work/run3.log" "Install into inter?"
[ "$(first_line "$work/run3/inter/app/b.txt")" = "new b" ] || fail "nothing installed after the licence"

step "interactive: licence declined, nothing installed, user break"
mkdir -p "$work/run4"
(cd "$work/run4" && run 255 "$work/run4.log" ../interactive <<<"n")
[ -z "$(ls -A "$work/run4")" ] || fail "the declined installation created files"
log_lacks "$work/run4.log" "Install into"

step "controls in names, titles and texts are shown, not obeyed; the licence is shown whole"
hostile="$work/hostile-payload"
evil=$'evil\e]0;pwned\a.txt'
mkdir -p "$hostile/app"
echo "evil" >"$hostile/app/$evil"
terms=""
for i in $(seq 300); do terms+="Clause $i: read all of it."$'\r\n'; done
printf '%s' $'Title=Bad\e]0;pwned\a title\r\nText\r\n{\r\nclear\e[2J screen\r\n}\r\nLicense=Terms\r\n{\r\n'"$terms"$'The last clause.\r\n}\r\nPath=.\\hostile\r\n' >"$work/hostile.txt"
(cd "$hostile" && run 0 "$work/hostile-a.log" "$qel" a -m3 -z "$work/hostile.txt" "$work/hostile.qel" app)
run 0 "$work/hostile-sfx.log" "$qel" sfx "$work/hostile.qel" "$work/hostile"
mkdir -p "$work/run7"
(cd "$work/run7" && run 0 "$work/run7.log" ../hostile <<<$'y\ny')
run 0 "$work/hostile-l.log" "$qel" l "$work/hostile.qel"
for log in run7 hostile-l; do
  if grep -q $'[\e\a]' "$work/$log.log"; then cat -v "$work/$log.log" >&2; fail "$log: a control character reached the terminal"; fi
done
log_has "$work/run7.log" "== Bad^[]0;pwned^G title =="
log_has "$work/run7.log" "clear^[[2J screen"
log_has "$work/run7.log" "Clause 300: read all of it."
log_has "$work/run7.log" "The last clause."
log_has "$work/run7.log" "Extracting app/evil^[]0;pwned^G.txt"
log_has "$work/hostile-l.log" "app/evil^[]0;pwned^G.txt"
[ "$(first_line "$work/run7/hostile/app/$evil")" = "evil" ] || fail "the file with controls in its name was not installed"

step "TempMode: the question declined ends the run, accepted installs into a new temporary folder, removed at the end"
installer temp $'TempMode=Install now?@Setup\r\n'
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR" "$work/run5"
(cd "$work/run5" && run 255 "$work/run5.log" ../temp <<<"n")
log_has "$work/run5.log" "Install now?"
[ -z "$(ls -A "$TMPDIR")" ] || fail "the declined TempMode run created something"
(cd "$work/run5" && run 0 "$work/run6.log" ../temp <<<"y")
log_has "$work/run6.log" "Extracting app/a.txt"
[ -z "$(ls -A "$TMPDIR")" ] || fail "TempMode left its folder behind"
[ -z "$(ls -A "$work/run5")" ] || fail "TempMode installed into the current folder"
echo "PASS"
