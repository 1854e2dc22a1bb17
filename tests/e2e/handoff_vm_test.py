#!/usr/bin/env python3
"""The installer handoff end to end: the real vantler executable on a real X
server (Xvfb), started the way the installer starts it, with
--manager-connection and a request file it wrote into the handoff folder, in
a private settings and data folder.

    handoff_vm_test.py VANTLER SIM_ENV_FILE

Cases: a request for the simulated instrument (key login with its root key,
its host key as ssh-keyscan reports it and checked against the fingerprint
the instrument announces) goes live at once and is acknowledged "connected";
one for an address where nothing answers is acknowledged "error" with the
session's reason; one whose fingerprint does not belong to its key is
refused at import and acknowledged "error" with the key message. Each
acknowledgement is written once: quitting afterwards leaves the same file.
"""
import base64
import hashlib
import json
import os
import shutil
import socket
import stat
import subprocess
import sys
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import Window, check, fatal, failures, load_sim, private_environment, start_xvfb, wait_until  # noqa: E402

vantler, env_file = sys.argv[1:3]
sim = load_sim(env_file)
NOT_ANSWERING = "MPC не отвечает. Проверь, что он включён, находится в той же сети и разрешает SSH-подключение."
KEY_CHANGED = "Ключ MPC изменился. Проверь устройство и его адрес в списке MPC."


def fingerprint(public_key):
    blob = base64.b64decode(public_key.split()[1])
    return "SHA256:" + base64.b64encode(hashlib.sha256(blob).digest()).decode().rstrip("=")


work, environment = private_environment("vantler-handoff-")
for name in ("VANTLER_RESOURCES", "DBUS_SESSION_BUS_ADDRESS"):
    environment.pop(name, None)
# Where the installer leaves requests: private to the user.
folder = os.path.join(environment["XDG_DATA_HOME"], "Tessarine", "Orrastel", "screen-handoff")
os.makedirs(folder)
os.chmod(folder, 0o700)

xvfb, environment["DISPLAY"] = start_xvfb(work)


def write_request(host, port, public_key, key_fingerprint, name):
    """A request as the installer writes it; returns its path and the record's id."""
    device = str(uuid.uuid4()).upper()
    request = {
        "schema": 1,
        "profile": {"id": device, "name": name, "host": host, "port": port, "username": "root",
                    "hostFingerprint": key_fingerprint, "rememberPassword": False, "keyPath": sim["SIM_ROOT_KEY"]},
        "publicKey": public_key,
        "password": "",
    }
    path = os.path.join(folder, "connection-%s.json" % uuid.uuid4().hex)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    os.fchmod(fd, 0o600)
    os.write(fd, json.dumps(request, indent=2).encode())
    os.close(fd)
    return path, device


def state(window):
    """The fields of the window's newest state line."""
    line = window.latest_state()
    return line.split(" | ") if line else [""] * 5


class Acknowledgement:
    """The answer file, and every version of it seen while watching."""

    def __init__(self, request):
        self.path = request + ".ack"
        self.versions = []

    def look(self):
        try:
            status = os.lstat(self.path)
            with open(self.path, "rb") as file:
                content = file.read()
        except FileNotFoundError:
            return None
        version = (status.st_ino, content)
        if not self.versions or self.versions[-1] != version:
            self.versions.append(version)
        return status

    def wait(self, seconds):
        return wait_until(self.look, seconds, 0.05)

    def reply(self):
        return json.loads(self.versions[-1][1]) if self.versions else None


def check_answered_once(window, acknowledgement, expected, what):
    """After the answer: quitting writes nothing more, and the folder holds only the answer."""
    status = acknowledgement.wait(30)
    if not check(status is not None, "%s: no acknowledgement: %s" % (what, "\n".join(window.collect()[-10:]))):
        return
    check(stat.S_ISREG(status.st_mode) and stat.S_IMODE(status.st_mode) == 0o600 and status.st_uid == os.getuid(),
          "%s: acknowledgement mode %o owner %d" % (what, status.st_mode, status.st_uid))
    check(acknowledgement.reply() == expected, "%s: acknowledgement %r, expected %r"
          % (what, acknowledgement.reply(), expected))
    time.sleep(1.5)
    acknowledgement.look()
    exit_status = window.stop()
    check(exit_status == 0, "%s: quit with status %r" % (what, exit_status))
    acknowledgement.look()
    check(len(acknowledgement.versions) == 1, "%s: acknowledged %d times: %r"
          % (what, len(acknowledgement.versions), acknowledgement.versions))
    left = sorted(os.listdir(folder))
    check(left == [os.path.basename(acknowledgement.path)], "%s: the folder holds %r" % (what, left))
    os.unlink(acknowledgement.path)


window = None
try:
    scan = subprocess.run(["/usr/bin/ssh-keyscan", "-T", "10", "-t", "ed25519", "-p", sim["SIM_PORT"], sim["SIM_HOST"]],
                          capture_output=True, text=True, timeout=30)
    keys = [" ".join(line.split()[1:3]) for line in scan.stdout.splitlines() if line and not line.startswith("#")]
    if not keys or fingerprint(keys[0]) != sim["SIM_FINGERPRINT"]:
        fatal("the instrument's host key: %r %r" % (scan.stdout, scan.stderr))
    host_key = keys[0]

    # The instrument handed over: live at once, acknowledged on the first picture.
    request, device = write_request(sim["SIM_HOST"], int(sim["SIM_PORT"]), host_key, sim["SIM_FINGERPRINT"],
                                    "  Simulated MPC\n")
    acknowledgement = Acknowledgement(request)
    window = Window(vantler, environment, "--manager-connection", request)
    live = wait_until(lambda: state(window)[0] == "●  ПРЯМОЙ ЭФИР", 90)
    check(live, "the handed-over instrument did not go live: %s" % "\n".join(window.collect()[-15:]))
    check(not os.path.lexists(request), "the request is still there")
    check("Simulated_MPC__▾" in window.controls(),
          "the device button does not name it: %r" % list(window.controls())[-12:])
    pinned = os.path.join(environment["XDG_DATA_HOME"], "Tessarine", "Vantler", device + ".known_hosts")
    check(os.path.isfile(pinned) and host_key.split()[1] in open(pinned).read(), "no pinned host key in " + pinned)
    settings = open(os.path.join(environment["XDG_CONFIG_HOME"], "Tessarine", "Vantler.conf")).read()
    check(device in settings and "Simulated MPC" in settings, "the record is not saved: " + settings)
    check_answered_once(window, acknowledgement, {"status": "connected"}, "instrument")

    # Nothing answers at the address: the session's reason, once.
    closed = socket.socket()
    closed.bind(("127.0.0.1", 0))
    port = closed.getsockname()[1]
    closed.close()
    request, _ = write_request("127.0.0.1", port, host_key, sim["SIM_FINGERPRINT"], "Nowhere")
    acknowledgement = Acknowledgement(request)
    window = Window(vantler, environment, "--manager-connection", request)
    check(acknowledgement.wait(60) is not None, "no acknowledgement for the unreachable address")
    check(wait_until(lambda: state(window)[4] == NOT_ANSWERING, 10),
          "the window does not show the reason: %r" % state(window))
    check_answered_once(window, acknowledgement, {"status": "error", "message": NOT_ANSWERING}, "unreachable")

    # Refused at import: a fingerprint that is not the key's.
    other = "ssh-ed25519 " + base64.b64encode(base64.b64decode(host_key.split()[1])[:19] + bytes(range(32))).decode()
    request, _ = write_request(sim["SIM_HOST"], int(sim["SIM_PORT"]), other, sim["SIM_FINGERPRINT"], "Impostor")
    acknowledgement = Acknowledgement(request)
    window = Window(vantler, environment, "--manager-connection", request)
    check_answered_once(window, acknowledgement, {"status": "error", "message": KEY_CHANGED}, "wrong fingerprint")
    check(state(window)[0] != "●  ПРЯМОЙ ЭФИР", "the refused request connected")
finally:
    if window:
        window.kill()
    xvfb.terminate()
    xvfb.wait()
    shutil.rmtree(work, ignore_errors=True)

if failures:
    sys.exit(1)
print("ok")
