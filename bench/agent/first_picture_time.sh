#!/bin/sh
# Time from starting ssh to the first picture on the simulated instrument,
# with the agent uploaded one byte per read (the former launch script, the
# baseline) and in one full-block read, alternating in the same run; prints
# the medians and their ratio.
#
#   bench/agent/first_picture_time.sh [RUNS]
#
# Uses the instrument VANTLER_SIM_ENV names (a file of sim/instrument's
# start lines); without it boots one of its own in a temporary state folder
# and stops it at the end.
set -eu
cd "$(dirname "$0")/../.."
runs=${1:-5}
if [ -z "${VANTLER_SIM_ENV:-}" ]; then
    state=$(mktemp -d "${TMPDIR:-/tmp}/vantler-bench-sim.XXXXXX")
    trap 'sim/instrument --state "$state" stop >/dev/null 2>&1 || :; rm -rf "$state"' EXIT
    sim/instrument --state "$state" start > "$state/start.env"
    VANTLER_SIM_ENV=$state/start.env
    export VANTLER_SIM_ENV
fi
build/host/bin/first_picture_timing build/host/bin/resources "$runs"
