#!/usr/bin/env python3
"""Reconnecting by itself against the simulated instrument, with the real
window offscreen (its --print-state lines are the witness) and vantler-cli:

    reconnect_vm_test.py VANTLER VANTLER_CLI SIM_INSTRUMENT SIM_ENV_FILE

1. One reboot of the instrument, watched at once by a window with
   autoReconnect=true, a window without it and `vantler-cli watch
   --reconnect`: the first window shows "●  ПЕРЕПОДКЛЮЧЕНИЕ · N" and comes
   back live with no input; the second stays disconnected; the command says
   the connection is restored and prints pictures again.
2. The network cable pulled for 25 s and put back: the first window comes
   back live by itself.
"""
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (Window, application_ready, check, fatal, load_sim, pair,  # noqa: E402
                         private_environment, store_settings, wait_until)
import e2e_support  # noqa: E402

vantler, cli, instrument, env_file = sys.argv[1:5]
sim = load_sim(env_file)
state_dir = os.path.dirname(os.path.abspath(env_file))
LIVE = "●  ПРЯМОЙ ЭФИР"
RECONNECTING = "●  ПЕРЕПОДКЛЮЧЕНИЕ · "
CLOSED = "●  НЕТ СОЕДИНЕНИЯ"


def control(*arguments, timeout=180):
    done = subprocess.run([instrument, "--state", state_dir, *arguments], capture_output=True, text=True,
                          timeout=timeout)
    if done.returncode != 0:
        fatal("sim/instrument %s: %s" % (" ".join(arguments), done.stderr))


def client(prefix, reconnect):
    work, environment = private_environment(prefix)
    environment["QT_QPA_PLATFORM"] = "offscreen"
    pair(cli, environment, sim)
    if reconnect:
        store_settings(environment, {"autoReconnect": "true"})
    return environment


def first_states(window):
    return [line.split(" | ")[0] for line in window.states()]


def now_state(window):
    states = first_states(window)
    return states[-1] if states else ""


on = client("vantler-reconnect-on-", True)
off = client("vantler-reconnect-off-", False)

# One after the other: the instrument's SSH server takes new logins one at a time.
windows = {}
for name, environment in (("on", on), ("off", off)):
    windows[name] = Window(vantler, environment)
    if not wait_until(lambda: now_state(windows[name]) == LIVE, 60):
        fatal("the %s window did not go live: %s" % (name, windows[name].tail()))
watch = subprocess.Popen([cli, "watch", "--reconnect"], env=on, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True, start_new_session=True)
said, errors = [], []
threading.Thread(target=lambda: [said.append(line) for line in watch.stdout], daemon=True).start()
threading.Thread(target=lambda: [errors.append(line) for line in watch.stderr], daemon=True).start()

try:
    if not wait_until(lambda: any("размер: 1280×800" in line for line in said), 30):
        fatal("watch printed no picture: %s %s" % (said[-5:], errors[-5:]))

    # 1. A reboot.
    began = time.monotonic()
    control("reboot")
    rebooted = time.monotonic()
    check(application_ready(sim, 60), "the instrument's application did not come back")
    back = wait_until(lambda: now_state(windows["on"]) == LIVE and RECONNECTING + "1" in first_states(windows["on"]),
                      90)
    check(back, "the window with autoReconnect did not come back: %s" % windows["on"].tail())
    if back:
        print("[ figures  ] live again %.1f s after the reboot began (%.1f s after it ended)"
              % (time.monotonic() - began, time.monotonic() - rebooted))
    check(any(state.startswith(RECONNECTING) for state in first_states(windows["on"])), "no reconnecting state shown")
    check(wait_until(lambda: now_state(windows["off"]) == CLOSED, 5),
          "the window without autoReconnect is not disconnected: %s" % windows["off"].tail())
    marks = len(said)
    check(wait_until(lambda: any("Соединение восстановлено." in line for line in errors), 60),
          "watch --reconnect did not come back: %s" % errors[-6:])
    check(wait_until(lambda: any("размер: 1280×800" in line for line in said[marks:]), 30),
          "watch printed no picture after the reboot: %s" % said[-3:])
    check(watch.poll() is None, "watch --reconnect ended: %s" % errors[-6:])
    # Still disconnected, long after the instrument is back.
    time.sleep(3)
    check(now_state(windows["off"]) == CLOSED, "the window without autoReconnect connected again")
    check(LIVE not in first_states(windows["off"])[first_states(windows["off"]).index(CLOSED):]
          if CLOSED in first_states(windows["off"]) else False, "the window without autoReconnect went live again")

    # 2. The cable pulled for 25 s.
    before = len(first_states(windows["on"]))
    control("link", "down")
    time.sleep(25)
    control("link", "up")
    up = time.monotonic()
    check(wait_until(lambda: LIVE in first_states(windows["on"])[before + 1:] and now_state(windows["on"]) == LIVE
                     and any(s.startswith(RECONNECTING) for s in first_states(windows["on"])[before:]), 60),
          "the window did not come back after the link: %s" % windows["on"].tail())
    print("[ figures  ] live again %.1f s after the link came back" % (time.monotonic() - up))
finally:
    for window in windows.values():
        window.stop()
    if watch.poll() is None:
        os.killpg(watch.pid, 2)
        try:
            watch.wait(20)
        except subprocess.TimeoutExpired:
            os.killpg(watch.pid, 9)
    subprocess.run([instrument, "--state", state_dir, "link", "up"], capture_output=True, timeout=60)

e2e_support.finish()
