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
import queue
import shutil
import signal
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import check, fatal, failures, load_sim, private_environment, start_xvfb, wait_until  # noqa: E402
import e2e_support  # noqa: E402

vantler, cli, env_file = sys.argv[1:4]
sim = load_sim(env_file)


def on_instrument(command, timeout=30):
    return e2e_support.on_instrument(sim, command, timeout)


work, environment = private_environment("vantler-window-add-")
if "DBUS_SESSION_BUS_ADDRESS" not in environment:
    fatal("no session bus: run through with-keyring.sh")

xvfb, display = start_xvfb(work)
environment["DISPLAY"] = display

app = None
lines = queue.Queue()
seen = []


def start_window():
    seen.clear()
    process = subprocess.Popen([vantler, "--print-state", "--print-controls"], env=environment,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, start_new_session=True)

    def read():
        for text in process.stdout:
            lines.put(text.rstrip("\n"))

    threading.Thread(target=read, daemon=True).start()
    return process


def collect():
    while True:
        try:
            seen.append(lines.get_nowait())
        except queue.Empty:
            return


def latest_state():
    collect()
    states = [text for text in seen if " | " in text and not text.startswith(("CONTROL ", "PICTURE "))]
    return states[-1] if states else ""


def controls():
    collect()
    where = {}
    for text in seen:
        fields = text.split(" ")
        if fields[0] == "CONTROL" and len(fields) == 6:
            where[fields[1]] = tuple(int(v) for v in fields[2:])
        elif fields[0] == "PICTURE" and len(fields) == 5:
            where["PICTURE"] = tuple(int(v) for v in fields[1:])
    return where


def xdotool(*arguments):
    return subprocess.run(["xdotool", *arguments], env=environment, capture_output=True, text=True, timeout=10).stdout


def windows():
    """The visible top-level windows of the application: the window and its sheets."""
    return set(xdotool("search", "--onlyvisible", "--name", "^Vantler$").split())


def new_window(known, seconds):
    return wait_until(lambda: next(iter(windows() - known), None), seconds)


def click(name):
    x, y, w, h = controls()[name]
    xdotool("mousemove", "--sync", str(x + w // 2), str(y + h // 2))
    xdotool("click", "1")


def live():
    return "●  ПРЯМОЙ ЭФИР" in latest_state() and "PICTURE" in controls()


def picture_shown():
    """The instrument's corner mark in the viewport, read from the X server's framebuffer."""
    x, y, w, h = controls()["PICTURE"]
    data = subprocess.run(["xwd", "-root", "-silent"], env=environment, capture_output=True, check=True).stdout
    header = struct.unpack(">25I", data[:100])
    header_size, byte_order, bits, stride = header[0], header[7], header[11], header[12]
    masks, colours = header[14:17], header[19]
    if bits not in (24, 32):
        fatal("xwd: %d bits per pixel" % bits)
    pixels = data[header_size + colours * 12:]
    px, py = x + int(2.5 * w / 1280), y + int(2.5 * h / 800)
    at = py * stride + px * (bits // 8)
    value = int.from_bytes(pixels[at:at + bits // 8], "little" if byte_order == 0 else "big")
    red, green, blue = ((value & mask) >> ((mask & -mask).bit_length() - 1) for mask in masks)
    return red > 200 and green < 60 and blue > 200, (red, green, blue)


def quit_window(process):
    xdotool("search", "--sync", "--onlyvisible", "--name", "^Vantler$", "windowfocus", "--sync")
    xdotool("key", "ctrl+q")
    try:
        check(process.wait(timeout=20) == 0, "quit: exit status %s" % process.returncode)
    except subprocess.TimeoutExpired:
        check(False, "Ctrl+Q did not quit")
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()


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
    app = start_window()
    # Nothing is saved: the list opens by itself, with "Другой MPC…".
    if not wait_until(lambda: "Другой_MPC…" in controls(), 30):
        fatal("the device list did not open: %s" % "\n".join(seen[-20:]))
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
        fatal("no fingerprint question: %s" % "\n".join(seen[-20:]))
    devices = subprocess.run([cli, "devices"], env=environment, capture_output=True, text=True, timeout=30).stdout
    check("Сохранённых MPC нет" in devices, "saved before the fingerprint was confirmed: " + devices)
    xdotool("windowfocus", "--sync", question)
    xdotool("key", "Return")

    if not wait_until(live, 60):
        fatal("the window did not go live: %s" % "\n".join(seen[-20:]))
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
    quit_window(app)

    # The next launch logs in with the remembered password, without a question.
    app = start_window()
    check(wait_until(live, 60), "the next launch did not go live: %s" % "\n".join(seen[-20:]))
    check(len(windows()) == 1, "the next launch asked something")
    quit_window(app)
    left = "ls -d /run/vantler-* 2>/dev/null; pidof capture; true"
    check(wait_until(lambda: on_instrument(left).stdout.strip() == "", 10, 0.5), "something is left on the instrument")
finally:
    if app and app.poll() is None:
        os.killpg(app.pid, signal.SIGKILL)
        app.wait()
    xvfb.terminate()
    xvfb.wait()
    shutil.rmtree(work, ignore_errors=True)

if failures:
    print("\n".join(seen[-30:]))
    sys.exit(1)
print("ok")
