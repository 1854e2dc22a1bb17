#!/usr/bin/env python3
"""Adding an instrument in the window, end to end: the real vantler on a real
X server (Xvfb) with a fresh settings folder, worked with real X input events
(xdotool), against the simulated instrument, in a private keyring session
(run through tests/app/devices/fixtures/with-keyring.sh).

    window_add_vm_test.py VANTLER VANTLER_CLI SIM_ENV_FILE

With nothing saved the window opens its device list. "Другой MPC…" opens the
login sheet, filled from the keyboard as a user fills it (name, address,
port, root's password); the fingerprint question is confirmed, and the window
goes live with the instrument's picture. What is kept is the instrument with
its real fingerprint and its password under its own id, nothing else; the
next launch connects to it without a question.
"""
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import Window, check, fatal, failures, load_sim, private_environment, start_xvfb, wait_until  # noqa: E402
import e2e_support  # noqa: E402

vantler, cli, env_file = sys.argv[1:4]
sim = load_sim(env_file)


work, environment = private_environment("vantler-window-add-")
if "DBUS_SESSION_BUS_ADDRESS" not in environment:
    fatal("no session bus: run through with-keyring.sh")

xvfb, display = start_xvfb(work)
environment["DISPLAY"] = display

window = None


def xdotool(*arguments):
    return subprocess.run(["xdotool", *arguments], env=environment, capture_output=True, text=True, timeout=10).stdout


def windows():
    """The visible top-level windows of the application: the window and its sheets."""
    return set(xdotool("search", "--onlyvisible", "--name", "^Vantler$").split())


def new_window(known, seconds):
    return wait_until(lambda: next(iter(windows() - known), None), seconds)


def click(name):
    xdotool("mousemove", "--sync", *map(str, window.centre(name)))
    xdotool("click", "1")


def live():
    return "●  ПРЯМОЙ ЭФИР" in window.latest_state() and "PICTURE" in window.controls()


def picture_shown():
    """The instrument's corner mark in the viewport, read from the X server's framebuffer."""
    x, y, w, h = window.controls()["PICTURE"]
    pixel = e2e_support.screen(environment)[0]
    red, green, blue = pixel(x + int(2.5 * w / 1280), y + int(2.5 * h / 800))
    return red > 200 and green < 60 and blue > 200, (red, green, blue)


def quit_window():
    xdotool("search", "--sync", "--onlyvisible", "--name", "^Vantler$", "windowfocus", "--sync")
    xdotool("key", "ctrl+q")
    status = window.wait()
    check(status == 0, "Ctrl+Q did not quit with status 0: %s" % status)


def keyring_accounts():
    found = subprocess.run(["secret-tool", "search", "--all", "service", "com.tessarine.vantler.ssh"],
                           capture_output=True, text=True, env=environment)
    listing = found.stdout + found.stderr
    return sorted(text.split(" = ", 1)[1] for text in listing.splitlines() if text.startswith("attribute.account = "))


try:
    if xvfb.poll() is not None:
        fatal("Xvfb ended: " + open(os.path.join(work, "xvfb.log")).read())
    # The display answers with our screen, not another X server's.
    if xdotool("getdisplaygeometry").split() != ["1400", "1000"]:
        fatal("display %s is not this test's X server" % display)
    window = Window(vantler, environment)
    # Nothing is saved: the list opens by itself, with "Другой MPC…".
    if not wait_until(lambda: "Другой_MPC…" in window.controls(), 30):
        fatal("the device list did not open: %s" % window.tail())
    main = wait_until(windows, 10)
    click("Другой_MPC…")
    login = new_window(main, 10)
    if not login:
        fatal("no login sheet")

    # The sheet starts in the name field; then address, port and password.
    xdotool("windowfocus", "--sync", login)
    xdotool("key", "ctrl+a")
    xdotool("type", "--delay", "20", "Sim MPC")
    xdotool("key", "Tab")
    xdotool("type", "--delay", "20", sim["SIM_HOST"])
    xdotool("key", "Tab", "ctrl+a")
    xdotool("type", "--delay", "20", sim["SIM_PORT"])
    xdotool("key", "Tab")
    xdotool("type", "--delay", "20", sim["SIM_ROOT_PASSWORD"])
    xdotool("key", "Return")

    question = new_window(main | {login}, 30)
    if not question:
        fatal("no fingerprint question: %s" % window.tail())
    devices = subprocess.run([cli, "devices"], env=environment, capture_output=True, text=True, timeout=30).stdout
    check("Сохранённых MPC нет" in devices, "saved before the fingerprint was confirmed: " + devices)
    xdotool("windowfocus", "--sync", question)
    xdotool("key", "Return")

    if not wait_until(live, 60):
        fatal("the window did not go live: %s" % window.tail())
    time.sleep(1.0)
    shown, corner = picture_shown()
    check(shown, "the viewport does not show the instrument's corner mark: %r" % (corner,))
    check(windows() == main, "a sheet is still open")

    # Saved and selected with the instrument's real fingerprint, the
    # password under its id and no other item.
    devices = subprocess.run([cli, "devices"], env=environment, capture_output=True, text=True, timeout=30).stdout
    record = [text for text in devices.splitlines() if text.startswith("* Sim MPC\t")]
    if check(len(record) == 1, "not saved and selected: " + devices):
        fields = record[0].split("\t")
        check(fields[1:4] == ["%s:%s" % (sim["SIM_HOST"], sim["SIM_PORT"]), sim["SIM_FINGERPRINT"],
                              "пароль в связке ключей"], "saved record: %r" % fields)
        check(keyring_accounts() == [fields[4]], "keyring items: %r" % keyring_accounts())
    quit_window()

    # The next launch logs in with the remembered password, without a question.
    window = Window(vantler, environment)
    check(wait_until(live, 60), "the next launch did not go live: %s" % window.tail())
    check(len(windows()) == 1, "the next launch asked something")
    quit_window()
    check(e2e_support.instrument_clean(sim), "something is left on the instrument")
finally:
    if window:
        window.kill()
    xvfb.terminate()
    xvfb.wait()
    shutil.rmtree(work, ignore_errors=True)

if failures:
    print(window.tail(30) if window else "")
    sys.exit(1)
print("ok")
