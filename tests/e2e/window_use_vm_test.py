#!/usr/bin/env python3
"""The window as a person works it, end to end: the real vantler on a real X
server (Xvfb) with real X input (xdotool) against the simulated instrument.

    window_use_vm_test.py VANTLER VANTLER_CLI SIM_ENV_FILE

What reaches the instrument (its event log) and what is stored (the settings
file) are the witnesses:
- Up and Down turn the data wheel after any window button was clicked, after
  the device list or the settings sheet closed, and never while they have
  the keyboard;
- Space plays and stops as the lamps say, R arms REC, and none of the keys
  reach the instrument while the settings or the login sheet has the keyboard;
- the devices button opens its list and a second click closes it; the list
  closes when another window takes the keyboard and follows its button when
  the window is resized;
- the window's size and position are kept on every way out (Ctrl+Q, the
  menu, SIGTERM, Ctrl-C, quitting during a recording) and restored at the
  next launch, moved inside a screen that became smaller.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import Window, check, fatal, failures, load_sim, private_environment, start_xvfb, wait_until  # noqa: E402
import e2e_support  # noqa: E402

vantler, cli, env_file = sys.argv[1:4]
sim = load_sim(env_file)
work, environment = private_environment("vantler-use-")
recordings = os.path.join(work, "recordings")
xvfb, environment["DISPLAY"] = start_xvfb(work)
window = None
helper = None


def on_instrument(command, timeout=30):
    return e2e_support.on_instrument(sim, command, timeout)


def xdotool(*arguments):
    return subprocess.run(["xdotool", *arguments], env=environment, check=True, timeout=10, capture_output=True,
                          text=True).stdout


def window_id():
    return xdotool("search", "--sync", "--onlyvisible", "--name", "^Vantler$").split()[0]


def focus():
    # Without a window manager the test gives the window the keyboard.
    xdotool("windowfocus", "--sync", window_id())


def click(name):
    # Without --sync: the pointer may already be there (a second click on the same button).
    xdotool("mousemove", *map(str, window.centre(name)))
    time.sleep(0.2)
    xdotool("click", "1")


def devices_button():
    names = [name for name in window.controls() if name.endswith("▾")]
    return names[0] if names else fatal("no devices button: %s" % window.tail())


def list_open():
    return "Другой_MPC…" in window.visible_controls()


def clear_events():
    on_instrument(": > /run/acvs/events.log")


def wheel(key, expected, reaches=True):
    """Presses KEY and checks whether the instrument logged EXPECTED (within 5 s, or not within 2 s)."""
    clear_events()
    xdotool("key", key)
    if reaches:
        return wait_until(lambda: expected in on_instrument("cat /run/acvs/events.log").stdout, 5)
    time.sleep(2)
    return expected not in on_instrument("cat /run/acvs/events.log").stdout


def stored_placement():
    """The size and position in the settings file: ((w, h), (x, y)), with None for what is missing."""
    text = open(e2e_support.settings_path(environment)).read()
    size = re.search(r"^size=@Size\((\d+) (\d+)\)$", text, re.M)
    position = re.search(r"^position=@Point\((-?\d+) (-?\d+)\)$", text, re.M)
    return (tuple(map(int, size.groups())) if size else None, tuple(map(int, position.groups())) if position else None)


def geometry():
    """The window's position and size on the X server: ((x, y), (w, h))."""
    text = xdotool("getwindowgeometry", window_id())
    position = re.search(r"Position: (-?\d+),(-?\d+)", text)
    size = re.search(r"Geometry: (\d+)x(\d+)", text)
    return tuple(map(int, position.groups())), tuple(map(int, size.groups()))


def launch():
    global window
    window = Window(vantler, environment)
    if not wait_until(lambda: "●  ПРЯМОЙ ЭФИР" in window.latest_state() and "PICTURE" in window.controls(), 60):
        fatal("the window did not go live: %s" % window.tail())
    focus()


def place(position, size):
    """Moves and sizes the window as a user dragging it would, and waits until it has taken the new frame."""
    identifier = window_id()
    xdotool("windowsize", "--sync", identifier, str(size[0]), str(size[1]))
    xdotool("windowmove", "--sync", identifier, str(position[0]), str(position[1]))
    check(wait_until(lambda: geometry() == (position, size), 5), "the window did not take %r %r: %r"
          % (position, size, geometry()))
    time.sleep(0.5)


try:
    if not e2e_support.application_ready(sim):
        fatal("the instrument's application did not come up")
    on_instrument("sim-probe touch up 0 0; sim-probe bridge 6 && sim-probe bridge 6")
    e2e_support.pair(cli, environment, sim)
    e2e_support.store_settings(environment, {"outputFolder": recordings})
    launch()

    # The arrow keys after a window button: no click on the picture first.
    click("Снимок_PNG")
    check(wait_until(lambda: "Снимок сохранён" in window.latest_state(), 10), "no snapshot: " + window.latest_state())
    check(wheel("Down", "WHEEL +"), "Down after the snapshot button did not turn the data wheel")
    check(wheel("Up", "WHEEL -"), "Up after the snapshot button did not turn the data wheel")

    # The devices button opens its list; the list has the keyboard; a second click closes it for good.
    click(devices_button())
    check(wait_until(list_open, 5), "the devices button did not open the list")
    check(wheel("Down", "WHEEL", reaches=False), "Down reached the instrument while the device list was open")
    click(devices_button())
    check(wait_until(lambda: not list_open(), 5), "a second click on the devices button left the list open")
    time.sleep(1.5)
    check(not list_open(), "the list opened again after the second click")
    check(wheel("Down", "WHEEL +"), "Down after the device list closed did not turn the data wheel")

    # The settings sheet has the keyboard while it is open; after Cancel the keys are the instrument's again.
    click("Настройки")
    time.sleep(1.5)
    check(wheel("Down", "WHEEL", reaches=False), "Down reached the instrument while the settings sheet was open")
    xdotool("key", "Escape")
    time.sleep(1.0)
    # A window manager gives the keyboard back to the window; the test does.
    focus()
    check(wheel("Down", "WHEEL +"), "Down after the settings sheet closed did not turn the data wheel")

    # The list follows its button when the window is resized: it stands
    # where it opens at the new size.
    (x, y), (width, height) = geometry()
    click(devices_button())
    check(wait_until(list_open, 5), "the devices button did not open the list")
    before = window.controls()["Другой_MPC…"]
    xdotool("windowsize", "--sync", window_id(), str(width + 240), str(height))
    check(wait_until(lambda: window.controls()["Другой_MPC…"] != before, 5), "the list did not move with its button")
    time.sleep(1.5)
    followed = window.controls()["Другой_MPC…"]
    xdotool("key", "Escape")
    check(wait_until(lambda: not list_open(), 5), "Escape did not close the list")
    click(devices_button())
    check(wait_until(list_open, 5), "the devices button did not open the list again")
    time.sleep(1.5)
    check(window.controls()["Другой_MPC…"] == followed,
          "the list stood at %r after the resize, but opens at %r" % (followed, window.controls()["Другой_MPC…"]))
    # ... and closes when another window takes the keyboard.
    helper = subprocess.Popen(["xlogo", "-geometry", "200x200+10+10"], env=environment,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    other = xdotool("search", "--sync", "--onlyvisible", "--class", "xlogo").split()[0]
    xdotool("windowfocus", "--sync", other)
    check(wait_until(lambda: not list_open(), 5), "the list stayed open when another window took the keyboard")
    helper.terminate()
    helper.wait()
    helper = None
    focus()

    # The transport from the keyboard: Space plays and then stops, as the
    # lamps say; R arms REC, which lights through the same lamps as the strip.
    check(wait_until(lambda: "play=1 stop=3" in window.latest_state(), 15),
          "the sequencer is not stopped: " + window.latest_state())
    check(wheel("space", "PLAY\n"), "Space did not play")
    check(wait_until(lambda: "Лампы: play=3" in window.latest_state(), 10), "PLAY did not light: "
          + window.latest_state())
    check(wheel("space", "STOP\n"), "Space did not stop")
    check(wait_until(lambda: "play=1 stop=3" in window.latest_state(), 10), "STOP did not light: "
          + window.latest_state())
    check(wheel("r", "REC\n"), "R did not press REC")
    check(wait_until(lambda: "record=4" in window.latest_state(), 10), "REC did not light: " + window.latest_state())
    check(wheel("r", "REC\n"), "R did not press REC again")
    check(wait_until(lambda: "record=1" in window.latest_state(), 10), "REC stayed lit: " + window.latest_state())

    # None of them while a sheet has the keyboard: the settings sheet ...
    click("Настройки")
    time.sleep(1.5)
    check(wheel("space", "PLAY", reaches=False), "Space reached the instrument from the settings sheet")
    check(wheel("r", "REC", reaches=False), "R reached the instrument from the settings sheet")
    # Space opened the focused list of the sheet: Escape closes it, then the sheet.
    xdotool("key", "Escape")
    time.sleep(0.5)
    xdotool("key", "Escape")
    time.sleep(1.0)
    focus()
    # ... and the login sheet, typing in its name field.
    click(devices_button())
    check(wait_until(list_open, 5), "the devices button did not open the list: %r" % sorted(window.visible_controls()))
    click("Другой_MPC…")
    time.sleep(1.5)
    clear_events()
    xdotool("type", "--delay", "50", "r o t l ")
    xdotool("key", "Home", "End", "comma", "period", "space")
    time.sleep(2)
    check(on_instrument("cat /run/acvs/events.log").stdout.strip() == "",
          "typing in the login sheet reached the instrument: %r" % on_instrument("cat /run/acvs/events.log").stdout)
    xdotool("key", "Escape")
    time.sleep(1.0)
    focus()
    check(wheel("space", "PLAY\n"), "Space did not play after the login sheet closed")
    check(wait_until(lambda: "Лампы: play=3" in window.latest_state(), 10), "PLAY did not light")
    check(wheel("space", "STOP\n"), "Space did not stop after the login sheet closed")
    check(wait_until(lambda: "play=1 stop=3" in window.latest_state(), 10), "STOP did not light")

    # Every way out keeps the size and position, and the next launch restores them.
    ways = [("Ctrl+Q", (60, 40), (1180, 760)), ("the menu", (90, 70), (1150, 780)),
            ("SIGTERM", (30, 110), (1200, 700)), ("Ctrl-C", (120, 20), (1120, 820)),
            ("quitting while recording", (70, 90), (1160, 740))]
    for way, position, size in ways:
        place(position, size)
        if way == "Ctrl+Q":
            focus()
            xdotool("key", "ctrl+q")
        elif way == "the menu":
            # The application menu is the menu bar's first item; its last item quits.
            (wx, wy), _ = geometry()
            xdotool("mousemove", str(wx + 25), str(wy + 10))
            time.sleep(0.2)
            xdotool("click", "1")
            time.sleep(1.0)
            xdotool("key", "Up", "Return")
        elif way == "SIGTERM":
            os.kill(window.process.pid, signal.SIGTERM)
        elif way == "Ctrl-C":
            os.killpg(window.process.pid, signal.SIGINT)
        else:
            focus()
            xdotool("key", "ctrl+shift+r")
            check(wait_until(lambda: "●  REC" in window.latest_state(), 20), "no recording: " + window.latest_state())
            time.sleep(2)
            xdotool("key", "ctrl+q")
        status = window.wait(30)
        check(status == 0, "%s: exit status %s" % (way, status))
        check(stored_placement() == (size, position),
              "%s did not keep the window's place: %r instead of %r" % (way, stored_placement(), (size, position)))
        if way == "quitting while recording":
            check(any(name.endswith(".mp4") and not name.startswith(".") for name in os.listdir(recordings)),
                  "the recording was not saved at quit: %r" % os.listdir(recordings))
        check(e2e_support.instrument_clean(sim), "%s left something on the instrument" % way)
        launch()
        check(geometry() == (position, size), "after %s the window opened at %r, not %r" % (way, geometry(),
                                                                                         (position, size)))
    window.stop()

    # On a screen too small for the stored place, the window opens inside it.
    xvfb.terminate()
    xvfb.wait()
    xvfb, environment["DISPLAY"] = start_xvfb(work, "1200x720x24")
    launch()
    (x, y), (width, height) = geometry()
    check(x >= 0 and y >= 0 and x + width <= 1200 and y + height <= 720,
          "the window is not inside the smaller screen: %r" % (geometry(),))
    check(window.stop() == 0, "Ctrl-C on the small screen did not quit with status 0")
finally:
    if helper:
        helper.kill()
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
