#!/bin/sh
# Time to the first picture of `vantler-cli snapshot` on the simulated
# instrument, in its parts, from the moment vantler-cli starts ssh:
#   ssh login     until ssh first reads the agent from its input (the
#                 session channel is open)
#   upload        until the instrument's checksum line comes back (the agent
#                 is on the instrument, whole and checked)
#   agent start   until the agent's first status line (display probed, zlib
#                 loaded, picture blocks taken)
#   first picture until the first frame record has arrived whole (the first
#                 capture and the first encoding; the armhf work bench run on
#                 the instrument splits the two)
# read from an strace of vantler-cli and its ssh; median of RUNS runs.
#
#   bench/agent/snapshot-parts.sh [RUNS]
#
# Uses the instrument VANTLER_SIM_ENV names (a file of sim/instrument's start
# lines); without it boots one of its own in a temporary state folder and
# stops it at the end. Exit status 77: the instrument could not be started.
set -eu
cd "$(dirname "$0")/../.."
. bench/sim-bench.sh
runs=${1:-3}
case "$runs" in *[!0-9]*|"") echo "usage: $0 [RUNS]" >&2; exit 2 ;; esac
cli=$PWD/build/host/bin/vantler-cli
bench=$PWD/build/host/agent-armhf/vantler-agent-work-bench
[ -x "$cli" ] && [ -x "$bench" ] || { echo "snapshot-parts: vantler-cli or the armhf work bench is not built (make build)" >&2; exit 1; }
command -v strace >/dev/null || { echo "snapshot-parts: strace is not installed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vantler-snapshot-parts.XXXXXX")
remote=/run/vantler-snapshot-parts
cleanup() {
    [ -z "${SIM_PORT:-}" ] || sim "rm -rf $remote" </dev/null >/dev/null 2>&1 || :
    bench_sim_stop
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

bench_sim_boot snapshot-parts

# vantler-cli paired with the instrument by key, in a configuration of its own.
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
"$cli" pair "$SIM_HOST:$SIM_PORT" --name Sim --key "$SIM_ROOT_KEY" --accept-fingerprint "$SIM_FINGERPRINT" \
    >"$work/pair.log" 2>&1 || { cat "$work/pair.log" >&2; exit 1; }

for run in $(seq "$runs"); do
    rm -f "$work/screen.png"
    mkdir -p "$work/trace.$run"
    strace -ff -ttt -s 256 -e trace=execve,dup,read,write -o "$work/trace.$run/pid" "$cli" snapshot "$work/screen.png" \
        >"$work/snapshot.log" 2>&1 || { cat "$work/snapshot.log" >&2; exit 1; }
    [ -s "$work/screen.png" ] || { echo "snapshot-parts: no snapshot written" >&2; exit 1; }
done

# The split of the first picture, from the same work timed on the instrument's processor.
sim "mkdir -p $remote && cat > $remote/work-bench && chmod 700 $remote/work-bench" < "$bench"
stream=build/bench/sim-15fps.stream
if [ -f "$stream" ]; then
    sim "cat > $remote/stream" < "$stream"
    sim "$remote/work-bench --pictures 20 $remote/stream" </dev/null > "$work/bench.log"
else
    sim "$remote/work-bench" </dev/null > "$work/bench.log"
fi

python3 - "$work" "$runs" <<'PY'
import glob, os, re, statistics, sys
work, runs = sys.argv[1], int(sys.argv[2])
call = re.compile(r'^([\d.]+) (\w+)\((.*)\) += (-?\d+)')
parts = {k: [] for k in ("login", "upload", "start", "picture", "total")}
for run in range(1, runs + 1):
    # The header, the record's line (at least "F 0 0 N\n"), then the PNG the snapshot saved.
    picture_bytes = 10 + 8 + len(str(os.path.getsize(f"{work}/screen.png"))) + os.path.getsize(f"{work}/screen.png")
    t, out = {}, 0
    # ssh works on duplicates of its standard input, output and error.
    alias = {"0": "0", "1": "1", "2": "2"}
    for name in glob.glob(f"{work}/trace.{run}/pid.*"):
        lines = open(name, errors="replace").read().splitlines()
        if not any(l.split(" ", 1)[1].startswith('execve("/usr/bin/ssh"') for l in lines if " " in l):
            continue
        for text in lines:
            m = call.match(text)
            if not m:
                continue
            when, name_, args, result = float(m.group(1)), m.group(2), m.group(3), int(m.group(4))
            fd = alias.get(args.split(",", 1)[0])
            if name_ == "dup" and fd is not None and result >= 0:
                alias[str(result)] = fd
            elif name_ == "execve" and result == 0:
                t.setdefault("ssh", when)
            elif name_ == "read" and fd == "0" and result > 0:
                t.setdefault("login", when)
            elif name_ == "write" and fd == "2":
                if ": OK" in args:
                    t.setdefault("upload", when)
                if "ZQ_" in args:
                    t.setdefault("start", when)
            elif name_ == "write" and fd == "1" and result > 0:
                out += result
                if out >= picture_bytes:
                    t.setdefault("picture", when)
    missing = [k for k in ("ssh", "login", "upload", "start", "picture") if k not in t]
    if missing:
        sys.exit(f"snapshot-parts: run {run}: no {', '.join(missing)} in the trace")
    parts["login"].append(t["login"] - t["ssh"])
    parts["upload"].append(t["upload"] - t["login"])
    parts["start"].append(t["start"] - t["upload"])
    parts["picture"].append(t["picture"] - t["start"])
    parts["total"].append(t["picture"] - t["ssh"])
med = {k: statistics.median(v) * 1000 for k, v in parts.items()}
print(f"vantler-cli snapshot on the simulated instrument, median of {runs} runs (under strace), from ssh start:")
print(f"  ssh login      {med['login']:7.0f} ms")
print(f"  upload         {med['upload']:7.0f} ms  (agent written, checked on the instrument)")
print(f"  agent start    {med['start']:7.0f} ms  (to its first status line)")
print(f"  first picture  {med['picture']:7.0f} ms  (first capture and encoding, record received)")
print(f"  total          {med['total']:7.0f} ms = {med['total'] / 1500:.2f}x the 1.5 s goal; "
      f"runs: {', '.join(f'{x * 1000:.0f}' for x in parts['total'])} ms")
bench = open(f"{work}/bench.log").read()
first = re.search(r"first picture: capture ([\d.]+) ms(?:.*encoding ([\d.]+) ms)?", bench)
if first:
    print(f"  first picture split, the same work on the instrument's processor: capture {first.group(1)} ms, "
          f"encoding {first.group(2) or '?'} ms")
print("the armhf work bench on the instrument's processor:")
sys.stdout.write("".join("  " + l + "\n" for l in bench.splitlines()))
PY
