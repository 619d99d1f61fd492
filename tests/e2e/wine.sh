#!/usr/bin/env bash
# The Windows programs under Wine against the Linux ones, one part per run:
#   qel-x       qel.exe x extracts archives written by the Linux qel (compressed, solid)
#   stub        the Windows installer, glued by the Linux qel sfx, installs silently
#   attributes  an archive written by qel.exe a carries the read-only attribute, which
#               the Windows and the Linux installers both restore
#   encrypted   qel.exe t and x with the password of archives that the Linux qel
#               encrypted (data and headers, both key derivations, a non-ASCII password)
#   signed      installers signed after qel sfx (one file, and the first of a
#               multi-volume set) verify, install, and pass qel.exe t
#   authoring   qel.exe sfx with an icon, version texts and an execution level writes
#               the same bytes as the Linux qel; qel.exe l, l -c, t and x read installers
#               (Windows and Linux) like archives; qel.exe check-script
#   host-windows  an archive for Windows made by the Linux qel a --host windows carries
#               Windows attributes: qel.exe x restores the read-only attribute
# Skipped when the native build (the Linux qel and qelsfx) is missing.
#
#   wine.sh PART NATIVE_BUILD QEL_EXE QELSFX_EXE WINE_RUN CORPUS WORK
source "$(dirname "$0")/lib.sh"
part=$1 native=$2 qel_exe=$3 qelsfx_exe=$4 wine_run=$5 corpus=$6 work=$7
qel="$native/qel"
if [ ! -x "$qel" ] || [ ! -x "$native/qelsfx" ]; then
  echo "skipped: no native build in $native"
  exit "$E2E_SKIP"
fi
fresh_dir "$work"

# The Windows installer sets folder times through the ANSI form of the name only: a
# folder whose name the ANSI code page cannot hold keeps the time of its creation.
untimed=("Ünïcødé 名前")

# install_windows ARCHIVE NAME: the Windows installer of ARCHIVE, run silently in the fresh
# folder $work/NAME.
install_windows() {
  run 0 "$work/$2-sfx.log" "$qel" sfx --stub "$qelsfx_exe" "$1" "$work/$2.exe"
  mkdir "$work/$2"
  (cd "$work/$2" && run 0 "$work/$2.log" "$wine_run" "../$2.exe" -s </dev/null)
}

case "$part" in
  qel-x)
    (cd "$corpus" && run 0 "$work/a3.log" "$qel" a -m3 "$work/m3.qel" tree)
    (cd "$corpus" && run 0 "$work/a5.log" "$qel" a -m5 -s "$work/m5-solid.qel" tree)
    for name in m3 m5-solid; do
      step "qel.exe x $name.qel"
      (cd "$work" && run 0 "$work/x-$name.log" "$wine_run" "$qel_exe" x -o "x-$name" "$name.qel" </dev/null)
      compare_trees "$corpus/tree" "$work/x-$name/tree" plain "${untimed[@]}"
    done
    ;;
  stub)
    (cd "$corpus" && run 0 "$work/a.log" "$qel" a -m3 "$work/m3.qel" tree)
    step "qelsfx.exe -s"
    install_windows "$work/m3.qel" setup
    compare_trees "$corpus/tree" "$work/setup/tree" plain "${untimed[@]}"
    ;;
  attributes)
    step "qel.exe a"
    # Wine sees the Linux root as drive Z:.
    (cd "$corpus" && run 0 "$work/a.log" "$wine_run" "$qel_exe" a -m3 "Z:$work/windows.qel" tree </dev/null)
    run 0 "$work/l.log" "$qel" l "$work/windows.qel"
    log_has "$work/l.log" ".R..A"
    step "Windows installer"
    install_windows "$work/windows.qel" setup
    compare_trees "$corpus/tree" "$work/setup/tree" kept "${untimed[@]}"
    step "Linux installer"
    run 0 "$work/sfx.log" "$qel" sfx "$work/windows.qel" "$work/linux-setup"
    mkdir "$work/linux"
    (cd "$work/linux" && run 0 "$work/linux.log" ../linux-setup -s </dev/null)
    compare_trees "$corpus/tree" "$work/linux/tree" kept
    ;;
  encrypted)
    # The installer's engine takes passwords in the ANSI code page (Wine's default: 1252),
    # so a non-ASCII password is one whose characters that code page holds.
    password='Pässwörd Ünïcødé'
    (cd "$corpus" && run 0 "$work/a-hp.log" "$qel" a -m3 -hp "$password" "$work/hp36.qel" tree)
    (cd "$corpus" && run 0 "$work/a-p.log" "$qel" a -m5 -s --key-version 29 -p "$password" "$work/p29.qel" tree)
    for name in hp36 p29; do
      step "qel.exe t and x $name.qel"
      (cd "$work" && run 0 "$work/t-$name.log" "$wine_run" "$qel_exe" t -p "$password" "$name.qel" </dev/null)
      (cd "$work" && run 0 "$work/x-$name.log" "$wine_run" "$qel_exe" x -p "$password" -o "x-$name" "$name.qel" </dev/null)
      compare_trees "$corpus/tree" "$work/x-$name/tree" plain "${untimed[@]}"
      (cd "$work" && run 3 "$work/wrong-$name.log" "$wine_run" "$qel_exe" t -p wrong "$name.qel" </dev/null)
    done
    log_has "$work/wrong-p29.log" "CRC failed in the encrypted file"
    ;;
  signed)
    make_certificate "$work"
    (cd "$corpus" && run 0 "$work/a.log" "$qel" a -m3 "$work/m3.qel" tree)
    run 0 "$work/sfx.log" "$qel" sfx --stub "$qelsfx_exe" "$work/m3.qel" "$work/unsigned.exe"
    sign_program "$work" "$work/unsigned.exe" "$work/setup.exe"
    verify_signature "$work" "$work/setup.exe"
    step "the signed installer, silently"
    mkdir "$work/setup"
    (cd "$work/setup" && run 0 "$work/setup.log" "$wine_run" ../setup.exe -s </dev/null)
    compare_trees "$corpus/tree" "$work/setup/tree" plain "${untimed[@]}"
    step "qel.exe t on the signed installer"
    (cd "$work" && run 0 "$work/t.log" "$wine_run" "$qel_exe" t setup.exe </dev/null)
    step "a multi-volume installer whose first file is signed"
    (cd "$corpus" && run 0 "$work/va.log" "$qel" a -m0 -v 2m "$work/vol.qel" tree)
    mkdir "$work/ship"
    run 0 "$work/vsfx.log" "$qel" sfx --stub "$qelsfx_exe" "$work/vol.part1.qel" "$work/ship/unsigned.exe"
    for v in "$work"/ship/unsigned.q*; do mv "$v" "$work/ship/setup.${v##*.}"; done
    sign_program "$work" "$work/ship/unsigned.exe" "$work/ship/setup.exe"
    rm "$work/ship/unsigned.exe"
    verify_signature "$work" "$work/ship/setup.exe"
    mkdir "$work/volumes"
    (cd "$work/volumes" && run 0 "$work/volumes.log" "$wine_run" ../ship/setup.exe -s </dev/null)
    compare_trees "$corpus/tree" "$work/volumes/tree" plain "${untimed[@]}"
    ;;
  authoring)
    printf 'Title=Wine authoring\r\nPath=.\\app\r\nSetup=tree\\repetitive.txt\r\n' >"$work/script.txt"
    (cd "$corpus" && run 0 "$work/a.log" "$qel" a -m3 -z "$work/script.txt" "$work/m3.qel" tree)
    make_ico "$work/app.ico" 16 32
    options=(--icon app.ico --version "ProductName=Wine App" --version "FileVersion=1.2.3" --elevation highestAvailable)
    step "qel.exe sfx with resources writes what the Linux qel writes"
    run 0 "$work/linux-sfx.log" "$qel" sfx --stub "$qelsfx_exe" "${options[@]/#app.ico/$work/app.ico}" "$work/m3.qel" "$work/linux.exe"
    (cd "$work" && run 0 "$work/wine-sfx.log" "$wine_run" "$qel_exe" sfx --stub "Z:$qelsfx_exe" "${options[@]}" m3.qel wine.exe </dev/null)
    cmp "$work/linux.exe" "$work/wine.exe" || fail "qel.exe sfx and qel sfx wrote different installers"
    run 0 "$work/sfx-linux.log" "$qel" sfx --stub "$native/qelsfx" "$work/m3.qel" "$work/linux-setup"
    for setup in wine.exe linux-setup; do
      step "qel.exe l, l -c, t and x on $setup"
      (cd "$work" && run 0 "$work/l-$setup.log" "$wine_run" "$qel_exe" l "$setup" </dev/null)
      log_has "$work/l-$setup.log" "repetitive.txt"
      (cd "$work" && run 0 "$work/c-$setup.log" "$wine_run" "$qel_exe" l -c "$setup" </dev/null)
      cmp "$work/c-$setup.log" "$work/script.txt" || fail "qel.exe l -c $setup does not show the script"
      (cd "$work" && run 0 "$work/t-$setup.log" "$wine_run" "$qel_exe" t "$setup" </dev/null)
      (cd "$work" && run 0 "$work/x-$setup.log" "$wine_run" "$qel_exe" x -o "x-$setup" "$setup" </dev/null)
      compare_trees "$corpus/tree" "$work/x-$setup/tree" plain "${untimed[@]}"
    done
    step "qel.exe check-script"
    (cd "$work" && run 0 "$work/check.log" "$wine_run" "$qel_exe" check-script script.txt m3.qel </dev/null)
    printf 'Setup=missing.exe\r\n' >"$work/bad.txt"
    (cd "$work" && run 1 "$work/bad.log" "$wine_run" "$qel_exe" check-script bad.txt m3.qel </dev/null)
    log_has "$work/bad.log" "bad.txt:1: warning: Setup runs \"missing.exe\""
    ;;
  host-windows)
    mkdir -p "$work/payload/app"
    echo "locked" >"$work/payload/app/locked.txt"
    echo "plain" >"$work/payload/app/plain.txt"
    chmod 0444 "$work/payload/app/locked.txt"
    step "qel a --host windows, qel.exe x"
    (cd "$work/payload" && run 0 "$work/a.log" "$qel" a -m3 --host windows "$work/windows.qel" app)
    (cd "$work" && run 0 "$work/x.log" "$wine_run" "$qel_exe" x -o x windows.qel </dev/null)
    [ "$(writable "$work/x/app/locked.txt")" = no ] || fail "locked.txt lost its read-only attribute"
    [ "$(writable "$work/x/app/plain.txt")" = yes ] || fail "plain.txt became read-only"
    ;;
  *)
    fail "unknown part $part"
    ;;
esac

rm -rf "$work"
echo "passed"
