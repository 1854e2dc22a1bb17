# The simulated instrument for the benchmark scripts, sourced by them from
# the top of the tree:
#   bench_sim_boot NAME   uses the instrument VANTLER_SIM_ENV names (a file of
#                         sim/instrument's start lines) or boots one of its own
#                         in a temporary state folder; exits 77 when it cannot
#   sim COMMAND...        runs a shell command on it as root
#   bench_sim_ready NAME  waits until its application draws and answers the bridge
#   bench_sim_stop        stops the instrument bench_sim_boot booted, if any
# NAME starts the scripts' messages.

bench_sim_state=

bench_sim_boot() {
    if [ -z "${VANTLER_SIM_ENV:-}" ]; then
        bench_sim_state=$(mktemp -d "${TMPDIR:-/tmp}/vantler-bench-sim.XXXXXX")
        if ! sim/instrument --state "$bench_sim_state" start > "$bench_sim_state/start.env"; then
            echo "$1: the simulated instrument did not start" >&2
            exit 77
        fi
        VANTLER_SIM_ENV=$bench_sim_state/start.env
    fi
    . "$VANTLER_SIM_ENV"
}

sim() {
    ssh -F /dev/null -T -p "$SIM_PORT" -o StrictHostKeyChecking=yes \
        -o UserKnownHostsFile="$(dirname "$SIM_ROOT_KEY")/known_hosts" -o GlobalKnownHostsFile=/dev/null \
        -o HostKeyAlias=vantler-sim -o IdentitiesOnly=yes -o ConnectTimeout=8 -o BatchMode=yes \
        -o PasswordAuthentication=no -i "$SIM_ROOT_KEY" "root@$SIM_HOST" "$@"
}

bench_sim_ready() {
    for _ in $(seq 60); do
        if sim "sim-probe touchscreen >/dev/null && sim-probe bridge 255" </dev/null >/dev/null 2>&1; then
            return 0
        fi
        sleep 0.5
    done
    echo "$1: the instrument's application did not come up" >&2
    exit 1
}

bench_sim_stop() {
    if [ -n "$bench_sim_state" ]; then
        sim/instrument --state "$bench_sim_state" stop >/dev/null 2>&1 || :
        rm -rf "$bench_sim_state"
    fi
}
