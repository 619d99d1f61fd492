#!/usr/bin/env bash
# The Windows programs under Wine against the Linux ones, one part per run:
#   qel-x       qel.exe x extracts archives written by the Linux qel (compressed, solid)
#   stub        the Windows installer, glued by the Linux qel sfx, installs silently
#   attributes  an archive written by qel.exe a carries the read-only attribute, which
#               the Windows and the Linux installers both restore
#   encrypted   qel.exe t and x with the password of archives that the Linux qel
#               encrypted (data and headers, both key derivations, a non-ASCII password)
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
  *)
    fail "unknown part $part"
    ;;
esac

rm -rf "$work"
echo "passed"
