#!/bin/sh
# make run: boots the simulated instrument and hands it to the Vantler window
# the way the maker's installer does: a request file with the instrument's
# address, host key (checked against its fingerprint) and key file in the
# handoff folder, and the window started with --manager-connection. The
# window imports it, connects at once and answers with an acknowledgement
# file, which is printed here.
#
# The window runs on a settings and data folder of its own, made fresh on
# every run under build/run/home (XDG_CONFIG_HOME and XDG_DATA_HOME), so
# your own settings, saved instruments and pinned keys are never touched.
# Without a display it runs on Qt's offscreen platform: it saves a picture of
# itself to build/run/window.png every few seconds and prints its live state
# once a second. Ctrl-C ends it the way its Quit command does. The
# instrument keeps running afterwards (sim/instrument stop ends it).
#
# VANTLER_RUN_SECONDS=N ends the window after N seconds instead of Ctrl-C.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
bin=$repo/build/host/bin
run=$repo/build/run

echo "Starting the simulated instrument (sim/instrument start)..."
env_lines=$("$repo/sim/instrument" start)
eval "$env_lines"
echo "Simulated instrument: $SIM_HOST:$SIM_PORT, host key $SIM_FINGERPRINT"

# A fresh settings folder for this run.
rm -rf "$run/home"
mkdir -p "$run/home/config" "$run/home/data"
export XDG_CONFIG_HOME="$run/home/config" XDG_DATA_HOME="$run/home/data"

# The installer knows the instrument's host key: here it is scanned and
# taken only when it has the fingerprint the instrument announced.
host_key=$(/usr/bin/ssh-keyscan -T 10 -t ed25519 -p "$SIM_PORT" "$SIM_HOST" 2>/dev/null \
    | awk '!/^#/ && $2 == "ssh-ed25519" { print $2 " " $3; exit }')
scanned=$(printf '%s\n' "$host_key" | /usr/bin/ssh-keygen -l -f - 2>/dev/null | awk '{ print $2 }')
if [ -z "$host_key" ] || [ "$scanned" != "$SIM_FINGERPRINT" ]; then
    echo "run: the instrument's host key ($scanned) does not have the fingerprint $SIM_FINGERPRINT" >&2
    exit 1
fi

# The request, as the installer writes it: a folder only the user can open,
# a file only the user can read, named connection-<32 hex digits>.json.
folder=$XDG_DATA_HOME/Tessarine/Orrastel/screen-handoff
mkdir -p "$folder"
chmod 700 "$folder"
request=$(python3 - "$folder" "$SIM_HOST" "$SIM_PORT" "$host_key" "$SIM_FINGERPRINT" "$SIM_ROOT_KEY" <<'EOF'
import json, os, sys, uuid
folder, host, port, key, fingerprint, key_file = sys.argv[1:]
request = {
    "schema": 1,
    "profile": {"id": str(uuid.uuid4()).upper(), "name": "Simulated MPC", "host": host, "port": int(port),
                "username": "root", "hostFingerprint": fingerprint, "rememberPassword": False, "keyPath": key_file},
    "publicKey": key,
    "password": "",
}
path = os.path.join(folder, "connection-%s.json" % uuid.uuid4().hex)
fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
os.fchmod(fd, 0o600)
os.write(fd, json.dumps(request, indent=2).encode())
os.close(fd)
print(path)
EOF
)
echo "Handing it over in $request (key login with $SIM_ROOT_KEY)..."

set -- "$bin/vantler" --manager-connection "$request"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    export QT_QPA_PLATFORM=offscreen
    echo "No display: the window runs offscreen; its picture is saved to build/run/window.png every 3 s."
    set -- "$@" --print-state --screenshot "$run/window.png"
fi

# The window answers once: "connected" with the first picture, or "error"
# and the reason. Printed as soon as it is there; this watcher outlives
# Ctrl-C (a window that quits unanswered answers "error") and ends with the
# window (the process that replaces this shell below keeps its id).
window=$$
(
    trap '' INT
    until [ -e "$request.ack" ] || ! kill -0 "$window" 2>/dev/null; do
        sleep 0.2
    done
    if [ -e "$request.ack" ]; then
        echo "Acknowledgement in $request.ack: $(cat "$request.ack")"
    fi
) &

echo "Opening the window (Ctrl-C to quit)..."
if [ -n "${VANTLER_RUN_SECONDS:-}" ]; then
    exec timeout --preserve-status -s INT "$VANTLER_RUN_SECONDS" "$@"
fi
exec "$@"
