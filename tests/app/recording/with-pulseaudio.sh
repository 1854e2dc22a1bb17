#!/bin/sh
# Runs a command against a private PulseAudio server with known devices. The
# server, its socket, state and home live in a temporary folder removed
# afterwards; PULSE_SERVER points the command at it, so a user's own server
# is never reached. It ends with the command.
#
# Devices (sink and source names are the device UIDs the tests use):
#   apollo_out  sink,   8 channels aux0..aux7, float 48 kHz, "Universal Audio Apollo x8"
#   apollo_in   source, 8 channels aux0..aux7: what is played into apollo_out, as an
#               interface's inputs would deliver it
#   studio_out  sink,   2 channels, float 48 kHz, "Studio Monitors" (the default output)
#   mic         source, 1 channel, 44.1 kHz, a 1 kHz sine, "Microphone"
# Monitor sources of the sinks (apollo_out.monitor, studio_out.monitor) let a
# test record what was played. VANTLER_PULSE_PID is the server's process, for
# tests that stop it (SIGSTOP) to play a server that does not answer.
set -eu

root=$(mktemp -d "${TMPDIR:-/tmp}/vantler-pulse.XXXXXX")
daemon=
cleanup() {
    if [ -n "$daemon" ]; then
        kill "$daemon" 2>/dev/null || :
        wait "$daemon" 2>/dev/null || :
    fi
    rm -rf "$root" 2>/dev/null || :
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -m 700 "$root/home" "$root/runtime" "$root/runtime/pulse" "$root/state"
: >"$root/client.conf"
socket="$root/runtime/pulse/native"
export HOME="$root/home" XDG_RUNTIME_DIR="$root/runtime" XDG_CONFIG_HOME="$root/home/.config" \
       PULSE_RUNTIME_PATH="$root/runtime/pulse" PULSE_STATE_PATH="$root/state" \
       PULSE_CLIENTCONFIG="$root/client.conf" PULSE_SERVER="unix:$socket"
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY PULSE_SINK PULSE_SOURCE PULSE_COOKIE

aux8=aux0,aux1,aux2,aux3,aux4,aux5,aux6,aux7
# As root the daemon warns that it is meant for a user session and runs
# anyway as long as it is not asked to drop to a system user (--system=no).
# -n: no default script, so only these modules are loaded; no realtime or
# D-Bus help is asked for.
pulseaudio --daemonize=no --system=no -n --exit-idle-time=-1 --use-pid-file=no \
    --high-priority=no --realtime=no --disable-shm=yes --log-target=stderr --log-level=error \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$socket" \
    --load="module-null-sink sink_name=apollo_out format=float32le rate=48000 channels=8 channel_map=$aux8 sink_properties='device.description=\"Universal Audio Apollo x8\"'" \
    --load="module-remap-source source_name=apollo_in master=apollo_out.monitor format=float32le rate=48000 channels=8 master_channel_map=$aux8 channel_map=$aux8 remix=no source_properties='device.description=\"Universal Audio Apollo x8\"'" \
    --load="module-null-sink sink_name=studio_out norewinds=1 format=float32le rate=48000 channels=2 channel_map=front-left,front-right sink_properties='device.description=\"Studio Monitors\"'" \
    --load="module-sine-source source_name=mic rate=44100 frequency=1000 source_properties=device.description=Microphone" \
    </dev/null >"$root/daemon.log" 2>&1 &
daemon=$!

tries=0
until pactl set-default-sink studio_out >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ $tries -ge 200 ] || ! kill -0 "$daemon" 2>/dev/null; then
        echo "with-pulseaudio: the server did not start" >&2
        cat "$root/daemon.log" >&2
        exit 1
    fi
    sleep 0.05
done
pactl set-default-source apollo_in
export VANTLER_PULSE_PID=$daemon

status=0
"$@" || status=$?
exit $status
