#!/bin/sh
# vantler-cli discover beside a private Avahi daemon, run through
# tests/app/devices/fixtures/with-avahi.sh: the services it publishes as the
# command prints them (names by the list's rules, host, addresses, the SSH
# port that answered), and without a daemon the list's message and status 1.
#   cli_discover_test.sh VANTLER_CLI
set -eu
cli=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/vantler-cli-discover.XXXXXX")
pids=""
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null || :; done
    rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" LANGUAGE=ru LC_ALL=C.UTF-8
fail() { echo "FAIL: $*" >&2; exit 1; }

status=0
case "${VANTLER_AVAHI_FIXTURE-}" in
no-daemon)
    "$cli" discover --seconds 1 >"$work/out" 2>"$work/err" || status=$?
    [ "$status" -eq 1 ] || fail "status $status without a daemon"
    grep -qx "Проверь, что служба Avahi запущена и доступ к локальной сети открыт. Можно добавить MPC по адресу." \
        "$work/err" || fail "no message: $(cat "$work/err")"
    [ ! -s "$work/out" ] || fail "printed without a daemon: $(cat "$work/out")"
    echo ok
    exit 0
    ;;
daemon) ;;
*)
    echo "needs the private Avahi daemon: run through tests/app/devices/fixtures/with-avahi.sh" >&2
    exit 77
    ;;
esac

# SSH answers on 2222 only; nothing listens on 22 in this network namespace.
python3 -c '
import socket, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 2222))
s.listen(16)
time.sleep(120)' &
pids="$pids $!"

n=0
publish() {
    n=$((n + 1))
    avahi-publish --service "$@" >"$work/publish.$n" 2>&1 &
    pids="$pids $!"
}
# On the daemon's own host, mpc-sim.local (127.0.0.1).
publish "Studio MPC" _ssh._tcp 22
publish "Living room" _ssh._tcp 22
publish "MPC Fallback" _inmusic-device._tcp 22 "device-name=$(printf 'MPC \377\376')"
publish "Terminal" _inmusic-device._tcp 22 "device-name=$(printf 'MPC\033]0;owned\007 Key 61 A123456789')"
for i in $(seq "$n"); do
    tries=0
    until grep -q "Established under name" "$work/publish.$i"; do
        tries=$((tries + 1))
        [ $tries -lt 100 ] || fail "avahi-publish: $(cat "$work/publish.$i")"
        sleep 0.1
    done
done

"$cli" discover --seconds 4 >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 0 ] || fail "status $status: $(cat "$work/err")"
[ ! -s "$work/err" ] || fail "standard error: $(cat "$work/err")"
tab=$(printf '\t')
replacement=$(printf '\357\277\275')
# The service name does not begin with MPC: named after its host.
grep -q "^MPC SIM${tab}mpc-sim\.local${tab}\(.*, \)\?127\.0\.0\.1\(, .*\)\?${tab}SSH-порт 2222\$" "$work/out" ||
    fail "no MPC SIM on port 2222: $(cat "$work/out")"
# A TXT name that is not UTF-8 gives way to the service name.
grep -q "^MPC Fallback${tab}mpc-sim\.local${tab}" "$work/out" || fail "no MPC Fallback: $(cat "$work/out")"
# The serial number goes; control characters from the network never reach the terminal.
grep -qF "MPC${replacement}]0;owned${replacement} Key 61${tab}mpc-sim.local${tab}" "$work/out" ||
    fail "the TXT name is not shown safely: $(cat "$work/out")"
if grep -q "$(printf '\033')" "$work/out"; then fail "an escape character reached the terminal"; fi
if grep -q "Living" "$work/out"; then fail "an SSH service not named MPC is listed"; fi
[ "$(wc -l <"$work/out")" -eq 3 ] || fail "not three lines: $(cat "$work/out")"
echo ok
