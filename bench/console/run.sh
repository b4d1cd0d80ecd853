#!/usr/bin/env bash
# Console benchmark: printing a large text to a pseudo-terminal against `cat`
# of the same bytes (goal: at most 1.5 times its cost, and only a few bytes
# per row beyond the text at the terminal), and the CPU time of a 10-second
# wait_key (goal: under 20 ms). Prints its ratios; exits non-zero when a goal
# is missed. Not part of the test suite.
#
#   bench/console/run.sh [BUILD_DIR] [MIB] [RUNS] [WAIT_SECONDS]
#
# BUILD_DIR defaults to build (at the top of the checkout), MIB to 16, RUNS to
# 7, WAIT_SECONDS to 10. Builds the benchmark there first; use an optimised
# build (the default preset is RelWithDebInfo).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
cmake --build "$build" --target console_bench console_print_program >/dev/null
"$build/bench/console/console_bench" "$build/bench/console/console_print_program" "${2:-16}" "${3:-7}" "${4:-10}"
