#!/usr/bin/env python3
"""A scripted stand-in for /usr/bin/ssh in session tests.

It reads the steps to play from the JSON file named by VANTLER_FAKE_SSH and
writes what it was given (arguments, environment entries, uploaded bytes,
input records) into the folder named by VANTLER_FAKE_SSH_LOG. Steps:
  {"upload": true}           read the agent's bytes (the count the launch script names)
  {"stdout": "<path>"}       copy a file to stdout
  {"stdout_text": "..."}     write text to stdout
  {"stderr": "..."}          write text to stderr
  {"sleep": seconds}
  {"inputs": n}              read n input records and log them
  {"until_eof": true}        read input records until stdin ends, logging them
  {"hang": true}             stop reading stdin and wait to be killed
  {"ignore_term": true}      ignore SIGTERM from here on
  {"close_stdin": true}      close stdin: the session's next input write fails
  {"exit": status}
"""
import json, os, re, signal, sys, time

steps = json.load(open(os.environ["VANTLER_FAKE_SSH"]))
log = os.environ["VANTLER_FAKE_SSH_LOG"]
script = sys.argv[-1]
with open(os.path.join(log, "arguments"), "w") as f:
    json.dump(sys.argv[1:], f)
with open(os.path.join(log, "askpass"), "w") as f:
    json.dump({k: v for k, v in os.environ.items() if k.startswith("SSH_ASKPASS") or k.startswith("VANTLER_ASKPASS") or k == "DISPLAY"}, f)

stdin = sys.stdin.buffer
records = open(os.path.join(log, "records"), "ab", buffering=0)

def read_exactly(n):
    data = b""
    while len(data) < n:
        chunk = stdin.read(n - len(data))
        if not chunk:
            break
        data += chunk
    return data

for step in steps:
    if step.get("upload"):
        # The agent's size is the largest block size or count the script's dd names.
        count = max(int(n) for n in re.findall(r"(?:bs|count)=(\d+)", script))
        with open(os.path.join(log, "upload"), "wb") as f:
            f.write(read_exactly(count))
    elif "stdout" in step:
        with open(step["stdout"], "rb") as f:
            sys.stdout.buffer.write(f.read())
        sys.stdout.buffer.flush()
    elif "stdout_text" in step:
        sys.stdout.buffer.write(step["stdout_text"].encode())
        sys.stdout.buffer.flush()
    elif "stderr" in step:
        sys.stderr.buffer.write(step["stderr"].encode())
        sys.stderr.buffer.flush()
    elif "sleep" in step:
        time.sleep(step["sleep"])
    elif "inputs" in step:
        for _ in range(step["inputs"]):
            records.write(read_exactly(5))
    elif step.get("until_eof"):
        while True:
            record = read_exactly(5)
            if not record:
                break
            records.write(record)
    elif step.get("ignore_term"):
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    elif step.get("close_stdin"):
        os.close(0)
    elif step.get("hang"):
        time.sleep(3600)
    elif "exit" in step:
        sys.exit(step["exit"])
sys.exit(0)
