#!/bin/sh
# make run: boots the simulated instrument, pairs with it the way a user
# would (its fingerprint shown and accepted, key login) into your own
# settings, and opens the Vantler window, which connects to it at once.
# Without a display the same window runs on Qt's offscreen platform: it
# saves a picture of itself to build/run/window.png every few seconds and
# prints its live state once a second. Ctrl-C ends it the way its Quit
# command does. The instrument keeps running afterwards (sim/instrument stop
# ends it).
#
# VANTLER_RUN_SECONDS=N ends the window after N seconds instead of Ctrl-C.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
bin=$repo/build/host/bin

echo "Starting the simulated instrument (sim/instrument start)..."
env_lines=$("$repo/sim/instrument" start)
eval "$env_lines"
echo "Simulated instrument: $SIM_HOST:$SIM_PORT, host key $SIM_FINGERPRINT"

# Pairing again is harmless: the record at this address is kept, its key
# checked against the fingerprint, and it becomes the selected instrument.
echo "Pairing with it (key login with $SIM_ROOT_KEY)..."
"$bin/vantler-cli" pair "$SIM_HOST:$SIM_PORT" --name "Simulated MPC" --key "$SIM_ROOT_KEY" \
    --accept-fingerprint "$SIM_FINGERPRINT"

set -- "$bin/vantler"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    mkdir -p "$repo/build/run"
    export QT_QPA_PLATFORM=offscreen
    echo "No display: the window runs offscreen; its picture is saved to build/run/window.png every 3 s."
    set -- "$@" --print-state --screenshot "$repo/build/run/window.png"
fi
echo "Opening the window (Ctrl-C to quit)..."
if [ -n "${VANTLER_RUN_SECONDS:-}" ]; then
    exec timeout --preserve-status -s INT "$VANTLER_RUN_SECONDS" "$@"
fi
exec "$@"
