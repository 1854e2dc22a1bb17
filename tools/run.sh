#!/bin/sh
# make run: boots the simulated instrument, pairs with it the way a user
# would (its fingerprint shown and accepted, key login) into your own
# settings unless it is paired already, opens a snapshot of its screen and
# shows its live state until Ctrl-C. The instrument keeps running afterwards
# (sim/instrument stop ends it).
#
# VANTLER_RUN_SECONDS=N watches for N seconds instead of until Ctrl-C.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
cli=$repo/build/host/bin/vantler-cli

echo "Starting the simulated instrument (sim/instrument start)..."
env_lines=$("$repo/sim/instrument" start)
eval "$env_lines"
echo "Simulated instrument: $SIM_HOST:$SIM_PORT, host key $SIM_FINGERPRINT"

# The saved record of this instrument: same address and the same pinned key.
find_id() {
    "$cli" devices | awk -F '\t' -v endpoint="$SIM_HOST:$SIM_PORT" -v fp="$SIM_FINGERPRINT" \
        '$2 == endpoint && $3 == fp { print $5; exit }'
}
id=$(find_id)
if [ -z "$id" ]; then
    echo "Pairing with it (key login with $SIM_ROOT_KEY)..."
    "$cli" pair "$SIM_HOST:$SIM_PORT" --name "Simulated MPC" --key "$SIM_ROOT_KEY" \
        --accept-fingerprint "$SIM_FINGERPRINT"
    id=$(find_id)
else
    echo "Already paired: $id"
fi
[ -n "$id" ] || { echo "run: pairing did not save the instrument" >&2; exit 1; }

mkdir -p "$repo/build/snapshots"
snapshot=$repo/build/snapshots/simulated-mpc-$(date +%Y%m%d-%H%M%S).png
"$cli" snapshot --device "$id" "$snapshot"
if { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; } && command -v xdg-open >/dev/null 2>&1; then
    xdg-open "$snapshot" >/dev/null 2>&1 &
else
    echo "No desktop to open it on: the snapshot is $snapshot"
fi

if [ -n "${VANTLER_RUN_SECONDS:-}" ]; then
    exec "$cli" watch --device "$id" --seconds "$VANTLER_RUN_SECONDS"
fi
echo "Live state (Ctrl-C to stop watching):"
exec "$cli" watch --device "$id"
