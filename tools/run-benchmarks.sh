#!/bin/sh
# Runs every benchmark program of the build (build/host/bin/bench_*) and
# prints its figures; extra arguments go to each (e.g. --benchmark_filter=X).
set -eu
cd "$(dirname "$0")/.."
status=0
for program in build/host/bin/bench_*; do
    [ -x "$program" ] || continue
    echo "== ${program##*/}"
    "$program" "$@" || status=1
done
echo "== agent peak memory"
python3 bench/agent/agent_peak_memory.py build/host/bin/agent-loop-harness || status=1
echo "== first picture on the simulated instrument"
if [ -f build/host/sim/initramfs.cpio.gz ] && [ -x build/host/bin/first_picture_timing ]; then
    bench/agent/first_picture_time.sh || status=1
else
    echo "skipped: the simulated instrument is not built (make sim)"
fi
exit $status
