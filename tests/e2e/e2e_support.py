"""What the end-to-end scripts share: the simulated instrument's coordinates,
checks that collect failures, waiting, a root shell on the instrument, a
private settings folder, an Xvfb server of the test's own and the running
window's printed state."""
import os
import queue
import shlex
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

failures = []


def load_sim(env_file):
    """The KEY=VALUE lines that sim/instrument writes for the running VM."""
    sim = {}
    with open(env_file) as lines:
        for line in lines:
            key, _, value = line.strip().partition("=")
            if key:
                sim[key] = shlex.split(value)[0] if value else ""
    return sim


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message, flush=True)
    return condition


def fatal(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def finish():
    """Exits with 1 when a check failed, after printing "ok" otherwise."""
    if failures:
        sys.exit(1)
    print("ok")


def wait_until(predicate, seconds, step=0.2):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def on_instrument(sim, command, timeout=30):
    """COMMAND in a root shell on the instrument, with its pinned host key."""
    key = sim["SIM_ROOT_KEY"]
    arguments = ["/usr/bin/ssh", "-F", "/dev/null", "-T", "-p", sim["SIM_PORT"], "-o", "StrictHostKeyChecking=yes",
                 "-o", "UserKnownHostsFile=" + os.path.join(os.path.dirname(key), "known_hosts"),
                 "-o", "GlobalKnownHostsFile=/dev/null", "-o", "HostKeyAlias=vantler-sim", "-o", "IdentitiesOnly=yes",
                 "-o", "BatchMode=yes", "-i", key, "root@" + sim["SIM_HOST"], command]
    return subprocess.run(arguments, capture_output=True, text=True, timeout=timeout)


def instrument_clean(sim, seconds=10):
    """No session folder and no agent left on the instrument, within SECONDS."""
    return wait_until(lambda: on_instrument(sim, "ls -d /run/vantler-* 2>/dev/null; pidof capture; true").stdout.strip()
                      == "", seconds, 0.5)


def application_ready(sim, seconds=60):
    """The instrument's application up: its touch panel and the bridge answer."""
    return wait_until(lambda: on_instrument(sim, "sim-probe touchscreen >/dev/null && sim-probe bridge 255").returncode == 0,
                      seconds, 0.5)


def settings_path(environment):
    """The application's settings file (QSettings' INI form) in a private environment."""
    return os.path.join(environment["XDG_CONFIG_HOME"], "Tessarine", "Vantler.conf")


def store_settings(environment, values):
    """Adds keys to the application's settings file before launch."""
    path = settings_path(environment)
    text = open(path).read() if os.path.exists(path) else ""
    added = "".join("%s=%s\n" % item for item in values.items())
    if "[General]\n" in text:
        text = text.replace("[General]\n", "[General]\n" + added, 1)
    else:
        text = "[General]\n" + added + "\n" + text
    with open(path, "w") as f:
        f.write(text)


def pair(cli, environment, sim):
    """Pairs the simulated instrument with its root key, as "Simulated MPC", or ends the test."""
    paired = subprocess.run([cli, "pair", "%s:%s" % (sim["SIM_HOST"], sim["SIM_PORT"]), "--name", "Simulated MPC",
                             "--key", sim["SIM_ROOT_KEY"], "--accept-fingerprint", sim["SIM_FINGERPRINT"]],
                            env=environment, capture_output=True, text=True, timeout=120)
    if paired.returncode != 0:
        fatal("pairing: " + paired.stdout + paired.stderr)


def private_environment(prefix):
    """A temporary folder and an environment whose settings, data and runtime
    folders are inside it, with the Russian interface on X11."""
    work = tempfile.mkdtemp(prefix=prefix)
    environment = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"),
                       XDG_DATA_HOME=os.path.join(work, "data"), XDG_RUNTIME_DIR=os.path.join(work, "runtime"),
                       LANGUAGE="ru", LC_ALL="C.UTF-8", QT_QPA_PLATFORM="xcb")
    os.makedirs(environment["XDG_RUNTIME_DIR"], mode=0o700)
    environment.pop("VANTLER_RESOURCES", None)
    return work, environment


def start_xvfb(work, size="1400x1000x24"):
    """Xvfb on the first free display, logging into WORK/xvfb.log; returns
    the process and the display (":N"), or ends the test when it did not start."""
    read_end, write_end = os.pipe()
    process = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", size, "-nolisten", "tcp"],
                               pass_fds=[write_end], stdout=subprocess.DEVNULL,
                               stderr=open(os.path.join(work, "xvfb.log"), "w"))
    os.close(write_end)
    # Xvfb writes the number and the newline separately, and a pipe closed
    # before the newline arrives ends it.
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 32)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    number = number.decode().strip()
    if not number:
        fatal("Xvfb did not start: " + open(os.path.join(work, "xvfb.log")).read())
    return process, ":" + number


def screen(environment):
    """The X server's framebuffer (xwd): a function from (x, y) to (r, g, b), the width and the height."""
    data = subprocess.run(["xwd", "-root", "-silent"], env=environment, capture_output=True, check=True).stdout
    header = struct.unpack(">25I", data[:100])
    header_size, width, height = header[0], header[4], header[5]
    byte_order, bits, stride = header[7], header[11], header[12]
    red_mask, green_mask, blue_mask, colours = header[14], header[15], header[16], header[19]
    if bits not in (24, 32):
        fatal("xwd: %d bits per pixel" % bits)
    pixels = data[header_size + colours * 12:]
    size = bits // 8

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    shifts = [shift(red_mask), shift(green_mask), shift(blue_mask)]

    def pixel(x, y):
        at = y * stride + x * size
        value = int.from_bytes(pixels[at:at + size], "little" if byte_order == 0 else "big")
        return tuple((value >> s) & 0xFF for s in shifts)

    return pixel, width, height


class Window:
    """The real window (`vantler --print-state --print-controls ARGUMENTS`)
    in a process group of its own, and every line it has printed, read on a
    thread of its own."""

    def __init__(self, vantler, environment, *arguments):
        self.process = subprocess.Popen([vantler, "--print-state", "--print-controls", *arguments], env=environment,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                        start_new_session=True)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))

    def collect(self):
        """Every line so far."""
        while True:
            try:
                self.seen.append(self.lines.get_nowait())
            except queue.Empty:
                return self.seen

    def tail(self, count=20):
        return "\n".join(self.collect()[-count:])

    def states(self):
        return [line for line in self.collect() if " | " in line and not line.startswith(("CONTROL ", "PICTURE "))]

    def latest_state(self):
        states = self.states()
        return states[-1] if states else ""

    def controls(self):
        """The newest place (x, y, width, height) of every control and of the picture ("PICTURE")."""
        where = {}
        for line in self.collect():
            fields = line.split(" ")
            if fields[0] == "CONTROL" and len(fields) == 6:
                where[fields[1]] = tuple(int(v) for v in fields[2:])
            elif fields[0] == "PICTURE" and len(fields) == 5:
                where["PICTURE"] = tuple(int(v) for v in fields[1:])
        return where

    def visible_controls(self):
        """The names of the controls in the newest printed list (each list is printed whole when it changes)."""
        names, block, inside = set(), set(), False
        for line in self.collect():
            fields = line.split(" ")
            if fields[0] in ("CONTROL", "PICTURE"):
                if not inside:
                    block, inside = set(), True
                if fields[0] == "CONTROL":
                    block.add(fields[1])
            else:
                if inside:
                    names = block
                inside = False
        return block if inside else names

    def centre(self, name):
        x, y, w, h = self.controls()[name]
        return x + w // 2, y + h // 2

    def wait(self, seconds=20):
        """The exit status, or None when the window had to be killed after SECONDS."""
        try:
            return self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.kill()
            return None

    def stop(self):
        """Ctrl-C in the terminal: SIGINT to the window's group; the exit status as wait() gives it."""
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGINT)
        return self.wait()

    def kill(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
