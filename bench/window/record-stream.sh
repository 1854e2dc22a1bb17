#!/bin/sh
# Records what the window benchmark replays: 20 s of the simulated
# instrument's screen from the real agent at 15 frames per second, with the
# sequencer playing so that the pictures keep changing. The agent's standard
# output is saved as it came, header and records.
#
#   bench/window/record-stream.sh [OUTPUT]     (default build/bench/sim-15fps.stream)
#
# Does nothing when OUTPUT exists. Uses the instrument VANTLER_SIM_ENV names
# (a file of sim/instrument's start lines); without it boots one of its own
# in a temporary state folder and stops it at the end. Exit status 77: the
# instrument could not be started.
set -eu
cd "$(dirname "$0")/../.."
. bench/sim-bench.sh
output=${1:-build/bench/sim-15fps.stream}
agent=build/host/bin/resources/vantler-capture
if [ -s "$output" ]; then
    echo "stream: $output (already recorded)"
    exit 0
fi
[ -f "$agent" ] || { echo "record-stream: no packaged agent at $agent (make build)" >&2; exit 1; }

remote=/run/vantler-bench
cleanup() {
    if [ -n "${SIM_PORT:-}" ]; then
        # Sequencer stopped and back at its start, no agent left behind.
        sim "sim-probe bridge 6; sim-probe bridge 6; rm -rf $remote" </dev/null >/dev/null 2>&1 || :
    fi
    rm -f "$output.partial"
    bench_sim_stop
}
trap cleanup EXIT
trap 'exit 130' INT TERM

bench_sim_boot record-stream

# The instrument's application draws its screen and answers the bridge.
bench_sim_ready record-stream

sim "mkdir -p $remote && cat > $remote/capture && chmod 700 $remote/capture" < "$agent"
mkdir -p "$(dirname "$output")"
echo "recording 20 s at 15 frames per second into $output"
# From the sequencer's start, playing.
sim "{ sim-probe bridge 6 && sim-probe bridge 6 && sim-probe bridge 5; } >/dev/null &&
     exec $remote/capture --fps 15 --duration 20 --show-touches 0" \
    </dev/null > "$output.partial" 2> "$output.stderr"
mv "$output.partial" "$output"
# The records' headers sit right after the previous PNG, not on lines of their own.
python3 - "$output" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
at, kinds, last = len(b"VANTLER 1\n"), {b"F": 0, b"H": 0}, 0
while at < len(data):
    end = data.index(b"\n", at)
    kind, _, micros, size = data[at:end].split(b" ")
    kinds[kind] += 1
    last = int(micros)
    at = end + 1 + int(size)
records = kinds[b"F"] + kinds[b"H"]
print("stream: %s, %d bytes, %d pictures and %d heartbeats in %.1f s (%.1f records/s)"
      % (sys.argv[1], len(data), kinds[b"F"], kinds[b"H"], last / 1e6, (records - 1) / (last / 1e6)))
PY
