#!/usr/bin/env bash
# slidedemo benchmark: time from start to the final wait (20 pauses of 100 ms
# and the 250 ms tone, goal: under 2 % overshoot) and the bytes sent to the
# terminal per step beyond the step text.
#
#   bench/demo/run.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR defaults to build (at the top of the checkout), RUNS to 5. Builds
# slidedemo and slide_bench there first. Exits non-zero when the goal is missed.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
runs=${2:-5}
cmake --build "$build" --target slidedemo slide_bench >/dev/null
"$build/bench/demo/slide_bench" "$build/slidedemo" "$runs"
