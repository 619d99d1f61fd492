#!/usr/bin/env bash
# Authoring installers as a build job would: the same inputs give the same archive and
# installer bytes; installers are read by qel l, t and x like archives; the script is
# checked; the Windows stubs (when their presets were built) take an icon, version texts
# and an execution level, stay readable by objdump and keep a right checksum; a signed
# installer verifies and still lists, tests and extracts, multi-volume ones too; a signed
# stub loses its old signature in qel sfx.
#
#   authoring.sh QEL QELSFX SOURCE_DIR CORPUS WIN32_STUB WIN64_STUB WORK
source "$(dirname "$0")/lib.sh"
qel=$1 qelsfx=$2 source_dir=$3 corpus=$4 win32_stub=$5 win64_stub=$6 work=$7
fresh_dir "$work"
unset SOURCE_DATE_EPOCH

# The Windows stubs of the presets that were built, with the objdump that reads each.
stubs=()
objdumps=()
[ -f "$win32_stub" ] && stubs+=("$win32_stub") && objdumps+=(i686-w64-mingw32-objdump)
[ -f "$win64_stub" ] && stubs+=("$win64_stub") && objdumps+=(x86_64-w64-mingw32-objdump)
[ ${#stubs[@]} -gt 0 ] || echo "note: no Windows stubs built; their parts are skipped"

step "the demo archive and its installers, built twice, compare equal"
cp -a "$source_dir/examples" "$work/examples"
# The demo's Setup program is compiled by the demo script; the checker only needs a file of
# that name in the archive, so a stand-in takes its place here.
printf 'stand-in\n' > "$work/examples/demo/finished.exe"
for n in 1 2; do
  (cd "$work/examples/demo" && run 0 "$work/demo-a$n.log" "$qel" a -m5 -s -z ../demo-script.txt "$work/demo$n.qel" .)
  run 0 "$work/demo-sfx$n.log" "$qel" sfx --stub "$qelsfx" "$work/demo$n.qel" "$work/demo-setup$n"
  for i in "${!stubs[@]}"; do
    run 0 "$work/demo-sfx$n-$i.log" "$qel" sfx --stub "${stubs[$i]}" "$work/demo$n.qel" "$work/demo-setup$n-$i.exe"
  done
done
cmp "$work/demo1.qel" "$work/demo2.qel" || fail "two builds of the demo archive differ"
cmp "$work/demo-setup1" "$work/demo-setup2" || fail "two builds of the Linux demo installer differ"
for i in "${!stubs[@]}"; do
  cmp "$work/demo-setup1-$i.exe" "$work/demo-setup2-$i.exe" || fail "two builds of ${stubs[$i]##*/} installers differ"
  # The stub carries no link time: the build of the stub is repeatable too.
  "${objdumps[$i]}" -p "${stubs[$i]}" >"$work/stub-$i.txt"
  grep -q "^Time/Date.*Jan  1 00:00:00 1970" "$work/stub-$i.txt" || fail "${stubs[$i]} has a link time"
done

step "every method and the two threads give the same bytes again"
for options in "-m1" "-m3" "-m5" "-m3 -s" "-mt" "-m3 -v 1m"; do
  for n in 1 2; do
    rm -rf "$work/rep$n" && mkdir "$work/rep$n"
    # shellcheck disable=SC2086
    (cd "$corpus" && run 0 "$work/rep$n.log" "$qel" a $options "$work/rep$n/r.qel" tree)
  done
  diff -r "$work/rep1" "$work/rep2" >/dev/null || fail "two archives of the corpus with $options differ"
done
# Encrypted archives differ by their random salts, and only by them: both decode.
for n in 1 2; do (cd "$corpus" && run 0 "$work/p$n.log" "$qel" a -m3 -p secret "$work/p$n.qel" tree); done
! cmp -s "$work/p1.qel" "$work/p2.qel" || fail "two encrypted archives have the same salts"
run 0 "$work/p-t.log" "$qel" t -p secret "$work/p2.qel" </dev/null

step "SOURCE_DATE_EPOCH is the time stamp of Windows installers"
for i in "${!stubs[@]}"; do
  SOURCE_DATE_EPOCH=1700000000 run 0 "$work/epoch.log" "$qel" sfx --stub "${stubs[$i]}" "$work/demo1.qel" "$work/epoch-$i.exe"
  "${objdumps[$i]}" -p "$work/epoch-$i.exe" >"$work/epoch-$i.txt"
  log_has "$work/epoch-$i.txt" "Tue Nov 14 22:13:20 2023"
  SOURCE_DATE_EPOCH=soon run 7 "$work/epoch-bad.log" "$qel" sfx --stub "${stubs[$i]}" "$work/demo1.qel" "$work/bad.exe"
  log_has "$work/epoch-bad.log" "SOURCE_DATE_EPOCH"
done

step "the demo script passes the checker; qel l -c shows it"
run 0 "$work/check.log" "$qel" check-script "$work/examples/demo-script.txt" "$work/demo1.qel"
[ ! -s "$work/check.log" ] || { cat "$work/check.log"; fail "the demo script has warnings"; }
run 0 "$work/comment.log" "$qel" l -c "$work/demo1.qel"
cmp "$work/comment.log" "$work/examples/demo-script.txt" || fail "qel l -c does not show the script as written"

step "qel l -c: a script with terminal controls goes to a file as written, to a terminal harmless"
printf 'Title=Demo\033]0;retitled\007\nSilent=1\n' >"$work/controls.txt"
printf 'payload\n' >"$work/payload.txt"
(cd "$work" && run 0 "$work/controls-a.log" "$qel" a -z controls.txt controls.qel payload.txt)
run 0 "$work/controls-file.log" "$qel" l -c "$work/controls.qel"
cmp "$work/controls-file.log" "$work/controls.txt" || fail "qel l -c into a file changed the script"
# script(1) gives qel a pseudo-terminal as its standard output.
script -qec "$(printf "%q " "$qel" l -c "$work/controls.qel")" /dev/null >"$work/controls-tty.log" </dev/null
log_has "$work/controls-tty.log" 'Title=Demo^[]0;retitled^G'
if LC_ALL=C grep -q $'\033' "$work/controls-tty.log"; then fail "qel l -c wrote an escape to the terminal"; fi

step "qel l, t and x read installers like archives"
installers=("$work/demo-setup1")
for i in "${!stubs[@]}"; do installers+=("$work/demo-setup1-$i.exe"); done
for setup in "${installers[@]}"; do
  name=${setup##*/}
  run 0 "$work/l-$name.log" "$qel" l "$setup"
  log_has "$work/l-$name.log" "README.txt"
  run 0 "$work/c-$name.log" "$qel" l -c "$setup"
  cmp "$work/c-$name.log" "$work/examples/demo-script.txt" || fail "qel l -c $name does not show the script"
  run 0 "$work/t-$name.log" "$qel" t "$setup" </dev/null
  run 0 "$work/x-$name.log" "$qel" x -o "$work/x-$name" "$setup" </dev/null
  diff -r "$work/examples/demo" "$work/x-$name" >/dev/null || fail "qel x $name extracted other files"
done

finish() {
  rm -rf "$work"
  echo "passed"
  exit 0
}
[ ${#stubs[@]} -gt 0 ] || finish

make_ico "$work/app.ico" 16 32 48
version=(--version "ProductName=Example App" --version "FileDescription=Example App Setup"
         --version "CompanyName=Example Ltd" --version "LegalCopyright=(c) 2024 Example Ltd"
         --version "FileVersion=2.5.1.0" --version "ProductVersion=2.5")
for i in "${!stubs[@]}"; do
  stub=${stubs[$i]} objdump=${objdumps[$i]}
  step "resources of ${stub#"$source_dir"/}"
  cp "$stub" "$work/stub-copy.exe"
  run 0 "$work/res-$i.log" "$qel" sfx --stub "$stub" --icon "$work/app.ico" "${version[@]}" \
    --elevation requireAdministrator "$work/demo1.qel" "$work/res-$i.exe"
  cmp "$stub" "$work/stub-copy.exe" || fail "qel sfx changed the stub file"
  "$objdump" -x "$work/res-$i.exe" >"$work/res-$i.txt" 2>"$work/res-$i.err" || fail "objdump cannot read res-$i.exe"
  [ ! -s "$work/res-$i.err" ] || { cat "$work/res-$i.err"; fail "objdump complains about res-$i.exe"; }
  log_has "$work/res-$i.txt" "Resource Directory [.rsrc]"
  log_has "$work/res-$i.txt" "Type Table"
  # objdump writes the resource tree with each entry's type: 3 icons, group 14, version 16.
  log_has "$work/res-$i.txt" "Entry: ID: 0x000010"
  grep -aq "requireAdministrator" "$work/res-$i.exe" || fail "no execution level in res-$i.exe"
  pe_checksum_ok "$work/res-$i.exe" || fail "the checksum of res-$i.exe is wrong"
  pe_checksum_ok "$work/demo-setup1-$i.exe" || fail "the checksum of demo-setup1-$i.exe is wrong"
  run 0 "$work/res-t-$i.log" "$qel" t "$work/res-$i.exe" </dev/null

  step "an icon that would push the archive out of the installer's reach"
  make_ico "$work/huge.ico" 256 200
  run 2 "$work/huge-$i.log" "$qel" sfx --stub "$stub" --icon "$work/huge.ico" "$work/demo1.qel" "$work/huge-$i.exe"
  log_has "$work/huge-$i.log" "a smaller icon would do"
  [ ! -e "$work/huge-$i.exe" ] || fail "an installer was left behind"
done

step "signing"
make_certificate "$work"
sign() { sign_program "$work" "$1" "$2"; }
verify() { verify_signature "$work" "$1"; }
for i in "${!stubs[@]}"; do
  sign "$work/res-$i.exe" "$work/signed-$i.exe"
  verify "$work/signed-$i.exe"
  run 0 "$work/signed-l-$i.log" "$qel" l "$work/signed-$i.exe"
  run 0 "$work/signed-t-$i.log" "$qel" t "$work/signed-$i.exe" </dev/null
  run 0 "$work/signed-x-$i.log" "$qel" x -o "$work/signed-x-$i" "$work/signed-$i.exe" </dev/null
  diff -r "$work/examples/demo" "$work/signed-x-$i" >/dev/null || fail "the signed installer extracted other files"

  # A signed stub: its signature would not cover the installer, so it comes off.
  sign "${stubs[$i]}" "$work/signed-stub-$i.exe"
  run 0 "$work/from-signed-$i.log" "$qel" sfx --stub "$work/signed-stub-$i.exe" "$work/demo1.qel" "$work/from-signed-$i.exe"
  log_has "$work/from-signed-$i.log" "signature of the stub"
  cmp "$work/from-signed-$i.exe" "$work/demo-setup1-$i.exe" || fail "the installer of a signed stub differs from the plain one"
  sign "$work/from-signed-$i.exe" "$work/resigned-$i.exe"
  verify "$work/resigned-$i.exe"
done

step "a multi-volume installer whose first file is signed"
(cd "$corpus" && run 0 "$work/va.log" "$qel" a -m0 -v 2m "$work/vol.qel" tree)
mkdir "$work/ship"
last=$((${#stubs[@]} - 1))
run 0 "$work/vsfx.log" "$qel" sfx --stub "${stubs[$last]}" "$work/vol.part1.qel" "$work/ship/unsigned.exe"
for v in "$work"/ship/unsigned.q*; do mv "$v" "$work/ship/setup.${v##*.}"; done
sign "$work/ship/unsigned.exe" "$work/ship/setup.exe"
rm "$work/ship/unsigned.exe"
verify "$work/ship/setup.exe"
run 0 "$work/vt.log" "$qel" t "$work/ship/setup.exe" </dev/null
log_has "$work/vt.log" "Extracting from setup.q00"
run 0 "$work/vx.log" "$qel" x -o "$work/vx" "$work/ship/setup.exe" </dev/null
compare_trees "$corpus/tree" "$work/vx/tree" modes

finish
