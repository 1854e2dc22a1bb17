#!/usr/bin/env python3
"""vantler-cli record against the simulated instrument, killed and paused,
with sound from the private PulseAudio server (run it through
tests/app/recording/with-pulseaudio.sh):

    record_crash_vm_test.py VANTLER_CLI SIM_ENV_FILE

1. A recording with sound (the server's interface, channels 1 and 2) is killed with
   SIGKILL about 6 s after it started. The hidden file it leaves plays as it
   is: ffprobe reads a video track of about the recorded length (at most the
   last two seconds lost) and the sound.
2. The next vantler-cli record into the same folder first turns it into an
   ordinary MP4 (one moov, no moof) named MPC-<start>-<tag>-recovered.mp4,
   says so, removes the hidden file, and then records as usual.
3. SIGUSR1 pauses a recording and resumes it: the paused time is cut from
   the file, which ends an ordinary MP4.
"""
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import check, fatal, failures, load_sim, private_environment, wait_until  # noqa: E402
import e2e_support  # noqa: E402

cli, env_file = sys.argv[1:3]
sim = load_sim(env_file)


def streams(path):
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-of", "json", path], capture_output=True,
                           text=True, timeout=60)
    if probe.returncode != 0:
        return {}
    return {s["codec_type"]: s for s in json.loads(probe.stdout).get("streams", [])}


def duration(path, kind):
    return float(streams(path).get(kind, {}).get("duration", -1))


def boxes(path):
    """The file's top-level box types, in order."""
    found = []
    with open(path, "rb") as f:
        size = os.fstat(f.fileno()).st_size
        at = 0
        while at + 8 <= size:
            f.seek(at)
            header = f.read(16)
            length, kind = struct.unpack(">I4s", header[:8])
            if length == 1:
                length = struct.unpack(">Q", header[8:16])[0]
            elif length == 0:
                length = size - at
            found.append(kind.decode("latin-1"))
            if length < 8:
                break
            at += length
    return found


class Recording:
    """vantler-cli record in a session of its own, its output collected."""

    def __init__(self, arguments, environment):
        self.process = subprocess.Popen([cli, "record", *arguments], env=environment, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, start_new_session=True)
        self.said = []
        self.errors = []
        threading.Thread(target=lambda: [self.said.append(line) for line in self.process.stdout], daemon=True).start()
        threading.Thread(target=lambda: [self.errors.append(line) for line in self.process.stderr],
                         daemon=True).start()

    def started(self, seconds=60):
        """The moment it said the recording started, or None."""
        if wait_until(lambda: any("Запись началась" in line for line in self.said), seconds, 0.05):
            return time.monotonic()
        return None

    def signal(self, number):
        os.kill(self.process.pid, number)

    def wait(self, seconds=60):
        try:
            return self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            return self.process.wait()

    def output(self):
        time.sleep(0.2)
        return "".join(self.said) + "".join(self.errors)


if "PULSE_SERVER" not in os.environ:
    fatal("run through tests/app/recording/with-pulseaudio.sh")

work, environment = private_environment("vantler-crash-")
output = os.path.join(work, "out")
os.makedirs(output)
# The interface's inputs deliver in real time (its outputs' monitor).
sound = ["--audio-device", "apollo_in", "--channels", "1,2"]
try:
    if not e2e_support.application_ready(sim):
        fatal("the instrument's application did not come up")
    paired = subprocess.run([cli, "pair", "%s:%s" % (sim["SIM_HOST"], sim["SIM_PORT"]), "--name", "Simulated MPC",
                             "--key", sim["SIM_ROOT_KEY"], "--accept-fingerprint", sim["SIM_FINGERPRINT"]],
                            env=environment, capture_output=True, text=True, timeout=120)
    if paired.returncode != 0:
        fatal("pairing: " + paired.stdout + paired.stderr)

    # 1. Killed 6 s in: what it wrote plays.
    killed = Recording([os.path.join(output, "killed.mp4"), *sound], environment)
    started = killed.started()
    if started is None:
        killed.signal(signal.SIGKILL)
        fatal("vantler-cli record did not start: " + killed.output())
    time.sleep(6.0)
    killed.signal(signal.SIGKILL)
    recorded = time.monotonic() - started
    killed.wait()
    hidden = [name for name in os.listdir(output) if re.match(r"^\.ZQ-MPC-[0-9A-F-]{36}\.mp4$", name)]
    check(len(hidden) == 1 and len(os.listdir(output)) == 1, "after SIGKILL the folder holds %r" % os.listdir(output))
    if not hidden:
        fatal("no hidden file left")
    left = os.path.join(output, hidden[0])
    shown = duration(left, "video")
    check(recorded - 2.5 <= shown <= recorded + 0.3,
          "the killed recording's video lasts %.2f s after %.2f s of recording" % (shown, recorded))
    check(duration(left, "audio") >= recorded - 2.5, "the killed recording's sound: %r" % streams(left).get("audio"))
    check("moof" in boxes(left), "the hidden file is not fragmented: %r" % boxes(left)[:8])
    decoded = subprocess.run(["ffprobe", "-v", "error", "-show_frames", "-of", "compact", left], capture_output=True,
                             text=True, timeout=120)
    check(decoded.returncode == 0 and not decoded.stderr.strip(), "the killed recording does not decode: %s"
          % decoded.stderr[:500])

    # 2. The next start recovers it, then records as usual.
    following = os.path.join(output, "following.mp4")
    run = subprocess.run([cli, "record", following, "--seconds", "2", *sound], env=environment, capture_output=True,
                         text=True, timeout=120)
    check(run.returncode == 0 and ("Видео сохранено: " + following) in run.stdout,
          "the next recording: %d %r %r" % (run.returncode, run.stdout, run.stderr))
    recovered = [name for name in os.listdir(output)
                 if re.match(r"^MPC-\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d-%s-recovered\.mp4$" % hidden[0][8:14], name)]
    check(len(recovered) == 1, "no recovered recording: %r" % os.listdir(output))
    check(not os.path.exists(left), "the hidden file stayed after its recovery")
    if recovered:
        path = os.path.join(output, recovered[0])
        check(("Запись, прерванная сбоем, восстановлена: " + path) in run.stdout, "not told: %r" % run.stdout)
        found = boxes(path)
        check(found.count("moov") == 1 and "moof" not in found, "the recovered file is not ordinary: %r" % found)
        # The last picture's own length counts in the recovered file.
        check(abs(duration(path, "video") - shown) < 0.15, "the recovered video lasts %.2f s, the hidden one %.2f s"
              % (duration(path, "video"), shown))
        check(duration(path, "audio") > shown - 1.0, "the recovered sound: %r" % streams(path).get("audio"))
    if os.path.exists(following):
        found = boxes(following)
        check(found.count("moov") == 1 and "moof" not in found, "a normal recording is not ordinary: %r" % found)
        check(1.7 <= duration(following, "video") <= 3.0, "the next recording lasts %.2f s"
              % duration(following, "video"))
    check(e2e_support.instrument_clean(sim), "something is left on the instrument after the recovery run")

    # 3. SIGUSR1 pauses and resumes; Ctrl-C stops and saves.
    paused = os.path.join(output, "paused.mp4")
    pausing = Recording([paused], environment)
    started = pausing.started()
    if started is None:
        pausing.signal(signal.SIGKILL)
        fatal("the recording to pause did not start: " + pausing.output())
    time.sleep(2.0)
    pausing.signal(signal.SIGUSR1)
    check(wait_until(lambda: any("Запись на паузе" in line for line in pausing.said), 5, 0.05),
          "no pause: " + pausing.output())
    pause_began = time.monotonic()
    time.sleep(3.0)
    pausing.signal(signal.SIGUSR1)
    check(wait_until(lambda: any("Запись продолжается" in line for line in pausing.said), 5, 0.05),
          "no resume: " + pausing.output())
    pause_seconds = time.monotonic() - pause_began
    time.sleep(2.0)
    os.killpg(pausing.process.pid, signal.SIGINT)
    stopped = time.monotonic()
    status = pausing.wait()
    check(status == 0 and any(("Видео сохранено: " + paused) in line for line in pausing.said),
          "SIGUSR1: %d %s" % (status, pausing.output()))
    if os.path.exists(paused):
        expected = stopped - started - pause_seconds
        check(abs(duration(paused, "video") - expected) < 0.7, "the paused recording lasts %.2f s, not about %.2f s"
              % (duration(paused, "video"), expected))
        found = boxes(paused)
        check(found.count("moov") == 1 and "moof" not in found, "the paused recording is not ordinary: %r" % found)
    check(not [f for f in os.listdir(output) if f.startswith(".")], "hidden files left: %r" % os.listdir(output))
    check(e2e_support.instrument_clean(sim), "something is left on the instrument after the paused recording")
finally:
    shutil.rmtree(work, ignore_errors=True)

if failures:
    sys.exit(1)
print("ok")
