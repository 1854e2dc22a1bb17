#!/bin/sh
# make run: what Vantler's main job will be once the application and the
# simulated instrument exist. Until then it says so and does nothing else.
set -eu
cat <<'TEXT'
make run will boot the simulated instrument, pair with it and show its live
screen. The simulated instrument and the application are not built yet, so
there is nothing to run: see README.md for what exists today.
TEXT
exit 1
