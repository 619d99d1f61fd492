#!/usr/bin/env bash
# Translated Linux installers: `qel texts` gives the template, a translated copy goes into
# the installer with `qel sfx --texts`, and the installer asks, reports and answers in the
# translation (its own terminal texts, the string table and the licence title). The
# translations in examples/ convert without a warning for their Windows code pages too.
#
#   texts.sh QEL WORK
source "$(dirname "$0")/lib.sh"
qel=$1 work=$2
examples="$(cd "$(dirname "$0")/../../examples/translations" && pwd)"
stub="$(dirname "$qel")/qelsfx"
fresh_dir "$work"

step "the stub's own image holds no marker of translated texts"
if grep -qaF '***messages**' "$stub"; then fail "qelsfx contains the message marker"; fi

payload="$work/payload"
mkdir -p "$payload/app"
echo "new a" >"$payload/app/a.txt"
(cd "$payload" && run 0 "$work/a.log" "$qel" a -m3 "$work/setup.qel" app)
printf 'License\r\n{\r\nYou agree.\r\n}\r\n' >"$work/script.txt"
(cd "$payload" && run 0 "$work/a2.log" "$qel" a -m3 -z "$work/script.txt" "$work/licensed.qel" app)

step "qel texts: one entry per text, each below its remark"
run 0 "$work/template.txt" "$qel" texts
[ "$(head -n 1 "$work/template.txt")" = "***messages***" ] || fail "the template does not start with the marker"
entries=$(grep -cE '^[0-9a-f]{8}="' "$work/template.txt")
[ "$entries" -gt 80 ] || fail "only $entries entries in the template"
[ "$(grep -cE '^; ' "$work/template.txt")" -gt "$entries" ] || fail "entries without remarks"
grep -qxF '; STARTDLG button IDOK: "Install"' "$work/template.txt" || fail "no remark for the Install button"

step "round trip: a template with two entries changed"
sed -e 's/^\([0-9a-f]\{8\}\)="Install into %s? \[Y\/n\] "$/\1="INSTALL HERE (%s)? [Y\/n] "/' \
    -e 's/^\([0-9a-f]\{8\}\)="Extracting %s"$/\1="UNPACKING %s"/' "$work/template.txt" >"$work/changed.txt"
[ "$(diff "$work/template.txt" "$work/changed.txt" | grep -c '^>')" = 2 ] || fail "sed did not change two entries"
run 0 "$work/sfx-changed.log" "$qel" sfx --texts "$work/changed.txt" "$work/setup.qel" "$work/changed"
[ ! -s "$work/sfx-changed.log" ] || { cat "$work/sfx-changed.log"; fail "warnings for the changed template"; }
mkdir -p "$work/run1"
(cd "$work/run1" && run 0 "$work/run1.log" ../changed <<<"y")
log_has "$work/run1.log" "INSTALL HERE ($work/run1)? [Y/n]"
log_has "$work/run1.log" "UNPACKING app/a.txt"
log_lacks "$work/run1.log" "Install into"

step "German: questions, reports and answers"
run 0 "$work/sfx-de.log" "$qel" sfx --texts "$examples/german.txt" "$work/licensed.qel" "$work/german"
[ ! -s "$work/sfx-de.log" ] || { cat "$work/sfx-de.log"; fail "warnings for german.txt"; }
mkdir -p "$work/run2/app"
echo "old a" >"$work/run2/app/a.txt"
# The licence accepted with "j", the destination with "J", the replace question with "a"
# (Ja für alle).
(cd "$work/run2" && run 0 "$work/run2.log" ../german <<<$'j\nJ\na')
log_has "$work/run2.log" "== Lizenz =="
log_has "$work/run2.log" "Lizenz annehmen? [j/N]"
log_has "$work/run2.log" "Nach $work/run2 installieren? [J/n]"
log_has "$work/run2.log" "Die folgende Datei gibt es bereits"
log_has "$work/run2.log" "[J]a, Ja für [a]lle, [N]ein, Nein für a[l]le, [U]mbenennen, A[b]brechen?"
log_has "$work/run2.log" "Entpacke app/a.txt"
[ "$(head -n 1 "$work/run2/app/a.txt")" = "new a" ] || fail "Ja für alle did not replace a.txt"
# The English answers work in every translation; "n" declines.
mkdir -p "$work/run3"
(cd "$work/run3" && run 255 "$work/run3.log" ../german <<<$'yes\nn')
[ ! -e "$work/run3/app" ] || fail "installed although declined"

step "Hebrew for Linux (UTF-8)"
run 0 "$work/sfx-he.log" "$qel" sfx --texts "$examples/hebrew.txt" "$work/setup.qel" "$work/hebrew"
[ ! -s "$work/sfx-he.log" ] || { cat "$work/sfx-he.log"; fail "warnings for hebrew.txt"; }
mkdir -p "$work/run4"
(cd "$work/run4" && run 0 "$work/run4.log" ../hebrew <<<"y")
log_has "$work/run4.log" "להתקין אל $work/run4? [Y/n]"
log_has "$work/run4.log" "מחלץ את app/a.txt"

step "the examples in their Windows code pages"
head -c 4000 /dev/zero | sed 's/^/MZ/' >"$work/stub.exe"
for pair in german:1252 hebrew:1255; do
  name=${pair%%:*} cp=${pair##*:}
  run 0 "$work/sfx-$name-win.log" "$qel" sfx --stub "$work/stub.exe" --texts "$examples/$name.txt" --codepage "$cp" \
    "$work/setup.qel" "$work/$name.exe"
  [ ! -s "$work/sfx-$name-win.log" ] || { cat "$work/sfx-$name-win.log"; fail "warnings for $name.txt in $cp"; }
done
run 2 "$work/sfx-he-1252.log" "$qel" sfx --stub "$work/stub.exe" --texts "$examples/hebrew.txt" --codepage 1252 \
  "$work/setup.qel" "$work/wrong.exe"
log_has "$work/sfx-he-1252.log" "hebrew.txt, line"
log_has "$work/sfx-he-1252.log" "has no form in code page 1252"

echo "all translated-installer checks passed"
