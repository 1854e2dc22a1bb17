#!/usr/bin/env python3
"""Runs a program in a pseudo-terminal of its own, the way a user runs it in
a terminal window, and presses Ctrl-C once its output shows a pattern.

The terminal's line discipline turns the Ctrl-C into SIGINT for the whole
foreground process group, exactly as a real terminal does. Prints everything
the program wrote and exits with its exit status; 124 when it did not end
within the time limit after Ctrl-C (it is then killed), 125 when the pattern
never showed.

    ctrl_c_in_terminal.py [--timeout S] [--after S] PATTERN -- PROGRAM [ARG...]
"""
import argparse, os, pty, re, select, signal, sys, time

parser = argparse.ArgumentParser()
parser.add_argument("--timeout", type=float, default=60.0, help="seconds to wait for the pattern, then for the end")
parser.add_argument("--after", type=float, default=0.0, help="seconds to wait after the pattern before Ctrl-C")
parser.add_argument("pattern")
parser.add_argument("command", nargs=argparse.REMAINDER)
options = parser.parse_args()
command = options.command[1:] if options.command[:1] == ["--"] else options.command

pid, master = pty.fork()
if pid == 0:
    os.execvp(command[0], command)

output = b""


def read_until(deadline, done):
    global output
    while time.monotonic() < deadline and not done():
        ready, _, _ = select.select([master], [], [], 0.1)
        if ready:
            try:
                data = os.read(master, 65536)
            except OSError:  # EIO: the terminal's other side has closed
                return
            if not data:
                return
            output += data


def exited():
    finished, status = os.waitpid(pid, os.WNOHANG)
    if finished:
        exited.status = status
    return finished != 0


exited.status = None
pattern = re.compile(options.pattern.encode())
read_until(time.monotonic() + options.timeout, lambda: pattern.search(output) is not None)
if not pattern.search(output):
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    sys.stdout.buffer.write(output)
    sys.exit(125)
read_until(time.monotonic() + options.after, lambda: False)
os.write(master, b"\x03")
deadline = time.monotonic() + options.timeout
while time.monotonic() < deadline and not exited():
    read_until(min(deadline, time.monotonic() + 0.2), lambda: False)
read_until(time.monotonic() + 0.5, lambda: False)
sys.stdout.buffer.write(output)
if exited.status is None:
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    sys.exit(124)
sys.exit(os.waitstatus_to_exitcode(exited.status) if os.WIFEXITED(exited.status) else 128 + os.WTERMSIG(exited.status))
