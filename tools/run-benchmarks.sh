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
exit $status
