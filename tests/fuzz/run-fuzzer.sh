#!/bin/sh
# Runs one fuzzer for a bounded time: run-fuzzer.sh FUZZER SECONDS SEEDS WORK
# New inputs go to WORK/corpus (kept between runs), crashes to WORK/.
set -eu
fuzzer=$1 seconds=$2 seeds=$3 work=$4
mkdir -p "$work/corpus"
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/" "$work/corpus" "$seeds"
