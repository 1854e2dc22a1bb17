#!/usr/bin/env python3
"""The desktop window end to end: the real vantler executable on a real X
server (Xvfb) against the simulated instrument, worked with real X input
events (xdotool), in a private settings folder.

    window_vm_test.py VANTLER VANTLER_CLI SIM_ENV_FILE

It pairs the instrument the way a user does (key login, fingerprint
accepted), opens the window, and checks what a user sees and what reaches the
instrument: the live state with the instrument's picture in the viewport, a
click as a touch at the device pixel under the pointer, the wheel as a
swipe, PLAY in the strip lighting its lamp and moving the transport display,
a restart of the instrument's application that reconnects by itself, and
quitting (the menu's Ctrl+Q, and Ctrl-C in the terminal) that leaves nothing
running on the instrument.
"""
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import Window, check, fatal, failures, load_sim, private_environment, start_xvfb, wait_until  # noqa: E402
import e2e_support  # noqa: E402

vantler, cli, env_file = sys.argv[1:4]
sim = load_sim(env_file)


def on_instrument(command, timeout=30):
    return e2e_support.on_instrument(sim, command, timeout)


work, environment = private_environment("vantler-window-")
# A real X server of our own, on a display it chooses.
xvfb, environment["DISPLAY"] = start_xvfb(work)

window = None


def display():
    """The transport display's position, mode word and meter line."""
    fields = window.latest_state().split(" | ")
    return fields[2] if len(fields) > 2 else ""


def xdotool(*arguments):
    subprocess.run(["xdotool", *arguments], env=environment, check=True, timeout=10)


def device_pixel(point, picture):
    """The instrument's pixel under a screen point, as the viewport maps it."""
    x, y, w, h = picture
    px = min(max(int(1280 * (point[0] - x) / w), 0), 1279)
    py = min(max(int(800 * (point[1] - y) / h), 0), 799)
    return px, py


def screen_point(device, picture):
    x, y, w, h = picture
    return x + int((device[0] + 0.5) * w / 1280), y + int((device[1] + 0.5) * h / 800)


def events():
    return on_instrument("cat /run/acvs/events.log").stdout


try:
    if not e2e_support.application_ready(sim):
        fatal("the instrument's application did not come up")
    on_instrument("sim-probe touch up 0 0; sim-probe bridge 6 && sim-probe bridge 6")
    paired = subprocess.run([cli, "pair", "%s:%s" % (sim["SIM_HOST"], sim["SIM_PORT"]), "--name", "Simulated MPC",
                             "--key", sim["SIM_ROOT_KEY"], "--accept-fingerprint", sim["SIM_FINGERPRINT"]],
                            env=environment, capture_output=True, text=True, timeout=120)
    if paired.returncode != 0:
        fatal("pairing: " + paired.stdout + paired.stderr)

    # The window connects on launch and goes live with the instrument's picture.
    if xvfb.poll() is not None:
        fatal("Xvfb ended: " + open(os.path.join(work, "xvfb.log")).read())
    window = Window(vantler, environment)
    if not wait_until(lambda: "●  ПРЯМОЙ ЭФИР" in window.latest_state() and "PICTURE" in window.controls(), 60):
        fatal("the window did not go live: %s" % window.tail())
    picture = window.controls()["PICTURE"]
    time.sleep(1.0)
    pixel, width, height = e2e_support.screen(environment)
    corner = pixel(*screen_point((2, 2), picture))
    check(corner[0] > 200 and corner[1] < 60 and corner[2] > 200,
          "the viewport does not show the instrument's corner mark: %r at %r" % (corner, picture))
    check(abs(picture[2] / picture[3] - 1280 / 800) < 0.01, "the picture is not shown in proportion: %r" % (picture,))
    check("1280 × 800" in window.latest_state(), "metrics: " + window.latest_state())

    # A real click on the picture is a touch at the device pixel under the pointer.
    on_instrument(": > /run/acvs/events.log")
    target = screen_point((259, 449), picture)
    expected = device_pixel(target, picture)
    xdotool("mousemove", "--sync", str(target[0]), str(target[1]))
    xdotool("mousedown", "1")
    time.sleep(0.3)
    xdotool("mouseup", "1")
    log = wait_until(lambda: (lambda text: text if "TOUCH UP" in text else "")(events()), 15)
    check("TOUCH DOWN %d %d\n" % expected in log, "no touch at %r: %r" % (expected, log))
    check("PAD A06" in log, "the touch did not reach pad A06: %r" % log)

    # A wheel step over the pads is a swipe from the point under the pointer.
    on_instrument(": > /run/acvs/events.log")
    target = screen_point((1100, 650), picture)
    start = device_pixel(target, picture)
    xdotool("mousemove", "--sync", str(target[0]), str(target[1]))
    xdotool("click", "5")
    log = wait_until(lambda: (lambda text: text if "TOUCH UP" in text else "")(events()), 15)
    moves = re.findall(r"TOUCH MOVE (\d+) (\d+)", log)
    check("TOUCH DOWN %d %d\n" % start in log and moves, "no swipe from %r: %r" % (start, log))

    # PLAY in the strip lights the PLAY lamp and the transport display advances.
    if check(wait_until(lambda: "Лампы: play=" in window.latest_state(), 15), "no lamps: " + window.latest_state()):
        xdotool("mousemove", "--sync", *map(str, window.centre("PLAY")))
        xdotool("click", "1")
        check(wait_until(lambda: "Лампы: play=3" in window.latest_state(), 15),
              "PLAY did not light: " + window.latest_state())
        first = display()
        check(wait_until(lambda: display().split(" ")[0] != first.split(" ")[0], 15),
              "the transport display does not advance: %s" % window.latest_state())
        check(display().split(" ")[1] == "PLAY", "mode is not PLAY: " + window.latest_state())
        xdotool("mousemove", "--sync", *map(str, window.centre("STOP")))
        xdotool("click", "1")
        check(wait_until(lambda: "play=1 stop=3" in window.latest_state(), 15),
              "STOP did not light: " + window.latest_state())

    # Restarting the instrument's application reconnects by itself.
    xdotool("mousemove", "--sync", *map(str, window.centre("Перезапустить_MPC…")))
    xdotool("click", "1")
    time.sleep(1.5)
    # The confirmation's focus starts on "Отмена"; the other button restarts.
    xdotool("key", "Tab", "space")
    check(wait_until(lambda: "ПЕРЕЗАПУСК MPC" in window.latest_state(), 10), "no restart: " + window.latest_state())
    check(wait_until(lambda: "Приложение MPC перезапущено. Экран подключён." in window.latest_state(), 120),
          "no reconnection after the restart: " + window.latest_state())
    check("●  ПРЯМОЙ ЭФИР" in window.latest_state(), "not live after the restart: " + window.latest_state())

    # Quitting from the menu's key ends the connection and leaves nothing
    # behind. Without a window manager the test gives the window the focus.
    xdotool("search", "--sync", "--onlyvisible", "--name", "^Vantler$", "windowfocus", "--sync")
    xdotool("key", "ctrl+q")
    status = window.wait()
    check(status == 0, "Ctrl+Q did not quit with status 0: %s" % status)
    check(e2e_support.instrument_clean(sim), "something is left on the instrument after quitting")

    # Ctrl-C in the terminal (SIGINT to the whole process group) quits the same way.
    window = Window(vantler, environment)
    if check(wait_until(lambda: "●  ПРЯМОЙ ЭФИР" in window.latest_state(), 60), "the window did not go live again"):
        status = window.stop()
        check(status == 0, "Ctrl-C did not quit with status 0: %s" % status)
        check(e2e_support.instrument_clean(sim), "something is left on the instrument after Ctrl-C")
finally:
    if window:
        window.kill()
    xvfb.terminate()
    xvfb.wait()
    on_instrument("sim-probe bridge 6 && sim-probe bridge 6")
    shutil.rmtree(work, ignore_errors=True)

if failures:
    print(window.tail(30) if window else "")
    sys.exit(1)
print("ok")
