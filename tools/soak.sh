#!/bin/sh
# tools/soak.sh MINUTES
#
# Streams from a simulated instrument of its own for MINUTES minutes through
# the real Vantler window (on an Xvfb server of its own, worked with X input
# events): clicks on the picture as touches, wheel swipes, presses in the
# strip, touches made on the instrument itself, and a restart of the
# instrument's application every few minutes, alternately through the
# window's "Restart MPC…" flow (which reconnects) and behind the window's
# back through ssh (the session stays; should it end, the driver connects
# again as a user would, and the reason is counted). It prints the window's and the
# agent's resident memory after the warm-up and at the end, the number of
# reconnects and every reason a session ended, and exits with 1 when either
# program's peak grew by more than 10 % after the warm-up, the window ended,
# or something was left on the instrument.
#
# The instrument runs from build/soak/sim and is stopped at the end; the
# window's settings, its output and the memory samples are in build/soak/run.
# It is a measurement, not a build: it takes no build lock.
#
#   VANTLER_SOAK_BIN     folder of vantler and vantler-cli (build/host/bin)
#   SOAK_WARMUP_SECONDS  warm-up before the first measurement (180)
#   SOAK_RESTART_SECONDS time between two restarts of the application (240)
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)

case "${1:-}" in
    '' | *[!0-9]*) echo "usage: $0 MINUTES" >&2; exit 2 ;;
esac
minutes=$1
warmup=${SOAK_WARMUP_SECONDS:-180}
if [ $((minutes * 60)) -le $((warmup + 60)) ]; then
    echo "soak: $minutes minutes leave no time after the ${warmup} s warm-up" >&2
    exit 2
fi

bin=${VANTLER_SOAK_BIN:-$repo/build/host/bin}
for program in vantler vantler-cli resources/vantler-capture; do
    [ -x "$bin/$program" ] || { echo "soak: no $bin/$program (run: make build)" >&2; exit 1; }
done
for program in Xvfb xdotool; do
    command -v "$program" >/dev/null || { echo "soak: $program is missing (run: make deps)" >&2; exit 1; }
done

soak=$repo/build/soak
state=$soak/sim
instrument() { "$repo/sim/instrument" --state "$state" "$@"; }

trap 'instrument stop' EXIT
trap 'exit 130' INT TERM
echo "soak: starting the simulated instrument ($state)"
instrument start >/dev/null
python3 "$repo/tools/soak.py" "$minutes" "$bin" "$state/env" "$soak/run"
