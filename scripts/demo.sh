#!/usr/bin/env bash
# The main job on the bundled demo: builds the tools and stubs, packs examples/demo into an
# archive with the installation script examples/demo-script.txt, glues it to the Linux stub
# and to the Windows stubs, then runs the Linux installer and the Windows x64 installer
# (under Wine) silently, each into a fresh folder under build/demo/, and shows what they
# installed.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root="$PWD"
scripts/setup.sh
scripts/build.sh native win64 win32

out="$root/build/demo"
rm -rf "$out"
mkdir -p "$out"
# Git keeps no read-only bits: the demo's settings file is meant to install read-only.
chmod a-w examples/demo/data/settings.ini

qel="$root/build/native/qel"
# The archive holds the demo's contents at its top level, with the script as its comment.
(cd examples/demo && "$qel" a -m5 -s -z ../demo-script.txt "$out/demo.qel" .)
"$qel" l "$out/demo.qel"
"$qel" sfx "$out/demo.qel" "$out/demo-setup"
"$qel" sfx --stub build/win64/qelsfx.exe "$out/demo.qel" "$out/demo-setup-x64.exe"
"$qel" sfx --stub build/win32/qelsfx.exe "$out/demo.qel" "$out/demo-setup.exe"
ls -l "$out"

show_tree() {
  (cd "$1" && find . -mindepth 1 | sort | while read -r f; do
     if [ -d "$f" ]; then
       echo "  ${f#./}/"
     else
       perm=$(stat -c %A "$f")
       note=""
       [ "${perm:2:1}" = w ] || note=", read-only"
       printf '  %-28s %6d bytes, modified %s%s\n' "${f#./}" "$(stat -c %s "$f")" "$(date -r "$f" '+%Y-%m-%d %H:%M:%S')" "$note"
     fi
   done)
}

# The script proposes the folder QelDemo in the current folder; a silent run (-s) takes it
# without asking and shows neither the text nor the licence.
echo "== Linux installer, silent, into build/demo/linux"
mkdir -p "$out/linux"
(cd "$out/linux" && ../demo-setup -s)
echo "exit code $?"
show_tree "$out/linux"

echo "== Windows x64 installer under Wine, silent, into build/demo/wine"
mkdir -p "$out/wine"
export WINEPREFIX="$root/build/wineprefix"
(cd "$out/wine" && "$root/scripts/wine-run" ../demo-setup-x64.exe -s)
echo "exit code $?"
show_tree "$out/wine"
diff -r "$out/linux" "$out/wine" && echo "== both installers installed the same files"

# A translated installer: the German texts of examples/translations/german.txt go between
# the stub and the archive (UTF-8 for Linux, code page 1252 for Windows). The German Linux
# installer runs interactively here, its questions answered through standard input.
echo "== German installers (examples/translations/german.txt)"
"$qel" sfx --texts examples/translations/german.txt "$out/demo.qel" "$out/demo-setup-de"
"$qel" sfx --stub build/win32/qelsfx.exe --texts examples/translations/german.txt --codepage 1252 \
  "$out/demo.qel" "$out/demo-setup-de.exe"
ls -l "$out/demo-setup-de" "$out/demo-setup-de.exe"
echo "== German Linux installer, licence and destination accepted with \"j\", into build/demo/linux-de"
mkdir -p "$out/linux-de"
(cd "$out/linux-de" && printf 'j\nj\n' | ../demo-setup-de)
echo "exit code $?"
diff -r "$out/linux" "$out/linux-de" && echo "== the German installer installed the same files"
