#!/bin/sh
# tools/check-sanitizers.sh [asan] [tsan]      (make check-sanitizers: both)
#
# Builds the host code and its tests with the presets of those names,
# AddressSanitizer with UndefinedBehaviorSanitizer in build/asan and
# ThreadSanitizer in build/tsan, and runs every test there that needs neither
# the simulated instrument nor the package. The armhf agent and the
# instrument's application are taken from the main build (build/host), which
# builds them first. Every build and test run holds tools/build-lock. Prints
# how long each part took; exits with 1 when a build or a test failed, or when
# ThreadSanitizer reported a race in our code (tools/sanitizers/tsan-triage.py
# sets aside what the uninstrumented libraries do among their own threads).
set -eu
cd "$(dirname "$0")/.."
lock=tools/build-lock

[ $# -gt 0 ] || set -- asan tsan
for preset in "$@"; do
    case "$preset" in
        asan | tsan) ;;
        *) echo "usage: $0 [asan] [tsan]" >&2; exit 2 ;;
    esac
done

# The tests that need the instrument's VM or the package: those that need
# their fixtures or set them up, and those that lock the VM for themselves.
# Found by their properties, so a new VM test needs nothing here.
vm_tests='
import json, re, sys
fixtures = {"sim_vm", "package_deb"}
names = []
for test in json.load(sys.stdin)["tests"]:
    properties = {p["name"]: p["value"] for p in test.get("properties", [])}
    used = set()
    for key in ("FIXTURES_REQUIRED", "FIXTURES_SETUP", "FIXTURES_CLEANUP"):
        used.update(properties.get(key, []))
    locks = properties.get("RESOURCE_LOCK", [])
    if used & fixtures or any(lock.startswith("sim_vm") for lock in locks):
        names.append(re.sub(r"([][.^$*+?()|\\])", r"\\\1", test["name"]))
print("^(" + "|".join(names) + ")$" if names else "")
'

elapsed() { echo $(($(date +%s) - $1)); }

"$lock" cmake --build --preset default --target agent_armhf sim_guest

status=0
report=""
for preset in "$@"; do
    started=$(date +%s)
    if [ ! -f "build/$preset/build.ninja" ]; then
        "$lock" cmake --preset "$preset" || { status=1; continue; }
    fi
    "$lock" cmake --build --preset "$preset" || { status=1; report="$report$preset: build failed\n"; continue; }
    built=$(elapsed "$started")
    exclude=$(ctest --preset "$preset" --show-only=json-v1 | python3 -c "$vm_tests")
    tested=$(date +%s)
    result=passed
    # ThreadSanitizer writes its reports to files there (the preset's
    # log_path) and leaves exit statuses alone: the triage below decides.
    if [ "$preset" = tsan ]; then
        rm -rf build/tsan/reports
        mkdir -p build/tsan/reports
    fi
    "$lock" ctest --preset "$preset" ${exclude:+-E "$exclude"} || { status=1; result=failed; }
    if [ "$preset" = tsan ]; then
        tools/sanitizers/tsan-triage.py build/tsan/reports || { status=1; result="$result, reports of ours"; }
    fi
    report="$report$preset: build ${built} s, tests ${result} in $(elapsed "$tested") s\n"
done
printf "\n$report"
exit $status
