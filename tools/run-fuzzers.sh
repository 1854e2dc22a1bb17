#!/bin/sh
# Runs every fuzzer for longer than the test suite does (default 600 s each),
# keeping what they find in build/host/fuzz/work/NAME/corpus; a crash leaves
# its input in build/host/fuzz/work/NAME/. Usage: tools/run-fuzzers.sh [SECONDS]
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-600}
build=build/host/fuzz
status=0
mkdir -p "$build/work"
for fuzzer in "$build"/build/fuzz_*; do
    name=${fuzzer##*/fuzz_}
    echo "== $name: $seconds s"
    tests/fuzz/run-fuzzer.sh "$fuzzer" "$seconds" "$build/seeds/$name" "$build/work/$name" \
        2>"$build/work/$name.log" || { status=1; tail -40 "$build/work/$name.log"; }
    grep -E '^(Done|stat::)' "$build/work/$name.log" || true
done
exit $status
