#!/usr/bin/env bash
# Encrypted archives end to end: qel a -p and -hp with both key derivations, stored and
# compressed, short, long and non-ASCII passwords; qel t and qel x with the password as
# an argument, from a file and from QEL_PASSWORD; the Linux installer answered on
# standard input (asked once for the whole run); wrong passwords and a cancelled question;
# a signal while the installer waits for the password on a terminal leaves the echo on.
#
#   encrypted.sh QEL WORK
source "$(dirname "$0")/lib.sh"
qel=$1 work=$2
fresh_dir "$work"

src="$work/src"
mkdir -p "$src/app/sub" "$src/app/empty"
python3 - "$src/app" <<'EOF'
import os, random, sys
root = sys.argv[1]
rng = random.Random(29)
words = [b"install", b"archive", b"window", b"folder", b"setup", b"qel"]
with open(os.path.join(root, "readme.txt"), "wb") as f:
    f.write(b" ".join(rng.choice(words) for _ in range(40000)))
with open(os.path.join(root, "random.bin"), "wb") as f:
    f.write(bytes(rng.getrandbits(8) for _ in range(70000)))
with open(os.path.join(root, "sub", "small.txt"), "wb") as f:
    f.write(b"fifteen bytes!\n")
open(os.path.join(root, "sub", "empty.dat"), "wb").close()
EOF
find "$src" -exec touch -d '2023-03-03 03:03:03' {} +

long=$(printf 'p%.0s' $(seq 126))
nonascii='Pässwörd 名前 ключ'

# roundtrip LABEL PASSWORD QEL_A_OPTIONS...: writes the archive, checks that its listing
# shows the encryption, then qel t, qel x and the installer restore the tree.
roundtrip() {
  local label=$1 password=$2
  shift 2
  local archive="$work/$label.qel"
  step "$label: qel a $*"
  (cd "$src" && run 0 "$work/$label-a.log" "$qel" a "$@" "$archive" app)
  step "$label: qel t, qel x"
  run 0 "$work/$label-t.log" "$qel" t -p "$password" "$archive" </dev/null
  run 0 "$work/$label-x.log" "$qel" x -p "$password" -o "$work/$label-x" "$archive" </dev/null
  log_lacks "$work/$label-x.log" "$password"
  compare_trees "$src" "$work/$label-x" plain
  step "$label: installer, the password on standard input"
  run 0 "$work/$label-sfx.log" "$qel" sfx "$archive" "$work/$label-setup"
  mkdir "$work/$label-i"
  # One line only: a second question would read the end of the input and cancel the run.
  (cd "$work/$label-i" && run 0 "$work/$label-i.log" "../$label-setup" -s <<<"$password")
  log_lacks "$work/$label-i.log" "$password"
  compare_trees "$src" "$work/$label-i" plain
}

roundtrip stored36 "pw" -m0 -p "pw"
roundtrip lz36 "$nonascii" -m3 -p "$nonascii"
roundtrip solid29 "$long" -m5 -s --key-version 29 -p "$long"
roundtrip headers36 "$nonascii" -m2 -hp "$nonascii"
roundtrip headers29 "pw" -m0 --key-version 29 -hp "pw"

step "hidden names: no listing without the password"
run 0 "$work/l-open.log" "$qel" l "$work/lz36.qel" </dev/null
log_has "$work/l-open.log" "readme.txt"
if grep -qa "readme.txt" "$work/headers36.qel"; then fail "-hp left a name readable"; fi

step "the password from a file and from QEL_PASSWORD"
printf '%s\n' "$nonascii" >"$work/password.txt"
run 0 "$work/file-t.log" "$qel" t --password-file "$work/password.txt" "$work/headers36.qel" </dev/null
QEL_PASSWORD="$nonascii" run 0 "$work/env-t.log" "$qel" t "$work/lz36.qel" </dev/null

# The empty file has no data to check, so only files with data count.
step "wrong password: CRC error, no damaged file left behind"
for label in stored36 lz36 solid29; do
  run 3 "$work/$label-wrong.log" "$qel" x -p "wrong" -o "$work/$label-wrong" "$work/$label.qel" </dev/null
  log_has "$work/$label-wrong.log" "CRC failed in the encrypted file"
  log_has "$work/$label-wrong.log" "(wrong password ?)"
  [ -z "$(find "$work/$label-wrong" -type f -size +0 2>/dev/null)" ] || fail "$label: a wrong password left files"
done
mkdir "$work/wrong-i"
(cd "$work/wrong-i" && run 3 "$work/wrong-i.log" ../lz36-setup -s <<<"wrong")
log_has "$work/wrong-i.log" "CRC failed in the encrypted file"
for label in headers36 headers29; do
  run 3 "$work/$label-wrong.log" "$qel" t -p "wrong" "$work/$label.qel" </dev/null
done

step "cancelled password question: user break"
mkdir "$work/cancel"
(cd "$work/cancel" && run 255 "$work/cancel.log" ../lz36-setup -s </dev/null)
[ -z "$(find "$work/cancel" -type f -size +0)" ] || fail "a cancelled installation left files"

# The installer on a terminal of its own (a pseudo-terminal): once it waits for the password
# with the echo off, it gets SIGNAL; the echo must be on again when it has ended. SIGINT is
# the Cancel button; the others end the process as they would, after the echo is back.
for signal in SIGINT SIGTERM SIGHUP SIGQUIT; do
  step "$signal at the hidden password question: the echo comes back"
  mkdir "$work/$signal"
  result=$(cd "$work/$signal" && python3 - ../lz36-setup "$signal" <<'EOF'
import os, pty, select, signal, sys, termios, time
setup, name = sys.argv[1], sys.argv[2]
pid, master = pty.fork()
if pid == 0:
    os.execv(setup, [setup, "-s"])
def echo_on():
    return bool(termios.tcgetattr(master)[3] & termios.ECHO)
out = b""
deadline = time.time() + 60
while b"Password:" not in out or echo_on():
    left = deadline - time.time()
    if left <= 0:
        print("no hidden password question: %r" % out)
        os.kill(pid, signal.SIGKILL)
        sys.exit(0)
    if select.select([master], [], [], min(left, 0.05))[0]:
        try:
            out += os.read(master, 4096)
        except OSError:
            print("the installer ended first: %r" % out)
            sys.exit(0)
os.kill(pid, getattr(signal, name))
_, status = os.waitpid(pid, 0)
ended = "signal" if os.WIFSIGNALED(status) and os.WTERMSIG(status) == getattr(signal, name) else "exit"
print("ended by %s, echo %s" % (ended, "on" if echo_on() else "off"))
EOF
)
  if [ "$signal" = SIGINT ]; then want="ended by exit, echo on"; else want="ended by signal, echo on"; fi
  [ "$result" = "$want" ] || fail "$signal: $result (expected: $want)"
done

rm -rf "$work"
echo "passed"
