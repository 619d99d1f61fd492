#!/usr/bin/env bash
# The Linux installer's actions around the extraction, run as a user runs installers:
#   - Setup and Presetup: the installer's own command-line tail appended, a quoted file name
#     with spaces, a missing Presetup, a document opened with xdg-open, "sfxname" and the
#     working folder as the started program sees them (the recorder program writes them
#     down), an extracted script started although the archive carries no execute bit;
#   - Shortcut: desktop entries in the applications menu, the autostart folder and the
#     desktop folder of a private XDG home, checked field by field and by
#     desktop-file-validate where it is installed;
#   - SavePath: a second run proposes the folder chosen in the first and lists both;
#   - TempMode: a private folder, new on every run, passing over folders, files and links
#     planted under its names (also while the question is waiting), touching nothing
#     outside, and gone once Setup has ended.
#
#   actions.sh QEL RECORDER WORK
source "$(dirname "$0")/lib.sh"
qel=$1 recorder=$2 work=$3
fresh_dir "$work"
work=$(cd "$work" && pwd -P)

# A private home: nothing of the user running the tests is read or written.
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
unset XDG_DESKTOP_DIR
mkdir -p "$HOME"
# Programs found by name: only the test's own (xdg-open is the recorder under that name).
mkdir -p "$work/bin"
export PATH="$work/bin:/usr/bin:/bin"
export QEL_RECORD="$work/record.txt"
unset QEL_RECORD_WAIT QEL_RECORD_PROBE

payload="$work/payload"
mkdir -p "$payload"
cp "$recorder" "$payload/setup"
cp "$recorder" "$payload/my setup"
cp "$recorder" "$payload/prog.exe"
printf 'Read me first.\n' >"$payload/readme.txt"
printf 'icon\n' >"$payload/icon.png"
# A script that plants a link to a folder outside, inside the folder it runs in.
printf '#!/bin/sh\nln -s "$VICTIM" inside-link\nchmod +x "$(dirname "$0")/setup"\nexec "$(dirname "$0")/setup" "$@"\n' >"$payload/link.sh"

# installer NAME SCRIPT: $work/NAME, an installer of the payload with SCRIPT as comment.
installer() {
  printf '%s' "$2" >"$work/$1.txt"
  (cd "$payload" && run 0 "$work/$1-a.log" "$qel" a -m1 -z "$work/$1.txt" "$work/$1.qel" .)
  run 0 "$work/$1-sfx.log" "$qel" sfx "$work/$1.qel" "$work/$1"
}

# wait_for_records N: the record file holds N records (programs that are not waited for
# may still be writing when the installer has ended).
wait_for_records() {
  for _ in $(seq 200); do
    [ "$(grep -c '^end$' "$QEL_RECORD" 2>/dev/null || true)" -ge "$1" ] && return 0
    sleep 0.05
  done
  [ -f "$QEL_RECORD" ] && cat "$QEL_RECORD" >&2
  fail "expected $1 record(s) in $QEL_RECORD"
}

# record N: the Nth record, without its "end" line.
record() { awk -v n="$1" '/^end$/ { i++; next } i == n - 1' "$QEL_RECORD"; }

expect_record() {
  local got
  got=$(record "$1")
  if [ "$got" != "$2" ]; then
    diff <(echo "$2") <(echo "$got") >&2 || true
    fail "record $1 differs"
  fi
}

# entry_field FILE KEY: the value of a key of a desktop entry.
entry_field() { sed -n "s/^$2=//p" "$1"; }

step "Setup gets the installer's tail, Presetup runs before the extraction, both in the destination with sfxname"
installer tail "Path=.\\dest"$'\r\n'"Presetup=$recorder -p"$'\r\n'"Presetup=missing -q"$'\r\n'"Setup=setup /silent"$'\r\n'
mkdir -p "$work/run1"
rm -f "$QEL_RECORD"
(cd "$work/run1" && QEL_RECORD_PROBE=setup run 0 "$work/run1.log" ../tail /s </dev/null)
wait_for_records 2
dest="$work/run1/dest"
expect_record 1 "program=$recorder
arg=-p
arg=/s
cwd=$dest
sfxname=$work/tail
probe=no"
expect_record 2 "program=$dest/setup
arg=/silent
arg=/s
cwd=$dest
sfxname=$work/tail
probe=yes"
log_lacks "$work/run1.log" "error"
[ -f "$dest/readme.txt" ] || fail "nothing was installed"

step "a quoted file name with spaces, followed by parameters"
installer quoted $'Silent\r\nSetup="my setup" -x "a b"\r\n'
mkdir -p "$work/run2"
rm -f "$QEL_RECORD"
(cd "$work/run2" && run 0 "$work/run2.log" ../quoted </dev/null)
wait_for_records 1
expect_record 1 "program=$work/run2/my setup
arg=-x
arg=a b
cwd=$work/run2
sfxname=$work/quoted"

step "a document is opened with xdg-open; without xdg-open the run says so, goes on and ends with a warning"
installer document $'Silent\r\nSetup=readme.txt\r\n'
cp "$recorder" "$work/bin/xdg-open"
mkdir -p "$work/run3"
rm -f "$QEL_RECORD"
(cd "$work/run3" && run 0 "$work/run3.log" ../document </dev/null)
wait_for_records 1
expect_record 1 "program=$work/bin/xdg-open
arg=$work/run3/readme.txt
cwd=$work/run3
sfxname=$work/document"
rm "$work/bin/xdg-open"
rm -rf "$work/run3"/*
(cd "$work/run3" && run 1 "$work/run3b.log" ../document </dev/null)
log_has "$work/run3b.log" "Cannot open $work/run3/readme.txt: xdg-open is missing"

step "shortcuts: desktop entries in the menu, the autostart folder and the desktop folder"
mkdir -p "$XDG_CONFIG_HOME"
printf '# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR="$HOME/Schreibtisch"\n' >"$XDG_CONFIG_HOME/user-dirs.dirs"
installer shortcuts $'Silent\r\nOverwrite\r\nPath=.\\app dir\r\n'$'Shortcut=P,prog.exe -x,Tools\r\nShortcut=D,prog.exe,,Program,My Program\r\n'$'Shortcut=T,"my setup" --from "autostart",,,Autostart,icon.png\r\nShortcut=S,readme.txt\r\n'
mkdir -p "$work/run4"
(cd "$work/run4" && run 0 "$work/run4.log" ../shortcuts </dev/null)
app="$work/run4/app dir"
menu="$XDG_DATA_HOME/applications"
entry="$menu/Tools/prog.exe -x.desktop"
[ -f "$entry" ] || { find "$HOME" >&2; fail "no menu entry $entry"; }
[ "$(entry_field "$entry" Name)" = "prog.exe -x" ] || fail "menu entry name: $(entry_field "$entry" Name)"
[ "$(entry_field "$entry" Exec)" = "\"$app/prog.exe\" -x" ] || fail "menu entry Exec: $(entry_field "$entry" Exec)"
[ "$(entry_field "$entry" Path)" = "$app" ] || fail "menu entry Path: $(entry_field "$entry" Path)"
[ "$(entry_field "$entry" Type)" = Application ] || fail "menu entry type"
[ -x "$app/prog.exe" ] || fail "the shortcut's program was not made executable"
desktop="$HOME/Schreibtisch/My Program.desktop"
[ -f "$desktop" ] || { find "$HOME" >&2; fail "no desktop entry $desktop"; }
[ "$(entry_field "$desktop" Name)" = "My Program" ] || fail "desktop entry name"
[ "$(entry_field "$desktop" Comment)" = "Program" ] || fail "desktop entry comment"
[ "$(entry_field "$desktop" Exec)" = "\"$app/prog.exe\"" ] || fail "desktop entry Exec: $(entry_field "$desktop" Exec)"
[ -x "$desktop" ] || fail "the desktop launcher is not executable"
auto="$XDG_CONFIG_HOME/autostart/Autostart.desktop"
[ -f "$auto" ] || { find "$HOME" >&2; fail "no autostart entry"; }
[ "$(entry_field "$auto" Exec)" = "\"$app/my setup\" --from autostart" ] || fail "autostart Exec: $(entry_field "$auto" Exec)"
[ "$(entry_field "$auto" Icon)" = "$app/icon.png" ] || fail "autostart Icon: $(entry_field "$auto" Icon)"
doc="$menu/readme.txt.desktop"
[ "$(entry_field "$doc" Exec)" = "xdg-open \"$app/readme.txt\"" ] || fail "document Exec: $(entry_field "$doc" Exec)"
if command -v desktop-file-validate >/dev/null; then
  for f in "$entry" "$desktop" "$auto" "$doc"; do
    desktop-file-validate "$f" >"$work/validate.log" 2>&1 || { cat "$work/validate.log" >&2; fail "invalid entry $f"; }
  done
fi
# A second installation replaces its entries instead of adding new ones.
(cd "$work/run4" && run 0 "$work/run4b.log" ../shortcuts </dev/null)
[ "$(find "$menu" -name '*.desktop' | wc -l)" = 2 ] || { find "$menu" >&2; fail "entries were added twice"; }
[ -z "$(find "$HOME" -name '*.new')" ] || fail "a file written aside was left behind"

step "SavePath: the second run proposes the folder chosen in the first and lists both"
installer saved $'Path=App\r\nSavePath\r\n'
mkdir -p "$work/run5" "$work/run6"
chosen="$work/chosen place"
(cd "$work/run5" && run 0 "$work/run5.log" ../saved <<<"$chosen"$'\ny')
log_has "$work/run5.log" "Install into App?"
log_has "$work/run5.log" "Install into $chosen?"
[ -f "$chosen/readme.txt" ] || fail "not installed into the chosen folder"
[ "$(grep -v '^#' "$XDG_CONFIG_HOME/qel/destinations")" = "App	$chosen" ] ||
  { cat "$XDG_CONFIG_HOME/qel/destinations" >&2; fail "the remembered destination"; }
rm -rf "$chosen"
(cd "$work/run6" && run 0 "$work/run6.log" ../saved <<<"y")
log_has "$work/run6.log" "Destination folders offered:"
log_has "$work/run6.log" "  1. App"
log_has "$work/run6.log" "  2. $chosen"
log_has "$work/run6.log" "Install into $chosen?"
[ -f "$chosen/readme.txt" ] || fail "the second run did not install into the remembered folder"
# Picking the script's own proposal by its number.
(cd "$work/run6" && run 0 "$work/run6b.log" ../saved <<<$'1\ny')
log_has "$work/run6b.log" "Install into App?"
[ -f "$work/run6/App/readme.txt" ] || fail "not installed into the listed folder 1"
[ "$(grep -v "^#" "$XDG_CONFIG_HOME/qel/destinations")" = "App	$work/run6/App" ] ||
  { cat "$XDG_CONFIG_HOME/qel/destinations" "$work/run6b.log" >&2; fail "the destination was not remembered anew"; }

step "TempMode: private and new, planted names passed over, nothing outside touched, removed after Setup"
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR" "$work/victim"
echo "keep" >"$work/victim/precious.txt"
mkdir "$TMPDIR/QelSFX0"
echo "planted" >"$TMPDIR/QelSFX1"
ln -s "$work/victim" "$TMPDIR/QelSFX2"
ln -s "$work/nowhere" "$TMPDIR/QelSFX3"
installer temp $'TempMode\r\nSetup=link.sh -t\r\n'
mkdir -p "$work/run7"
rm -f "$QEL_RECORD" "$work/release"
(cd "$work/run7" && VICTIM="$work/victim" QEL_RECORD_WAIT="$work/release" ../temp -s </dev/null >"$work/run7.log" 2>&1) &
installer_pid=$!
wait_for_records 1
folder="$TMPDIR/QelSFX4"
expect_record 1 "program=$folder/setup
arg=-t
arg=-s
cwd=$folder
sfxname=$work/temp"
[ "$(stat -c '%a %U' "$folder")" = "700 $(id -un)" ] || fail "the TempMode folder is $(stat -c '%a %U' "$folder")"
[ -L "$folder/inside-link" ] || fail "the Setup script did not run"
touch "$work/release"
got=0
wait "$installer_pid" || got=$?
[ "$got" = 0 ] || { cat "$work/run7.log" >&2; fail "TempMode run ended with $got"; }
[ ! -e "$folder" ] || fail "the TempMode folder is still there after Setup"
[ -d "$TMPDIR/QelSFX0" ] && [ -z "$(ls -A "$TMPDIR/QelSFX0")" ] || fail "the planted folder changed"
[ "$(cat "$TMPDIR/QelSFX1")" = planted ] || fail "the planted file changed"
[ "$(readlink "$TMPDIR/QelSFX2")" = "$work/victim" ] || fail "the planted link changed"
[ "$(readlink "$TMPDIR/QelSFX3")" = "$work/nowhere" ] && [ ! -e "$work/nowhere" ] || fail "the dangling link was followed"
[ "$(ls -A "$work/victim")" = precious.txt ] && [ "$(cat "$work/victim/precious.txt")" = keep ] ||
  fail "the folder behind the links was touched"
[ -z "$(ls -A "$work/run7")" ] || fail "TempMode installed into the current folder"

step "TempMode: a link planted while the question waits is passed over"
rm -rf "$TMPDIR"/*
installer asked $'TempMode=Install now?@Setup\r\n'
mkfifo "$work/answer"
(cd "$work/run7" && ../asked <"$work/answer" >"$work/run8.log" 2>&1) &
installer_pid=$!
exec 7>"$work/answer"
for _ in $(seq 200); do grep -q "Install now?" "$work/run8.log" && break; sleep 0.05; done
log_has "$work/run8.log" "Install now?"
ln -s "$work/victim" "$TMPDIR/QelSFX0"
echo y >&7
exec 7>&-
got=0
wait "$installer_pid" || got=$?
[ "$got" = 0 ] || { cat "$work/run8.log" >&2; fail "the asked TempMode run ended with $got"; }
[ "$(ls -A "$work/victim")" = precious.txt ] || fail "the installation went through the planted link"
[ "$(ls -A "$TMPDIR")" = QelSFX0 ] || { ls -la "$TMPDIR" >&2; fail "the TempMode folder was left behind"; }

step "TempMode declined: nothing created, nothing removed"
rm -f "$TMPDIR/QelSFX0"
mkdir "$TMPDIR/QelSFX0"
echo "someone's" >"$TMPDIR/QelSFX0/file"
(cd "$work/run7" && run 255 "$work/run9.log" ../asked <<<"n")
[ "$(ls -A "$TMPDIR")" = QelSFX0 ] && [ "$(cat "$TMPDIR/QelSFX0/file")" = "someone's" ] ||
  fail "the declined run changed the temporary folder"

rm -rf "$work"
echo "PASS"
