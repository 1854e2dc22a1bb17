#!/usr/bin/env python3
"""Recording with sound end to end: the real vantler on a real X server
(Xvfb) against the simulated instrument, with sound from the private
PulseAudio server (run it through tests/app/recording/with-pulseaudio.sh),
and vantler-cli's record and audio-devices commands against the same.

    window_sound_vm_test.py VANTLER VANTLER_CLI SIM_ENV_FILE

The test server's 8-channel interface carries a 400 Hz tone on channel 3
and a 1 kHz tone on channel 4 (played into its outputs, delivered by its
inputs in real time); the stored settings choose that interface with
channels 3 + 4 and an output folder before launch. The record button is
pressed with a real X click, about 5 s later pressed again, and the file must
hold an H.264 and an AAC track of about 5 s each, with the tones on left and
right. Then the command line records 3 s with the same sound, and without
sound until Ctrl-C.
"""
import array
import json
import math
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import Window, check, fatal, failures, load_sim, private_environment, start_xvfb, wait_until  # noqa: E402
import e2e_support  # noqa: E402

vantler, cli, env_file = sys.argv[1:4]
sim = load_sim(env_file)


def streams(path):
    """The file's streams as ffprobe reports them."""
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-of", "json", path], capture_output=True,
                           text=True, timeout=60)
    if probe.returncode != 0:
        return {}
    return {s["codec_type"]: s for s in json.loads(probe.stdout).get("streams", [])}


def check_tracks(path, shortest, longest, what):
    found = streams(path)
    if not check("video" in found and "audio" in found, "%s: not both tracks: %r" % (what, sorted(found))):
        return
    video, audio = found["video"], found["audio"]
    check(video["codec_name"] == "h264", "%s: video codec %s" % (what, video["codec_name"]))
    check(audio["codec_name"] == "aac" and audio["sample_rate"] == "48000" and audio["channels"] == 2,
          "%s: sound %s %s Hz %s channels" % (what, audio["codec_name"], audio["sample_rate"], audio["channels"]))
    for track in (video, audio):
        duration = float(track.get("duration", 0))
        check(shortest <= duration <= longest, "%s: %s track lasts %.2f s, not %.1f to %.1f s"
              % (what, track["codec_type"], duration, shortest, longest))
    # Every picture and sound frame decoded, without muxing them anywhere.
    decoded = subprocess.run(["ffprobe", "-v", "error", "-show_frames", "-of", "compact", path], capture_output=True,
                             text=True, timeout=120)
    check(decoded.returncode == 0 and not decoded.stderr.strip(), "%s: does not decode: %s" % (what, decoded.stderr))
    # The tones, measured over a second from the middle: 400 Hz on the left, 1 kHz on the right.
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-f", "f32le", "-"], capture_output=True,
                         timeout=120).stdout
    count = len(raw) // 8
    if check(count > 2 * 48000, "%s: less than two seconds of sound" % what):
        samples = array.array("f")
        samples.frombytes(raw[:count * 8])
        middle = samples[(count // 2 - 24000) * 2:(count // 2 + 24000) * 2]

        def amplitude(side, frequency):
            values = middle[side::2]
            re = sum(v * math.cos(2 * math.pi * frequency * i / 48000) for i, v in enumerate(values))
            im = sum(v * math.sin(2 * math.pi * frequency * i / 48000) for i, v in enumerate(values))
            return 2 * math.hypot(re, im) / len(values)

        for side, wanted, other in ((0, 400, 1000), (1, 1000, 400)):
            level, leak = amplitude(side, wanted), amplitude(side, other)
            check(level > 0.2 and leak < level / 10,
                  "%s: side %d has %.3f at %d Hz and %.3f at %d Hz" % (what, side, level, wanted, leak, other))


def play_tones(folder):
    """Loops one second of the interface's 8 channels, the tones on channels 3
    and 4, into its outputs, from a shell loop in a session of its own."""
    second = array.array("f", [0.0] * (48000 * 8))
    for i in range(48000):
        second[i * 8 + 2] = 0.5 * math.sin(2 * math.pi * 400 * i / 48000)
        second[i * 8 + 3] = 0.5 * math.sin(2 * math.pi * 1000 * i / 48000)
    path = os.path.join(folder, "tones.raw")
    with open(path, "wb") as f:
        second.tofile(f)
    return subprocess.Popen(["sh", "-c", 'while cat "$1"; do :; done | exec pacat --playback --raw --format=float32le '
                             '--rate=48000 --channels=8 --channel-map=aux0,aux1,aux2,aux3,aux4,aux5,aux6,aux7 '
                             '--latency-msec=200 --device=apollo_out', "tones", path], start_new_session=True)


if "PULSE_SERVER" not in os.environ:
    fatal("run through tests/app/recording/with-pulseaudio.sh")

work, environment = private_environment("vantler-sound-")
output = os.path.join(work, "out")

xvfb, environment["DISPLAY"] = start_xvfb(work)

window = None
tones = play_tones(work)
def xdotool(*arguments):
    subprocess.run(["xdotool", *arguments], env=environment, check=True, timeout=10)


def click(point):
    xdotool("mousemove", str(point[0]), str(point[1]))
    xdotool("click", "1")


def store_settings(values):
    """Adds keys to the application's settings file (QSettings' INI form) before launch."""
    path = os.path.join(environment["XDG_CONFIG_HOME"], "Tessarine", "Vantler.conf")
    text = open(path).read() if os.path.exists(path) else ""
    added = "".join("%s=%s\n" % item for item in values.items())
    if "[General]\n" in text:
        text = text.replace("[General]\n", "[General]\n" + added, 1)
    else:
        text = "[General]\n" + added + "\n" + text
    with open(path, "w") as f:
        f.write(text)


try:
    if not e2e_support.application_ready(sim):
        fatal("the instrument's application did not come up")
    paired = subprocess.run([cli, "pair", "%s:%s" % (sim["SIM_HOST"], sim["SIM_PORT"]), "--name", "Simulated MPC",
                             "--key", sim["SIM_ROOT_KEY"], "--accept-fingerprint", sim["SIM_FINGERPRINT"]],
                            env=environment, capture_output=True, text=True, timeout=120)
    if paired.returncode != 0:
        fatal("pairing: " + paired.stdout + paired.stderr)

    # The command line lists the test server's devices with their UIDs and channels.
    listed = subprocess.run([cli, "audio-devices"], env=environment, capture_output=True, text=True, timeout=30)
    check(listed.returncode == 0 and "  mic\tMicrophone\tканалов: 1\n" in listed.stdout
          and "  studio_out\tStudio Monitors\tканалов: 2\n" in listed.stdout
          and listed.stdout.index("Входы:") < listed.stdout.index("  mic") < listed.stdout.index("Выходы:"),
          "audio-devices: %r %r" % (listed.stdout, listed.stderr))

    store_settings({"audioDeviceUID": "apollo_in", "audioLeft": "2", "audioRight": "3", "outputFolder": output})
    window = Window(vantler, environment)
    if not wait_until(lambda: "●  ПРЯМОЙ ЭФИР" in window.latest_state() and "●__Запись_MP4" in window.controls(), 60):
        fatal("the window did not go live: %s" % window.tail())
    time.sleep(1.0)

    button = window.centre("●__Запись_MP4")
    click(button)
    pressed = time.monotonic()
    # The writer waits for the sound, then the state turns to REC.
    if not wait_until(lambda: "●  REC" in window.latest_state(), 30):
        fatal("no recording: " + window.latest_state())
    time.sleep(5.0)
    check("Запись  00:0" in window.latest_state(), "no recording time on the status line: " + window.latest_state())
    click(button)
    # The file starts after the first press (once the sound is there) and
    # ends at the second.
    longest = time.monotonic() - pressed + 0.5
    saved = wait_until(lambda: "Видео сохранено: " in window.latest_state(), 30)
    if check(saved, "not saved: " + window.latest_state()):
        name = window.latest_state().split("Видео сохранено: ", 1)[1].strip()
        check(os.listdir(output) == [name], "the output folder holds %r, not %r" % (os.listdir(output), name))
        check_tracks(os.path.join(output, name), 4.8, longest, "window")

    xdotool("search", "--sync", "--onlyvisible", "--name", "^Vantler$", "windowfocus", "--sync")
    xdotool("key", "ctrl+q")
    status = window.wait()
    check(status == 0, "Ctrl+Q did not quit with status 0: %s" % status)
    check(e2e_support.instrument_clean(sim), "something is left on the instrument after quitting")

    # The command line records like the button, with the same sound.
    target = os.path.join(output, "cli.mp4")
    recorded = subprocess.run([cli, "record", target, "--seconds", "3", "--audio-device", "apollo_in", "--channels", "3,4"],
                              env=environment, capture_output=True, text=True, timeout=120)
    check(recorded.returncode == 0 and ("Видео сохранено: " + target) in recorded.stdout,
          "vantler-cli record: %d %r %r" % (recorded.returncode, recorded.stdout, recorded.stderr))
    if os.path.exists(target):
        check_tracks(target, 2.7, 3.8, "vantler-cli record")
    check(e2e_support.instrument_clean(sim), "something is left on the instrument after vantler-cli record")

    # Without an audio device there is no sound track; Ctrl-C stops and saves.
    silent = os.path.join(output, "silent.mp4")
    recording = subprocess.Popen([cli, "record", silent], env=environment, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True, start_new_session=True)
    said = []
    threading.Thread(target=lambda: [said.append(line) for line in recording.stdout], daemon=True).start()
    if check(wait_until(lambda: any("Запись началась" in line for line in said), 60),
             "vantler-cli record did not start: %r" % said):
        time.sleep(2.0)
        os.killpg(recording.pid, signal.SIGINT)
    try:
        status = recording.wait(timeout=30)
    except subprocess.TimeoutExpired:
        os.killpg(recording.pid, signal.SIGKILL)
        status = recording.wait()
    time.sleep(0.2)
    check(status == 0 and any(("Видео сохранено: " + silent) in line for line in said),
          "Ctrl-C: %d %r %r" % (status, said, recording.stderr.read()))
    found = streams(silent) if os.path.exists(silent) else {}
    check(sorted(found) == ["video"], "Ctrl-C: tracks %r" % sorted(found))
    if "video" in found:
        duration = float(found["video"].get("duration", 0))
        check(1.5 <= duration <= 4.0, "Ctrl-C: the video lasts %.2f s, not about 2 s" % duration)
    check(not [f for f in os.listdir(output) if f.startswith(".")], "hidden files left: %r" % os.listdir(output))
    check(e2e_support.instrument_clean(sim), "something is left on the instrument after Ctrl-C")
finally:
    if window:
        window.kill()
    os.killpg(tones.pid, signal.SIGKILL)
    tones.wait()
    xvfb.terminate()
    xvfb.wait()
    shutil.rmtree(work, ignore_errors=True)

if failures:
    print(window.tail(30) if window else "")
    sys.exit(1)
print("ok")
