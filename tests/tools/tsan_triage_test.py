#!/usr/bin/env python3
"""The ThreadSanitizer triage keeps every report that involves our code, and
sets aside only what libraries do among their own threads."""
import pathlib
import subprocess
import sys
import tempfile

TRIAGE = pathlib.Path(__file__).resolve().parents[2] / "tools" / "sanitizers" / "tsan-triage.py"
RULE = "=================="


def race(first, second, thread="std::thread::_M_start_thread(...) <null> (libstdc++.so.6+0xd4578)"):
    return f"""{RULE}
WARNING: ThreadSanitizer: data race (pid=7)
  Write of size 8 at 0x7b0800020980 by thread T3:
    #0 operator delete(void*, unsigned long) tsan_new_delete.cpp:150 (libtsan.so.2+0x86c3d)
{first}

  Previous write of size 8 at 0x7b0800020980 by main thread:
{second}

  Thread T3 'worker' (tid=11603, running) created by main thread at:
    #0 pthread_create tsan_interceptors_posix.cpp:1001 (libtsan.so.2+0x5e686)
    #1 {thread}

SUMMARY: ThreadSanitizer: data race in operator delete(void*, unsigned long)
{RULE}
"""


QT_GUI = "    #1 <null> <null> (libQt6Gui.so.6+0x533fed)"
MALLOC = "    #0 malloc tsan_interceptors_posix.cpp:647 (libtsan.so.2+0x3ebb8)\n"
QT_CORE = MALLOC + "    #1 QArrayData::allocate(...) <null> (libQt6Core.so.6+0x1f72b2)\n    #2 Ours::call() /src/app/Ours.cpp:12 (vantler+0x1234)"
OURS = MALLOC + "    #1 RecordQueue::work() /src/app/recording/RecordQueue.cpp:64 (vantler+0x167443)"
# Through the C++ runtime into our code: ours.
VIA_RUNTIME = (MALLOC + "    #1 std::string::_M_mutate(...) <null> (libstdc++.so.6+0x14a2b1)\n"
               "    #2 Ours::name() /src/app/Ours.cpp:20 (vantler+0x2234)")
NOT_RESTORED = "    [failed to restore the stack]"
UNPAIRED_UNLOCK_IN_LIBRARY = f"""{RULE}
WARNING: ThreadSanitizer: unlock of an unlocked mutex (or by a wrong thread) (pid=9)
    #0 pthread_mutex_unlock sanitizer_common_interceptors.inc:4338 (libtsan.so.2+0x439f1)
    #1 <null> <null> (libavahi-client.so.3+0x4939)
    #2 MPCDiscovery::start() /src/app/devices/MPCDiscovery.cpp:160 (vantler+0x33ff0)

SUMMARY: ThreadSanitizer: unlock of an unlocked mutex (or by a wrong thread)
{RULE}
"""

CASES = [
    # (name, file contents, kept as ours)
    ("libraries' own handoff", race(QT_GUI, QT_CORE), False),
    ("unpaired unlock inside a library", UNPAIRED_UNLOCK_IN_LIBRARY, False),
    ("one side in our code", race(QT_GUI, OURS), True),
    ("our code through the C++ runtime", race(QT_GUI, VIA_RUNTIME), True),
    ("a side that could not be restored", race(QT_GUI, NOT_RESTORED), True),
    ("a fatal error outside a report",
     "==61==ThreadSanitizer: starting new threads after multi-threaded fork is not supported. Dying\n", True),
    ("only the closing count", "ThreadSanitizer: reported 2 warnings\n", False),
]


def run(files):
    with tempfile.TemporaryDirectory() as folder:
        for index, text in enumerate(files):
            (pathlib.Path(folder) / f"tsan.test.{index}").write_text(text)
        return subprocess.run([sys.executable, str(TRIAGE), folder], capture_output=True, text=True)


failures = 0
for name, text, ours in CASES:
    result = run([text])
    if result.returncode != (1 if ours else 0):
        failures += 1
        print(f"FAIL {name}: status {result.returncode}\n{result.stdout}{result.stderr}")
# A file with one report of each: the pass fails and names only ours.
mixed = run([race(QT_GUI, QT_CORE) + race(QT_GUI, OURS)])
if mixed.returncode != 1 or "RecordQueue::work" not in mixed.stdout or "QArrayData::allocate" in mixed.stdout:
    failures += 1
    print(f"FAIL mixed file:\n{mixed.stdout}")
if run([]).returncode != 0:
    failures += 1
    print("FAIL an empty folder")
print(f"{len(CASES) + 2 - failures} of {len(CASES) + 2} cases")
sys.exit(1 if failures else 0)
