#!/usr/bin/env python3
"""Peak resident memory of a streaming agent run at 1280x800, against its
128 MiB address-space cap. Runs the real loop and stream writer (with the test
picture source, a changing picture every frame) for a few seconds."""
import os, resource, subprocess, sys

harness = sys.argv[1]
env = dict(os.environ, VANTLER_TEST_SIZE="1280x800", VANTLER_TEST_CHANGE_EVERY="1")
run = subprocess.run([harness, "--fps", "15", "--duration", "3"], env=env,
                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
peak_kib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
cap_kib = 128 * 1024
stats = run.stderr.decode().strip().splitlines()[-1]
print(f"agent streaming 1280x800 @15 fps for 3 s: status {run.returncode}, {len(run.stdout)} bytes streamed")
print(f"  {stats}")
print(f"  peak resident memory {peak_kib / 1024:.1f} MiB = {peak_kib / cap_kib:.3f} x the 128 MiB cap")
sys.exit(0 if run.returncode == 0 and peak_kib < cap_kib else 1)
