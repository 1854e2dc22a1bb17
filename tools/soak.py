#!/usr/bin/env python3
"""The soak's driver (tools/soak.sh starts the instrument and runs this).

    soak.py MINUTES BIN_DIR SIM_ENV_FILE RUN_DIR

Pairs the instrument into a fresh settings folder in RUN_DIR, opens the real
window on an Xvfb server of its own and works it for MINUTES minutes, sampling
the window's and the agent's resident memory (VmRSS, and the peak VmHWM) as
it goes. RUN_DIR keeps window.log (the window's own output) and memory.csv.
"""
import os
import random
import re
import shlex
import shutil
import signal
import subprocess
import sys
import threading
import time

minutes, bin_dir, env_file, run_dir = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
warmup = int(os.environ.get("SOAK_WARMUP_SECONDS", "180"))
restart_every = int(os.environ.get("SOAK_RESTART_SECONDS", "240"))
limit = 1.10

sim = {}
for line in open(env_file):
    key, _, value = line.strip().partition("=")
    if key:
        sim[key] = shlex.split(value)[0] if value else ""

LIVE = "●  ПРЯМОЙ ЭФИР"
RESTARTED = "Приложение MPC перезапущено. Экран подключён."
ADDRESS = re.compile(r"^\[?[\w.:-]+\]?:\d+$")
started = time.monotonic()


def say(text):
    elapsed = int(time.monotonic() - started)
    print("soak %02d:%02d  %s" % (elapsed // 60, elapsed % 60, text), flush=True)


def on_instrument(command, timeout=30):
    key = sim["SIM_ROOT_KEY"]
    arguments = ["/usr/bin/ssh", "-F", "/dev/null", "-T", "-p", sim["SIM_PORT"], "-o", "StrictHostKeyChecking=yes",
                 "-o", "UserKnownHostsFile=" + os.path.join(os.path.dirname(key), "known_hosts"),
                 "-o", "GlobalKnownHostsFile=/dev/null", "-o", "HostKeyAlias=vantler-sim", "-o", "IdentitiesOnly=yes",
                 "-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "-i", key, "root@" + sim["SIM_HOST"], command]
    try:
        return subprocess.run(arguments, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return subprocess.CompletedProcess(arguments, 124, "", "timed out")


def wait_until(predicate, seconds, step=0.5):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def kib_fields(text):
    """VmRSS and VmHWM (KiB) from a /proc/PID/status text."""
    values = {}
    for line in text.splitlines():
        name, _, rest = line.partition(":")
        if name in ("VmRSS", "VmHWM"):
            values[name] = int(rest.split()[0])
    return values


class Window:
    """The vantler process and what its --print-state lines told so far."""

    def __init__(self, environment, log_path):
        self.log = open(log_path, "w")
        self.process = subprocess.Popen([os.path.join(bin_dir, "vantler"), "--print-state", "--print-controls"],
                                        env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                        start_new_session=True)
        self.lock = threading.Lock()
        self.state = ""
        self.controls = {}
        self.reconnects = 0
        self.ever_live = False
        self.live = False
        self.reasons = {}
        self.outage = set()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.process.stdout:
            line = line.rstrip("\n")
            self.log.write(line + "\n")
            self.log.flush()
            fields = line.split(" ")
            with self.lock:
                if fields[0] == "CONTROL" and len(fields) == 6:
                    self.controls[fields[1]] = tuple(int(v) for v in fields[2:])
                elif fields[0] == "PICTURE" and len(fields) == 5:
                    self.controls["PICTURE"] = tuple(int(v) for v in fields[1:])
                elif " | " in line:
                    self.note_state(line)

    def note_state(self, line):
        # Every state line is looked at here, so a short outage between two
        # of the driver's looks is counted too.
        self.state = line
        fields = line.split(" | ")
        live = fields[0] == LIVE
        if live and not self.live and self.ever_live:
            self.reconnects += 1
            for reason in self.outage:
                self.reasons[reason] = self.reasons.get(reason, 0) + 1
            self.outage = set()
        # While connected the message line shows the address; anything else
        # there while not live is why the session ended or what came after.
        if not live and self.ever_live and len(fields) > 4 and fields[4] and not ADDRESS.match(fields[4]):
            self.outage.add("%s: %s" % (fields[0].lstrip("● "), fields[4]))
        self.ever_live = self.ever_live or live
        self.live = live

    def latest(self):
        with self.lock:
            return self.state

    def centre(self, name):
        with self.lock:
            x, y, w, h = self.controls[name]
        return x + w // 2, y + h // 2

    def names(self):
        with self.lock:
            return sorted(self.controls)

    def memory(self):
        try:
            with open("/proc/%d/status" % self.process.pid) as status:
                return kib_fields(status.read())
        except OSError:
            return {}


def agent_memory():
    """The running agent's VmRSS and VmHWM and its process id, or {}."""
    result = on_instrument("for p in $(pidof capture); do echo PID $p; cat /proc/$p/status; done", 15)
    if result.returncode != 0 or not result.stdout.startswith("PID "):
        return {}
    first = result.stdout.split("PID ")[1]
    pid, _, status = first.partition("\n")
    values = kib_fields(status)
    values["pid"] = int(pid)
    return values


def mib(kib):
    return "%.1f MiB" % (kib / 1024.0) if kib else "n/a"


def growth(start, end):
    return (end / start - 1.0) * 100.0 if start and end else float("nan")


os.makedirs(run_dir, exist_ok=True)
for folder in ("config", "data", "runtime", "xvfb"):
    shutil.rmtree(os.path.join(run_dir, folder), ignore_errors=True)
environment = dict(os.environ, XDG_CONFIG_HOME=os.path.join(run_dir, "config"),
                   XDG_DATA_HOME=os.path.join(run_dir, "data"), XDG_RUNTIME_DIR=os.path.join(run_dir, "runtime"),
                   LANGUAGE="ru", LC_ALL="C.UTF-8", QT_QPA_PLATFORM="xcb")
os.makedirs(environment["XDG_RUNTIME_DIR"], mode=0o700)
environment.pop("VANTLER_RESOURCES", None)

failures = []
xvfb = None
window = None
samples = open(os.path.join(run_dir, "memory.csv"), "w")
samples.write("seconds,window_rss_kib,window_hwm_kib,agent_pid,agent_rss_kib,agent_hwm_kib,reconnects\n")


def xdotool(*arguments):
    subprocess.run(["xdotool", *arguments], env=environment, check=True, timeout=10)


pointer = None


def move(point):
    global pointer
    # "mousemove --sync" waits for the pointer to move: it never returns when
    # the pointer is there already.
    if point == pointer:
        point = (point[0] + 1, point[1])
    xdotool("mousemove", "--sync", str(point[0]), str(point[1]))
    pointer = point


def click(point, button="1"):
    move(point)
    xdotool("click", button)


def picture_point(device):
    x, y, w, h = window.controls["PICTURE"]
    return x + int((device[0] + 0.5) * w / 1280), y + int((device[1] + 0.5) * h / 800)


def pad_point(index):
    """A point inside one of the instrument's 16 pads, in landscape pixels."""
    return 40 + (index % 4) * 150 + random.randrange(10, 128), 260 + (index // 4) * 130 + random.randrange(10, 108)


try:
    if not wait_until(lambda: on_instrument("sim-probe touchscreen >/dev/null && sim-probe bridge 255").returncode == 0,
                      90):
        raise SystemExit("soak: the instrument's application did not come up")
    paired = subprocess.run([os.path.join(bin_dir, "vantler-cli"), "pair", "%s:%s" % (sim["SIM_HOST"], sim["SIM_PORT"]),
                             "--name", "Soak MPC", "--key", sim["SIM_ROOT_KEY"], "--accept-fingerprint",
                             sim["SIM_FINGERPRINT"]], env=environment, capture_output=True, text=True, timeout=120)
    if paired.returncode != 0:
        raise SystemExit("soak: pairing failed: " + paired.stdout + paired.stderr)

    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1400x1000x24", "-nolisten", "tcp"],
                            pass_fds=[write_end], stdout=subprocess.DEVNULL,
                            stderr=open(os.path.join(run_dir, "xvfb.log"), "w"))
    os.close(write_end)
    # Xvfb writes the number and then a newline: the pipe stays open until both
    # are read, or its second write fails and it ends.
    display = b""
    while not display.endswith(b"\n"):
        chunk = os.read(read_end, 32)
        if not chunk:
            break
        display += chunk
    os.close(read_end)
    display = display.decode().strip()
    if not display:
        raise SystemExit("soak: Xvfb did not start")
    environment["DISPLAY"] = ":" + display

    window = Window(environment, os.path.join(run_dir, "window.log"))
    if not wait_until(lambda: window.latest().startswith(LIVE) and "PICTURE" in window.names(), 90):
        raise SystemExit("soak: the window did not go live: " + window.latest())
    strip = [name for name in ("PLAY", "STOP", "TAP_TEMPO", "MAIN", "BROWSER", "PLAY_START") if name in window.names()]
    say("live; window %d, strip keys used: %s" % (window.process.pid, " ".join(strip)))

    started = time.monotonic()
    end = started + minutes * 60
    warm = None
    last_agent = {}
    agents = {}
    restarts = {"window": 0, "behind": 0}
    survived = 0
    next_restart = min(120, warmup - 30) if warmup > 60 else 60
    restart_kind = "window"
    tick = 0
    while time.monotonic() < end:
        if window.process.poll() is not None:
            failures.append("the window ended with status %d" % window.process.returncode)
            break
        elapsed = time.monotonic() - started
        tick += 1
        if window.live and "PICTURE" in window.names():
            try:
                if tick % 2 == 0:
                    # A click on a pad: a touch at the pixel under the pointer.
                    move(picture_point(pad_point(random.randrange(16))))
                    xdotool("mousedown", "1")
                    time.sleep(0.15)
                    xdotool("mouseup", "1")
                if tick % 5 == 0:
                    click(picture_point(pad_point(random.randrange(16))), random.choice(("4", "5")))
                if tick % 7 == 0 and strip:
                    click(window.centre(strip[(tick // 7) % len(strip)]))
            except (subprocess.SubprocessError, KeyError) as error:
                say("input skipped: %s" % error)
        if tick % 6 == 3:
            # The instrument's own touchscreen changes its screen too.
            pad = pad_point(random.randrange(16))
            on_instrument("sim-probe touch down %d %d && sim-probe touch up %d %d" % (pad + pad), 15)

        if elapsed >= next_restart:
            if restart_kind == "window" and window.live:
                restarts["window"] += 1
                say("restart %d through the window" % (restarts["window"] + restarts["behind"]))
                try:
                    click(window.centre("Перезапустить_MPC…"))
                    time.sleep(1.5)
                    # The question's focus starts on "Отмена"; the other button restarts.
                    xdotool("key", "Tab", "space")
                except (subprocess.SubprocessError, KeyError) as error:
                    failures.append("restart through the window: %s" % error)
                if not wait_until(lambda: RESTARTED in window.latest() and window.live, 150, 1):
                    failures.append("no reconnection after restart %d: %s" % (restarts["window"], window.latest()))
                restart_kind = "behind"
            else:
                restarts["behind"] += 1
                say("restart %d behind the window's back" % (restarts["window"] + restarts["behind"]))
                before = window.reconnects
                on_instrument("/usr/bin/systemctl --no-block restart acvs.service")
                time.sleep(5)
                back = wait_until(lambda: on_instrument("sim-probe bridge 255").returncode == 0, 90, 2)
                time.sleep(2)
                if back and window.live and window.reconnects == before:
                    survived += 1
                elif back and not window.live:
                    # The session ended with its reason (counted when the
                    # window is live again); connect again as a user would.
                    say("the session ended: %s; connecting again" % window.latest().split(" | ")[-1])
                    try:
                        click(window.centre("Подключить"))
                    except (subprocess.SubprocessError, KeyError) as error:
                        failures.append("connecting again: %s" % error)
                    if not wait_until(lambda: window.live, 90, 1):
                        failures.append("no reconnection after restart %d: %s"
                                        % (restarts["window"] + restarts["behind"], window.latest()))
                restart_kind = "window"
            next_restart = time.monotonic() - started + restart_every

        if tick % 15 == 0 or (warm is None and elapsed >= warmup):
            memory = window.memory()
            agent = agent_memory()
            if agent:
                last_agent = agent
                agents[agent["pid"]] = max(agents.get(agent["pid"], 0), agent.get("VmHWM", 0))
            samples.write("%d,%s,%s,%s,%s,%s,%d\n" % (elapsed, memory.get("VmRSS", ""), memory.get("VmHWM", ""),
                                                     agent.get("pid", ""), agent.get("VmRSS", ""),
                                                     agent.get("VmHWM", ""), window.reconnects))
            samples.flush()
            if warm is None and elapsed >= warmup and agent:
                warm = {"window": memory, "agent": agent}
                say("after warm-up: window RSS %s (peak %s), agent RSS %s (peak %s)"
                    % (mib(memory.get("VmRSS")), mib(memory.get("VmHWM")), mib(agent.get("VmRSS")),
                       mib(agent.get("VmHWM"))))
            elif tick % 60 == 0:
                say("window RSS %s (peak %s), agent %s RSS %s (peak %s), reconnects %d"
                    % (mib(memory.get("VmRSS")), mib(memory.get("VmHWM")), agent.get("pid", "-"),
                       mib(agent.get("VmRSS")), mib(agent.get("VmHWM")), window.reconnects))
        time.sleep(max(0.0, 1.0 - (time.monotonic() - started - elapsed)))

    final_window = window.memory()
    final_agent = agent_memory() or last_agent

    # Quit the way a user does; nothing may stay on the instrument.
    if window.process.poll() is None:
        xdotool("search", "--sync", "--onlyvisible", "--name", "^Vantler$", "windowfocus", "--sync")
        xdotool("key", "ctrl+q")
        try:
            status = window.process.wait(timeout=30)
            if status != 0:
                failures.append("quit: exit status %d" % status)
        except subprocess.TimeoutExpired:
            failures.append("Ctrl+Q did not quit")
    left = "ls -d /run/vantler-* 2>/dev/null; pidof capture; true"
    if not wait_until(lambda: on_instrument(left).stdout.strip() == "", 15):
        failures.append("left on the instrument: " + on_instrument(left).stdout.strip())

    print()
    print("Soak of %d minutes (warm-up %d s, a restart every %d s)" % (minutes, warmup, restart_every))
    if warm is None:
        failures.append("no measurement after the warm-up")
    else:
        rows = [("window (vantler)", warm["window"], final_window), ("agent (vantler-capture)", warm["agent"], final_agent)]
        for name, first, last in rows:
            print("  %-24s peak RSS after warm-up %s, at end %s (%+.1f %%); RSS %s -> %s"
                  % (name, mib(first.get("VmHWM")), mib(last.get("VmHWM")),
                     growth(first.get("VmHWM"), last.get("VmHWM")), mib(first.get("VmRSS")), mib(last.get("VmRSS"))))
            if not last.get("VmHWM") or last["VmHWM"] > first.get("VmHWM", 0) * limit:
                failures.append("%s: peak resident memory grew by more than %d %%" % (name, round((limit - 1) * 100)))
        print("  agents seen: %d processes, largest peak %s" % (len(agents), mib(max(agents.values(), default=0))))
    print("  reconnects: %d (restarts through the window: %d; behind its back: %d, the session kept through %d)"
          % (window.reconnects, restarts["window"], restarts["behind"], survived))
    for reason, count in sorted(window.reasons.items()):
        print("  end reason (%d x): %s" % (count, reason))
    if window.outage:
        print("  ended without reconnecting: %s" % "; ".join(sorted(window.outage)))
    print("  samples in %s" % os.path.join(run_dir, "memory.csv"))
finally:
    if window and window.process.poll() is None:
        os.killpg(window.process.pid, signal.SIGKILL)
        window.process.wait()
    if xvfb:
        xvfb.terminate()
        xvfb.wait()

for failure in failures:
    print("FAIL: " + failure)
sys.exit(1 if failures else 0)
