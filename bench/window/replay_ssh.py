#!/usr/bin/env python3
"""Stands in for /usr/bin/ssh in the window benchmark: plays a recorded agent
stream back at the pace it was recorded.

It reads the agent the session uploads (the byte count the launch script's dd
names), writes the stream's header at once and then each record when its
microsecond stamp comes due, measured from the first record. For every record
it logs "SEQUENCE SECONDS" to the log file, SECONDS being CLOCK_MONOTONIC right
after the record's last byte was written (no user-space buffer in between: a
write to the pipe returns once the pipe holds the bytes). Then it reads and
drops input records until standard input closes, like an agent whose duration
has not run out; a signal ends it sooner.

Environment:
  VANTLER_REPLAY_STREAM   the recorded stream ("VANTLER 1\\n", then records)
  VANTLER_REPLAY_LOG      where the write times go (one line per record)
  VANTLER_REPLAY_SECONDS  optional: only the records stamped within this many
                          seconds of the first
"""
import os
import re
import sys
import time


def records(stream):
    """(sequence, microseconds, bytes of the whole record) for each record."""
    header = b"VANTLER 1\n"
    if not stream.startswith(header):
        sys.exit("replay: not an agent stream")
    at = len(header)
    while at < len(stream):
        end = stream.index(b"\n", at)
        kind, sequence, micros, size = stream[at:end].split(b" ")
        if kind not in (b"F", b"H"):
            sys.exit("replay: unknown record %r" % kind)
        next_at = end + 1 + int(size)
        yield int(sequence), int(micros), stream[at:next_at]
        at = next_at


def read_exactly(fd, count):
    data = bytearray()
    while len(data) < count:
        chunk = os.read(fd, count - len(data))
        if not chunk:
            break
        data += chunk
    return bytes(data)


def write_all(fd, data):
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


def main():
    with open(os.environ["VANTLER_REPLAY_STREAM"], "rb") as f:
        stream = f.read()
    limit = os.environ.get("VANTLER_REPLAY_SECONDS")
    limit_us = float(limit) * 1e6 if limit else None
    log = open(os.environ["VANTLER_REPLAY_LOG"], "w", buffering=1)

    # The agent's size is the largest block size or count the script's dd names.
    script = sys.argv[-1]
    agent_bytes = max(int(n) for n in re.findall(r"(?:bs|count)=(\d+)", script))
    if len(read_exactly(0, agent_bytes)) != agent_bytes:
        sys.exit("replay: the upload ended early")

    try:
        write_all(1, b"VANTLER 1\n")
        start = first_us = None
        for sequence, micros, record in records(stream):
            if first_us is None:
                first_us = micros
                start = time.clock_gettime(time.CLOCK_MONOTONIC)
            offset_us = micros - first_us
            if limit_us is not None and offset_us > limit_us:
                break
            delay = start + offset_us / 1e6 - time.clock_gettime(time.CLOCK_MONOTONIC)
            if delay > 0:
                time.sleep(delay)
            write_all(1, record)
            log.write("%d %.9f\n" % (sequence, time.clock_gettime(time.CLOCK_MONOTONIC)))
    except BrokenPipeError:
        return 1
    log.close()

    # Input records (none are expected) are read and dropped until the end.
    while os.read(0, 4096):
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
