#!/usr/bin/env bash
# Benchmark of a whole tarnwick run (both keys written) against the floor of
# any tool that first looks for a running FBIde and then sets both keys of the
# file: one look over /proc and two bare atomic replaces.
#
#   bench/preference/run.sh [BUILD_DIR]       BUILD_DIR defaults to build
#
# Builds pref_bench, pref_floor and tarnwick_bench in BUILD_DIR (configure it
# first, optimised: the default preset) and works in BUILD_DIR/bench/
# preference/work, on the disk of the build tree (a tmpfs would make every
# flush free). At 10 KiB, 1 MiB and 10 MiB it runs, alternately, one process
# per run, output to /dev/null:
#   floor    pref_floor: the program link of every process read once (the
#            look over /proc), then a copy of the file to a new file in its
#            folder, flushed, renamed over the file, the folder flushed; done
#            twice, as two whole-file replaces are;
#   rewrite  tarnwick "<$fbc> -w all <$file>" "<$file> <$param>" /nopause:
#            two reads and two writes of the preference file, and before
#            the first write the look for a running FBIde (one pass over the
#            process list);
#   no look  the same run without that look (tarnwick_bench_nolook);
# and prints the medians of the wall time (the CPU time beside it), the
# rewrite's ratio to the floor and its peak resident memory, and last the
# run without the look and its ratio to the floor: the look costs a few
# microseconds for every process on the machine, whatever the file's size
# (the floor's own look as much), and that column shows what the rest of the
# rewrite costs.
#
# Goals: rewrite <= 1.05 x floor at each size; peak memory <= the file's size
# + 4 MiB; the run without the look is not judged. RUNS_SCALE (default 1)
# multiplies the runs (300, 60, 20 rounds).
#
# Then, where the build has cross-built the Windows programs (the Windows
# tests' cross build) and Wine is there, the Windows tarnwick under Wine
# against the two profile writes alone (profile_write.cpp, built here with
# mingw-w64), at the same sizes: reported, no goal. Its Wine prefix is
# BUILD_DIR/bench/preference/wineprefix (made on the first run).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
cmake --build "$build" --target pref_bench pref_floor tarnwick_bench tarnwick_bench_nolook >/dev/null
bin=$(cd "$build/bench/preference" && pwd)
tarnwick=$(cd "$build/bench/updater" && pwd)/tarnwick_bench
for program in "$bin/pref_bench" "$bin/pref_floor" "$tarnwick" "${tarnwick}_nolook"; do
  [ -x "$program" ] || { echo "run.sh: $program was not built" >&2; exit 2; }
done
work=$bin/work
rm -rf "$work"
mkdir -p "$work"

echo "== tarnwick against the floor (one look over /proc, two bare atomic replaces) =="
echo "processes on the machine: $(ls -d /proc/[0-9]* | wc -l)"
"$bin/pref_bench" native "$work" "$bin/pref_floor" "$tarnwick" "${tarnwick}_nolook"

cross=$(cd "$build" && pwd)/tests/windows/cross
wine=$(command -v wine || true)
mingw=$(command -v x86_64-w64-mingw32-g++-posix || true)
echo
echo "== the Windows build under Wine against the profile writes alone =="
if [ ! -f "$cross/tarnwick_e2e.exe" ] || [ -z "$wine" ] || [ -z "$mingw" ]; then
  echo "skipped: needs the cross build ($cross/tarnwick_e2e.exe), wine and mingw-w64"
  rm -rf "$work"
  exit 0
fi
"$mingw" -O2 -static -o "$bin/profile_write.exe" "$here/profile_write.cpp"
export WINEPREFIX=$bin/wineprefix WINEDEBUG=-all
[ -d "$WINEPREFIX" ] || "$wine" wineboot -i >/dev/null 2>&1
# One Wine server for all runs, as on a desktop where Wine is in use; ended
# at the end.
wineserver -p
trap 'wineserver -k || true; rm -rf "$work"' EXIT
"$bin/pref_bench" wine "$work" "$wine" "$cross/tarnwick_e2e.exe" "$bin/profile_write.exe"
