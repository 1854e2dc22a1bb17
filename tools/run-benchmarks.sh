#!/bin/sh
# Runs every benchmark program of the build (build/host/bin/bench_*) and
# prints its figures; extra arguments go to each (e.g. --benchmark_filter=X)
# except bench_window and bench_window_sound, which replay a recorded stream
# into the window (the second with sound from a private PulseAudio server), and
# bench_audio_latency, which runs against a private PulseAudio server.
set -eu
cd "$(dirname "$0")/.."
status=0
for program in build/host/bin/bench_*; do
    [ -x "$program" ] || continue
    [ "${program##*/}" != bench_window ] || continue
    [ "${program##*/}" != bench_window_sound ] || continue
    [ "${program##*/}" != bench_audio_latency ] || continue
    [ "${program##*/}" != agent_work_bench ] || continue
    echo "== ${program##*/}"
    "$program" "$@" || status=1
done
echo "== audio capture to monitor output, on a private PulseAudio server"
if [ -x build/host/bin/bench_audio_latency ]; then
    tests/app/recording/with-pulseaudio.sh build/host/bin/bench_audio_latency || status=1
else
    echo "skipped: bench_audio_latency is not built"
fi
echo "== agent peak memory"
python3 bench/agent/agent_peak_memory.py build/host/bin/agent-loop-harness || status=1
echo "== first picture on the simulated instrument"
if [ -f build/host/sim/initramfs.cpio.gz ] && [ -x build/host/bin/first_picture_timing ]; then
    bench/agent/first_picture_time.sh || status=1
else
    echo "skipped: the simulated instrument is not built (make sim)"
fi
echo "== window display of a recorded stream"
if [ -x build/host/bin/bench_window ]; then
    # The stream is recorded once from the simulated instrument (it boots in about 10 s).
    recorded=0
    bench/window/record-stream.sh || recorded=$?
    case $recorded in
        0) build/host/bin/bench_window build/bench/sim-15fps.stream || status=1
           echo "== the window's main thread with sound, and with the sound server stopped"
           tests/app/recording/with-pulseaudio.sh build/host/bin/bench_window_sound build/bench/sim-15fps.stream ||
               status=1 ;;
        77) echo "skipped: the simulated instrument could not start (make sim) and no stream is recorded" ;;
        *) status=1 ;;
    esac
else
    echo "skipped: bench_window is not built"
fi
echo "== the agent's per-picture work on the recorded stream, here and under qemu-arm"
if [ -f build/bench/sim-15fps.stream ]; then
    build/host/bin/agent_work_bench build/bench/sim-15fps.stream || status=1
    # The armhf zlib, unpacked from the package the simulated instrument's image is made of.
    zlib_deb=$(grep '/zlib1g_' build/host/sim/debs.list 2>/dev/null | head -n 1 || :)
    if [ -n "$zlib_deb" ] && [ -x build/host/agent-armhf/vantler-agent-work-bench ]; then
        zlib_root=$(mktemp -d "${TMPDIR:-/tmp}/vantler-armhf-zlib.XXXXXX")
        dpkg-deb -x "$zlib_deb" "$zlib_root"
        /usr/bin/qemu-arm -cpu cortex-a15 -E LD_LIBRARY_PATH="$zlib_root/lib/arm-linux-gnueabihf:$zlib_root/usr/lib/arm-linux-gnueabihf" \
            build/host/agent-armhf/vantler-agent-work-bench build/bench/sim-15fps.stream || status=1
        rm -rf "$zlib_root"
    else
        echo "skipped under qemu-arm: no armhf zlib (make sim)"
    fi
else
    echo "skipped: no recorded stream"
fi
echo "== the former agent and the packaged one on the simulated instrument"
if [ -f build/host/sim/initramfs.cpio.gz ]; then
    bench/agent/compare-agents.sh || status=1
    echo "== time to the first picture of vantler-cli snapshot, in parts"
    bench/agent/snapshot-parts.sh || status=1
else
    echo "skipped: the simulated instrument is not built (make sim)"
fi
exit $status
