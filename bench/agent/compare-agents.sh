#!/bin/sh
# The packaged agent against the agent of an earlier revision, one after the
# other on the simulated instrument, on a still screen and with the
# sequencer playing: CPU time per record and per picture (user + system, from
# busybox time on the instrument), their ratios, and the pictures per second
# each delivered. Each agent runs alone at 15 frames per second, as the
# application starts it but without remote control.
#
#   bench/agent/compare-agents.sh [--old REF] [--seconds N] [--rounds N]
#
# The earlier agent is built from REF's agent sources (default 94da623, the
# last revision that captured, compared and encoded whole pictures) with
# the armhf toolchain under build/bench/, never kept in the tree. Uses the
# instrument VANTLER_SIM_ENV names (a file of sim/instrument's start lines);
# without it boots one of its own in a temporary state folder and stops it at
# the end. Exit status 77: the instrument could not be started.
set -eu
cd "$(dirname "$0")/../.."
. bench/sim-bench.sh
old_ref=94da623
seconds=10
rounds=2
while [ $# -gt 0 ]; do
    case "$1" in
        --old) old_ref=$2; shift 2 ;;
        --seconds) seconds=$2; shift 2 ;;
        --rounds) rounds=$2; shift 2 ;;
        *) echo "usage: $0 [--old REF] [--seconds N] [--rounds N]" >&2; exit 2 ;;
    esac
done
case "$seconds$rounds" in *[!0-9]*|"") echo "compare-agents: --seconds and --rounds take whole numbers" >&2; exit 2 ;; esac
new=build/host/bin/resources/vantler-capture
[ -f "$new" ] || { echo "compare-agents: no packaged agent at $new (make build)" >&2; exit 1; }

# The earlier agent, from that revision's sources only.
work=build/bench/agent-$(printf '%s' "$old_ref" | tr -c 'A-Za-z0-9._-' _)
rm -rf "$work/src"
mkdir -p "$work/src"
git archive "$old_ref" agent cmake | tar -x -C "$work/src"
cmake -S "$work/src/agent" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    --toolchain "$PWD/$work/src/cmake/toolchain-armhf.cmake" >"$work/configure.log" ||
    { cat "$work/configure.log" >&2; exit 1; }
cmake --build "$work/build" --target vantler-capture >"$work/build.log" || { cat "$work/build.log" >&2; exit 1; }
old=$work/build/vantler-capture

remote=/run/vantler-compare
cleanup() {
    if [ -n "${SIM_PORT:-}" ]; then
        # Sequencer stopped and back at its start, nothing of ours left behind.
        sim "sim-probe bridge 6; sim-probe bridge 6; rm -rf $remote" </dev/null >/dev/null 2>&1 || :
    fi
    bench_sim_stop
}
trap cleanup EXIT
trap 'exit 130' INT TERM

bench_sim_boot compare-agents

bench_sim_ready compare-agents

sim "mkdir -p $remote && cat > $remote/old && chmod 700 $remote/old" < "$old"
sim "cat > $remote/new && chmod 700 $remote/new" < "$new"

# One run: prints "cpu_seconds records pictures elapsed_seconds".
run() { # agent still|playing
    start=": "
    [ "$2" = playing ] && start="sim-probe bridge 5 >/dev/null"
    sim "sim-probe bridge 6 >/dev/null && sim-probe bridge 6 >/dev/null && $start &&
         cd $remote && busybox time ./$1 --fps 15 --duration $seconds --show-touches 0 2>&1 >/dev/null;
         sim-probe bridge 6 >/dev/null" </dev/null | awk '
        function secs(v) { split(v, p, "m"); return p[1] * 60 + p[2] }
        /^ZQ_STREAM/ { for (i = 2; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] } }
        /^user/ { cpu += secs($2 $3) }
        /^sys/ { cpu += secs($2 $3) }
        END { if (f["frames"] == "") exit 1; printf "%.2f %d %d %.3f\n", cpu, f["frames"], f["changed"], f["elapsed_ms"] / 1000 }'
}

echo "agents: old from $old_ref ($(git rev-parse --short "$old_ref")), new packaged; $rounds rounds of $seconds s each at 15 fps"
for screen in still playing; do
    totals=""
    for round in $(seq "$rounds"); do
        # Alternate which goes first, so that neither always runs on a fresher instrument.
        if [ $((round % 2)) = 1 ]; then order="old new"; else order="new old"; fi
        for agent in $order; do
            figures=$(run "$agent" "$screen") || { echo "compare-agents: the $agent agent did not finish" >&2; exit 1; }
            echo "  $screen, round $round, $agent: cpu_s records pictures elapsed_s = $figures"
            totals="$totals$agent $figures
"
        done
    done
    printf '%s' "$totals" | awk -v screen="$screen" '
        { cpu[$1] += $2; records[$1] += $3; pictures[$1] += $4; elapsed[$1] += $5 }
        END {
            if (screen == "still") {
                o = cpu["old"] / records["old"]; n = cpu["new"] / records["new"]
                printf "still screen: CPU per record: new %.1f ms = %.3fx old (%.1f ms); records/s new %.1f, old %.1f\n",
                    n * 1000, n / o, o * 1000, records["new"] / elapsed["new"], records["old"] / elapsed["old"]
            } else {
                o = cpu["old"] / pictures["old"]; n = cpu["new"] / pictures["new"]
                printf "sequencer playing: CPU per picture: new %.1f ms = %.3fx old (%.1f ms); pictures/s new %.1f, old %.1f; records/s new %.1f, old %.1f\n",
                    n * 1000, n / o, o * 1000, pictures["new"] / elapsed["new"], pictures["old"] / elapsed["old"],
                    records["new"] / elapsed["new"], records["old"] / elapsed["old"]
            }
        }'
done
