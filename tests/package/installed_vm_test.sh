#!/bin/sh
# The package installed on this machine the way a user installs it, then the
# installed vantler-cli, run through its /usr/bin link, against the simulated
# instrument: key pairing and a snapshot (the helper uploaded from the
# installed resources), then a password login where ssh starts the installed
# program as its askpass program and it must recognise itself. The package is
# removed afterwards, whatever happened.
#   installed_vm_test.sh PACKAGE_DIR WITH_KEYRING SIM_ENV_FILE
set -eu
package_dir=$1
with_keyring=$2
. "$3"
export SIM_ROOT_PASSWORD
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }

[ "$(id -u)" = 0 ] || skip "installing a package needs root"
set -- "$package_dir"/vantler_*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "expected one package in $package_dir, found: $*"
deb=$1

# One installing test on the machine at a time, whichever build folder it runs from.
exec 9>/run/lock/vantler-package-test.lock
flock -w 600 9 || fail "another package test holds the machine"
if dpkg-query -W -f='${Status}' vantler 2>/dev/null | grep -q " installed$"; then
    skip "a vantler package is installed on this machine already; not replacing it"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vantler-installed.XXXXXX")
installed=""
cleanup() {
    if [ -n "$installed" ]; then
        DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -q -o Dpkg::Lock::Timeout=120 vantler >"$work/remove" 2>&1 ||
            { echo "FAIL: removing the package: $(cat "$work/remove")" >&2; status=1; }
        [ ! -e /usr/lib/vantler ] || { echo "FAIL: /usr/lib/vantler stayed after removal" >&2; status=1; }
    fi
    rm -rf "$work"
}
status=0
trap 'status=$?; cleanup; exit $status' EXIT
trap 'exit 1' HUP INT TERM

installed=yes
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends -o Dpkg::Lock::Timeout=120 "$deb" \
    >"$work/install" 2>&1 || fail "apt-get install: $(cat "$work/install")"

# Installed where the desktop and the shell look for it.
export PATH="/usr/bin:$PATH"
[ "$(command -v vantler-cli)" = /usr/bin/vantler-cli ] || fail "vantler-cli is not /usr/bin/vantler-cli"
[ "$(readlink -f /usr/bin/vantler-cli)" = /usr/lib/vantler/vantler-cli ] || fail "the link does not reach /usr/lib/vantler"
[ -f /usr/share/applications/vantler.desktop ] || fail "no desktop entry"
man -w vantler-cli >/dev/null 2>&1 || fail "man does not find vantler-cli"

export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" LANGUAGE=en
endpoint="$SIM_HOST:$SIM_PORT"

vantler-cli pair "$endpoint" --name Sim --key "$SIM_ROOT_KEY" --accept-fingerprint "$SIM_FINGERPRINT" >"$work/out" 2>&1 ||
    fail "key pairing: $(cat "$work/out")"
grep -q 'MPC "Sim" saved and selected.' "$work/out" || fail "not saved: $(cat "$work/out")"
vantler-cli snapshot "$work/screen.png" >"$work/out" 2>&1 || fail "snapshot: $(cat "$work/out")"
python3 - "$work/screen.png" <<'PY' || fail "the snapshot is not a 1280x800 PNG"
import struct, sys
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
assert struct.unpack(">II", data[16:24]) == (1280, 800)
PY

# Password login: the keyring holds the password and ssh runs SSH_ASKPASS, the
# path this process reports for itself; the askpass process then has to find
# the same executable behind its parent's parent.
"$with_keyring" sh -eu -c '
    printf "%s\n" "$SIM_ROOT_PASSWORD" | vantler-cli pair "$1" --password-stdin --accept-fingerprint "$2" >/dev/null
    vantler-cli devices | grep -q "password in the keyring"
    vantler-cli snapshot "$3" >/dev/null' sh "$endpoint" "$SIM_FINGERPRINT" "$work/password.png" 9>&- ||
    fail "password login through the installed askpass program"
[ -s "$work/password.png" ] || fail "no snapshot with password login"
echo "ok"
