#!/bin/sh
# vantler-cli against the simulated instrument, as a user runs it: pairing
# (fingerprint shown, a wrong one refused, key login; then password login
# through the keyring, with vantler-cli itself as ssh's askpass program),
# devices, snapshot, press and watch.
#   cli_vm_test.sh VANTLER_CLI WITH_KEYRING SIM_ENV_FILE
set -eu
cli=$1
with_keyring=$2
. "$3"
interrupt=$(cd "$(dirname "$0")/../../support" && pwd)/ctrl_c_in_terminal.py
export SIM_ROOT_PASSWORD
work=$(mktemp -d "${TMPDIR:-/tmp}/vantler-cli-vm.XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" LANGUAGE=ru
fail() { echo "FAIL: $*" >&2; exit 1; }
endpoint="$SIM_HOST:$SIM_PORT"
on_instrument() {
    ssh -F /dev/null -T -p "$SIM_PORT" -o StrictHostKeyChecking=yes \
        -o UserKnownHostsFile="$(dirname "$SIM_ROOT_KEY")/known_hosts" -o GlobalKnownHostsFile=/dev/null \
        -o HostKeyAlias=vantler-sim -o IdentitiesOnly=yes -o BatchMode=yes -i "$SIM_ROOT_KEY" "root@$SIM_HOST" "$1"
}

# A fingerprint that is not the instrument's is refused and nothing is saved.
if "$cli" pair "$endpoint" --key "$SIM_ROOT_KEY" --accept-fingerprint SHA256:not-this-one >"$work/out" 2>&1; then
    fail "pairing accepted a wrong fingerprint"
fi
grep -q "Отпечаток не совпадает" "$work/out" || fail "no mismatch message: $(cat "$work/out")"
"$cli" devices | grep -q "Сохранённых MPC нет" || fail "a refused pairing saved something"

# Key login.
"$cli" pair "$endpoint" --name Sim --key "$SIM_ROOT_KEY" --accept-fingerprint "$SIM_FINGERPRINT" >"$work/out"
grep -qF "$SIM_FINGERPRINT" "$work/out" || fail "fingerprint not shown: $(cat "$work/out")"
grep -q "MPC «Sim» сохранён и выбран." "$work/out" || fail "not saved: $(cat "$work/out")"
"$cli" devices | grep -q "^\* Sim	$endpoint	$SIM_FINGERPRINT	ключ " || fail "devices: $("$cli" devices)"

"$cli" snapshot "$work/screen.png" >/dev/null
python3 - "$work/screen.png" <<'PY' || fail "snapshot is not a 1280x800 PNG"
import struct, sys
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
assert struct.unpack(">II", data[16:24]) == (1280, 800)
PY

# The live commands run the agent with the window's own settings: without
# any stored, 10 pictures a second and touches drawn; then as stored.
agent_arguments() {
    "$cli" watch --seconds 4 >/dev/null &
    watching=$!
    arguments=""
    for _ in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do
        sleep 0.2
        arguments=$(on_instrument 'for p in $(pidof capture); do tr "\0" " " </proc/$p/cmdline; done' || true)
        [ -n "$arguments" ] && break
    done
    wait "$watching" || fail "watch ended with status $?"
    printf '%s\n' "$arguments"
}
arguments=$(agent_arguments)
case "$arguments" in *"--fps 10 "*"--show-touches 1 "*) ;; *) fail "agent without stored settings: $arguments" ;; esac
grep -q '^\[General\]$' "$XDG_CONFIG_HOME/Tessarine/Vantler.conf" || fail "no [General] in the settings file"
sed -i 's/^\[General\]$/[General]\nfps=15\nshowTouches=false/' "$XDG_CONFIG_HOME/Tessarine/Vantler.conf"
arguments=$(agent_arguments)
case "$arguments" in *"--fps 15 "*"--show-touches 0 "*) ;; *) fail "agent with stored settings: $arguments" ;; esac
sed -i '/^fps=15$/d; /^showTouches=false$/d' "$XDG_CONFIG_HOME/Tessarine/Vantler.conf"

"$cli" press play >"$work/out"
grep -q "^Лампы: play=3 " "$work/out" || fail "PLAY did not light: $(cat "$work/out")"
"$cli" watch --seconds 2 >"$work/out"
[ "$(grep -c 'размер: 1280×800' "$work/out")" -eq 2 ] || fail "watch: $(cat "$work/out")"
grep -q "такт " "$work/out" || fail "watch shows no sequencer: $(cat "$work/out")"
tail -n 1 "$work/out" | grep -q "^Отключено.$" || fail "watch did not end cleanly"
# Ctrl-C in the terminal stops the session the usual way: the end line,
# status 0, no status lines on the terminal, nothing left on the instrument.
python3 "$interrupt" --after 2 'размер: 1280×800' -- "$cli" watch >"$work/out" ||
    fail "watch after Ctrl-C: status $?: $(cat "$work/out")"
tr -d '\r' <"$work/out" | sed 's/^\^C//' | tail -n 1 | grep -q "^Отключено.$" || fail "no end line after Ctrl-C: $(cat "$work/out")"
if grep -q "ZQ_" "$work/out"; then fail "status lines reached the terminal: $(cat "$work/out")"; fi
left=""
for _ in 1 2 3 4 5 6 7 8 9 10; do
    left=$(on_instrument 'ls -d /run/vantler-* 2>/dev/null; pidof capture; true')
    [ -z "$left" ] && break
    sleep 0.5
done
[ -z "$left" ] || fail "left on the instrument after Ctrl-C: $left"

"$cli" press stop >"$work/out"
grep -q "^Лампы: play=1 stop=3 " "$work/out" || fail "STOP did not light: $(cat "$work/out")"

# Password login: the password goes to the keyring, and ssh gets it from
# vantler-cli started as its askpass program.
"$with_keyring" sh -eu -c '
    printf "%s\n" "$SIM_ROOT_PASSWORD" | "$1" pair "$2" --password-stdin --accept-fingerprint "$3" >/dev/null
    "$1" devices | grep -q "пароль в связке ключей"
    "$1" snapshot "$4" >/dev/null' sh "$cli" "$endpoint" "$SIM_FINGERPRINT" "$work/password.png" ||
    fail "password login"
[ -s "$work/password.png" ] || fail "no snapshot with password login"
echo "ok"
