"""What the end-to-end scripts share: the simulated instrument's coordinates,
checks that collect failures, waiting, a root shell on the instrument, a
private settings folder and an Xvfb server of the test's own."""
import os
import shlex
import subprocess
import sys
import tempfile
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
