#!/bin/sh
# Runs one fuzzer for a bounded time: run-fuzzer.sh FUZZER SECONDS SEEDS WORK
# New inputs go to WORK/corpus (kept between runs), crashes to WORK/. A
# dictionary NAME.dict beside this script is used for fuzz_NAME.
set -eu
fuzzer=$1 seconds=$2 seeds=$3 work=$4
dictionary=$(dirname "$0")/${fuzzer##*/fuzz_}.dict
mkdir -p "$work/corpus"
if [ -f "$dictionary" ]; then
    set -- -dict="$dictionary"
else
    set --
fi
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/" "$@" "$work/corpus" "$seeds"
