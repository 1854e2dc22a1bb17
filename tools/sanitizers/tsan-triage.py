#!/usr/bin/env python3
"""Sorts ThreadSanitizer's report files (log_path) into ours and libraries' own.

Usage: tsan-triage.py FOLDER      exits 1 when a report is ours (or unreadable)

Qt, GLib, PulseAudio and the other system libraries are not built with
ThreadSanitizer: it sees only what their calls into the C library do
(allocation, copying, locking) and none of their own atomics and futex-based
locks. A library that hands memory between its own threads (Qt's thread pool
and image conversion workers, its host lookups and file dialog gatherer,
PulseAudio's and libsecret's loops) then looks like a race to it.

A report is the libraries' own when every access in it was made by library
code: the access's first frame that is not ThreadSanitizer, the C library or
the C++ runtime lies in a shared library. Our own code reaches Qt's containers
through their inline accessors, which are compiled into our code and checked,
so a race of ours on such a container still shows an access of ours.
Everything else is ours and fails the pass, as does an access whose stack
could not be restored, and any message from ThreadSanitizer outside a report
(a fatal error, a failed check).
"""
import pathlib
import re
import sys

FRAME = re.compile(r"^\s+#\d+ .*\(([^()+]+)\+0x[0-9a-f]+\)\s*$")
TRANSPARENT = re.compile(r"^(libtsan|libstdc\+\+|libc|libgcc_s|libm)\.so")
LIBRARY = re.compile(r"\.so(\.\d+)*$")
ACCESS = re.compile(r"^  (Previous )?(atomic )?(read|write|Read|Write|Atomic)")


def module_of(line):
    match = FRAME.match(line)
    return pathlib.PurePath(match.group(1)).name if match else None


def made_by_library(stack):
    """True when the first significant frame of `stack` lies in a library;
    None when no frame is significant (a stack not restored, or one that ends
    in the C library): then nobody can tell, and it counts as ours."""
    modules = [m for m in (module_of(line) for line in stack) if m]
    if not modules:
        return None
    for module in modules:
        if not TRANSPARENT.match(module):
            return bool(LIBRARY.search(module))
    return None


def sections(body):
    """The report's paragraphs: (heading line, frame lines)."""
    result = []
    for paragraph in body.split("\n\n"):
        lines = [line for line in paragraph.split("\n") if line.strip()]
        if lines:
            result.append((lines[0], lines[1:]))
    return result


def libraries_own(kind, body):
    parts = sections(body)
    if kind.startswith("data race"):
        accesses = [frames for heading, frames in parts if ACCESS.match(heading)]
        if len(accesses) < 2:
            return False
        return all(made_by_library(frames) for frames in accesses)
    # Other kinds (a mutex unlocked unpaired, a lock order): the first stack.
    stack = parts[0][1] if parts else []
    return bool(made_by_library(stack))


REPORT = re.compile(
    r"WARNING: ThreadSanitizer: (?P<kind>[^\n(]*)[^\n]*\n(?P<body>.*?)\nSUMMARY: ThreadSanitizer:[^\n]*",
    re.S,
)


def triage(text):
    """Returns (ours, libraries' own count, stray messages) for one file."""
    ours, theirs = [], 0
    for match in REPORT.finditer(text):
        if libraries_own(match.group("kind").strip(), match.group("body")):
            theirs += 1
        else:
            ours.append(match.group(0))
    rest = REPORT.sub("", text)
    stray = [
        line
        for line in rest.splitlines()
        if "ThreadSanitizer" in line and not re.search(r"ThreadSanitizer: reported \d+ warnings", line)
    ]
    return ours, theirs, stray


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    folder = pathlib.Path(sys.argv[1])
    files = sorted(folder.glob("*")) if folder.is_dir() else []
    failed = False
    total_theirs = 0
    for path in files:
        ours, theirs, stray = triage(path.read_text(errors="replace"))
        total_theirs += theirs
        for report in ours:
            failed = True
            print(f"--- {path.name}\n{report}\n")
        for line in stray:
            failed = True
            print(f"--- {path.name}: {line}")
    print(f"ThreadSanitizer: {len(files)} report files, {total_theirs} reports of the libraries' own "
          f"handoffs left aside, {'reports of ours above' if failed else 'none of ours'}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
