#!/usr/bin/env bash
# Benchmark of rewriting one value of the preference file (PreferenceFile::
# write_value) against copying the file and flushing the copy to disk.
#
#   bench/preference/run.sh [BUILD_DIR]       BUILD_DIR defaults to build
#
# Builds pref_bench in BUILD_DIR (configure it first, optimised: the default
# preset, or -DCMAKE_BUILD_TYPE=Release or RelWithDebInfo) and runs it in the
# work folder BUILD_DIR/bench/preference/work, on the disk of the build tree
# (a tmpfs would make every flush free). For files of 10 KiB, 1 MiB and 10 MiB
# it prints the median time of
#   copy     read the file, write a new one, fsync it;
#   replace  copy, rename the copy over the file, fsync the folder: the least
#            any atomic replacement does;
#   rewrite  write_value of one key;
# and the peak resident memory of a process doing one rewrite.
#
# Goals: rewrite <= 1.5 x copy at each size, so that the cost grows linearly
# with the file; peak memory < 2 x size + 4 MiB. Run twice:
#  1. with real flushes: both goals judged;
#  2. under eatmydata, flushes free: the work apart from flushing (what the
#     rewrite adds to the replace is the parsing and editing); memory judged.
# Needs eatmydata (scripts/setup).
set -euo pipefail

build=${1:-build}
command -v eatmydata >/dev/null || { echo "run.sh: eatmydata not found (scripts/setup installs it)" >&2; exit 2; }

cmake --build "$build" --target pref_bench >/dev/null
bin=$(cd "$build/bench/preference" && pwd)
[ -x "$bin/pref_bench" ] || { echo "run.sh: $bin/pref_bench was not built" >&2; exit 2; }
work=$bin/work
rm -rf "$work"
mkdir -p "$work"

echo "== 1. real flushes =="
"$bin/pref_bench" measure "$work"
echo
echo "== 2. flushes free (eatmydata) =="
eatmydata "$bin/pref_bench" measure "$work" flushes-free
rm -rf "$work"
