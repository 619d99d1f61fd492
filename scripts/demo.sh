#!/usr/bin/env bash
# The main job on the bundled demo: builds the tools and stubs, packs examples/demo into an
# archive with the installation script examples/demo-script.txt, glues it to the Linux stub
# and to the Windows stubs, then runs the Linux installer and the Windows x64 installer
# (under Wine) silently, each into a fresh folder under build/demo/, and shows what they
# installed and what the script's actions did: the Setup program (examples/setup/
# finished.c, built for each system, so each installer gets an archive of its own) and the
# desktop shortcut (a desktop entry in a private home under build/demo/ on Linux, a .lnk
# in Wine's desktop folder).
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
# The Setup program of the script, for each system.
cc -O2 -o "$out/finished-linux" examples/setup/finished.c
x86_64-w64-mingw32-gcc -O2 -mwindows -o "$out/finished-x64.exe" examples/setup/finished.c
i686-w64-mingw32-gcc -O2 -mwindows -o "$out/finished-x86.exe" examples/setup/finished.c
# pack NAME PROGRAM: build/demo/NAME.qel, the demo's contents at the archive's top level with
# PROGRAM as finished.exe, and the script as its comment.
pack() {
  rm -rf "$out/$1"
  cp -a examples/demo "$out/$1"
  cp -p "$2" "$out/$1/finished.exe"
  (cd "$out/$1" && "$qel" a -m5 -s -z "$root/examples/demo-script.txt" "$out/$1.qel" .)
}
pack demo-linux "$out/finished-linux"
pack demo-x64 "$out/finished-x64.exe"
pack demo-x86 "$out/finished-x86.exe"
"$qel" l "$out/demo-linux.qel"
"$qel" sfx "$out/demo-linux.qel" "$out/demo-setup"
"$qel" sfx --stub build/win64/qelsfx.exe "$out/demo-x64.qel" "$out/demo-setup-x64.exe"
"$qel" sfx --stub build/win32/qelsfx.exe "$out/demo-x86.qel" "$out/demo-setup.exe"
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

# wait_for FILE: the Setup program runs after the installer has ended; its note comes soon.
wait_for() {
  for _ in $(seq 100); do [ -f "$1" ] && return 0; sleep 0.1; done
  echo "(no $1)"
}

# The script proposes the folder QelDemo in the current folder; a silent run (-s) takes it
# without asking and shows neither the text nor the licence. The shortcut goes to the
# desktop folder of a private home, so the demo leaves the user's own desktop alone.
echo "== Linux installer, silent, into build/demo/linux"
mkdir -p "$out/linux" "$out/home"
(cd "$out/linux" && HOME="$out/home" XDG_CONFIG_HOME="$out/home/.config" XDG_DATA_HOME="$out/home/.local/share" ../demo-setup -s)
echo "exit code $?"
wait_for "$out/linux/QelDemo/finished.txt"
show_tree "$out/linux"
echo "-- the Setup program's note, finished.txt:"
cat "$out/linux/QelDemo/finished.txt"
echo "-- the desktop entry of the shortcut, build/demo/home/Desktop/Qel demo manual.desktop:"
cat "$out/home/Desktop/Qel demo manual.desktop"

# A Wine of the demo's own: Wine makes the desktop folder of its users a link to the home
# folder's desktop, here that of a private home under build/demo/.
echo "== Windows x64 installer under Wine, silent, into build/demo/wine"
mkdir -p "$out/wine" "$out/wine-home/Desktop"
export WINEPREFIX="$out/wineprefix"
(cd "$out/wine" && HOME="$out/wine-home" XDG_CONFIG_HOME="$out/wine-home/.config" \
   "$root/scripts/wine-run" ../demo-setup-x64.exe -s)
echo "exit code $?"
wait_for "$out/wine/QelDemo/finished.txt"
show_tree "$out/wine"
echo "-- the Setup program's note, finished.txt:"
cat "$out/wine/QelDemo/finished.txt"
echo "-- the shortcut in Wine's desktop folder, build/demo/wine-home/Desktop/Qel demo manual.lnk:"
link="$out/wine-home/Desktop/Qel demo manual.lnk"
if [ -f "$link" ]; then
  file -b "$link"
  { strings -n 8 "$link"; strings -n 8 -e l "$link"; } | grep -i -e 'manual' -e 'QelDemo' | sort -u || true
else
  echo "(no shortcut)"
fi
# The Setup program and its note differ between the systems; everything else is the same.
diff -r -x finished.exe -x finished.txt "$out/linux" "$out/wine" && echo "== both installers installed the same files"

# A translated installer: the German texts of examples/translations/german.txt go between
# the stub and the archive (UTF-8 for Linux, code page 1252 for Windows). The German Linux
# installer runs interactively here, its questions answered through standard input.
echo "== German installers (examples/translations/german.txt)"
"$qel" sfx --texts examples/translations/german.txt "$out/demo-linux.qel" "$out/demo-setup-de"
"$qel" sfx --stub build/win32/qelsfx.exe --texts examples/translations/german.txt --codepage 1252 \
  "$out/demo-x86.qel" "$out/demo-setup-de.exe"
ls -l "$out/demo-setup-de" "$out/demo-setup-de.exe"
echo "== German Linux installer, licence and destination accepted with \"j\", into build/demo/linux-de"
mkdir -p "$out/linux-de"
(cd "$out/linux-de" && printf 'j\nj\n' | HOME="$out/home" XDG_CONFIG_HOME="$out/home/.config" \
   XDG_DATA_HOME="$out/home/.local/share" ../demo-setup-de)
echo "exit code $?"
wait_for "$out/linux-de/QelDemo/finished.txt"
diff -r -x finished.txt "$out/linux" "$out/linux-de" && echo "== the German installer installed the same files"
