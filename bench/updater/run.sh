#!/usr/bin/env bash
# Benchmark of a whole run of the updater, against a process that only starts
# and exits.
#
#   bench/updater/run.sh [BUILD_DIR]          BUILD_DIR defaults to build
#
# Needs hyperfine and eatmydata (scripts/setup). Builds the programs of
# bench/updater in BUILD_DIR (configure it first, with -DCMAKE_BUILD_TYPE=Release
# or RelWithDebInfo), writes a typical preference file of 10 KiB into the work
# folder BUILD_DIR/bench/updater/work (on the disk of the build tree; a tmpfs
# would make every flush free), starts PROCESSES (default 300) sleeping
# processes of this user, so that the machine has a few hundred more processes
# than when idle and the run's look for a running FBIde (one pass over the
# process list, each of this user's processes read) has them to go through,
# and measures, output to /dev/null:
#
#  1. With the flushes to disk made free (eatmydata around everything):
#     tarnwick "<$fbc> -w all <$file>" "<$file> <$param>" /nopause, beside
#     bench/preference's floor (pref_floor: one look over /proc and the file
#     replaced twice, the C library only: the least such a run can take here,
#     its look, creates and renames costing what they cost even with the
#     flushes free) and a C++ program with an empty main; the run linked as
#     tarnwick is and with the shared C++ run-time, the empty main with the
#     shared and the static C++ run-time (-static-libstdc++ -static-libgcc),
#     and the run without its look for a running FBIde
#     (tarnwick_bench_nolook, not judged).
#     Goal: the run, linked as tarnwick is, takes no more than the floor and
#     half the empty main (with the shared run-time) above it.
#  2. The cost of the flushes: the run with and without eatmydata, beside
#     flush_copies (the file written twice, each copy flushed with fsync) with
#     and without eatmydata.
#     Goal: the run's difference is no more than the copies' difference.
#  3. The look for a running FBIde alone: ide_look FILE 1 and ide_look FILE 20
#     against ide_look FILE 0 (the same program without a look); reported
#     per look, with the number of processes on the machine. It is part of
#     every run of 1., whose goal it must not break.
#
# Every run writes both keys with the same values, so the file stays the same
# from one run to the next. The verdicts compare medians. RUNS (default 300)
# sets the runs per command. The sleeping processes are ended at the end.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
runs=${RUNS:-300}
processes=${PROCESSES:-300}
for tool in hyperfine eatmydata cmake; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool not found (scripts/setup installs it)" >&2; exit 2; }
done

cmake --build "$build" --target bench_updater pref_floor >/dev/null
floor=$(cd "$build/bench/preference" && pwd)/pref_floor
bin=$(cd "$build/bench/updater" && pwd)
for program in tarnwick_bench tarnwick_bench_shared tarnwick_bench_nolook ide_look; do
  [ -x "$bin/$program" ] || { echo "run.sh: $bin/$program was not built" >&2; exit 2; }
done

work=$bin/work
rm -rf "$work"
mkdir -p "$work"
cd "$work"

# A typical preference file of 10 KiB: the tool list an IDE gathers, the
# sample's sections, and a long list of recent files; CR LF line ends, whole
# lines only.
{
  echo "[tools]"
  for i in $(seq 1 40); do
    echo "tool$i=C:\\FreeBASIC\\tools\\tool$i.exe --project \"<\$file>\" --verbose"
  done
  echo
  tr -d '\r' <"$here/../../examples/prefs_win32.ini" | sed '/^\[recent\]/,$d'
  echo "[recent]"
  for i in $(seq 1 200); do
    echo "file$i=C:\\Users\\someone\\Documents\\FreeBASIC\\projects\\project$i\\main.bas"
  done
} | awk '{ n += length($0) + 2; if (n <= 10240) printf "%s\r\n", $0 }' >prefs_win32.ini
grep -q '^\[compiler\]' prefs_win32.ini || { echo "run.sh: no compiler section in the work file" >&2; exit 2; }
echo "preference file: $work/prefs_win32.ini, $(wc -c <prefs_win32.ini) bytes"

# The extra processes: sleeping, of this user, ended by their ids on the way out.
sleepers=()
end_sleepers() { [ ${#sleepers[@]} -eq 0 ] || kill "${sleepers[@]}" 2>/dev/null || true; }
trap end_sleepers EXIT
trap 'exit 130' INT TERM
for _ in $(seq 1 "$processes"); do
  sleep 100000 </dev/null >/dev/null 2>&1 &
  sleepers+=($!)
done
pids=(/proc/[0-9]*)
process_count=${#pids[@]}
echo "processes on the machine: $process_count ($processes of them started for the benchmark)"

args=('<$fbc> -w all <$file>' '<$file> <$param>' /nopause)
run_cmd() { printf '%q ' "$@"; }
hf=(hyperfine -N --warmup 30 --runs "$runs" --output null)

echo
echo "== 1. flushes free (eatmydata): the run beside the floor and an empty main =="
eatmydata "${hf[@]}" --export-csv startup.csv \
  -n empty_main "$bin/empty_main" \
  -n empty_main_static "$bin/empty_main_static" \
  -n floor "$(run_cmd "$floor" prefs_win32.ini)" \
  -n tarnwick "$(run_cmd "$bin/tarnwick_bench" "${args[@]}")" \
  -n tarnwick_shared "$(run_cmd "$bin/tarnwick_bench_shared" "${args[@]}")" \
  -n tarnwick_nolook "$(run_cmd "$bin/tarnwick_bench_nolook" "${args[@]}")"

echo
echo "== 2. the cost of the flushes: with and without eatmydata =="
"${hf[@]}" --export-csv flushed.csv \
  -n tarnwick "$(run_cmd "$bin/tarnwick_bench" "${args[@]}")" \
  -n flush_copies "$(run_cmd "$bin/flush_copies" prefs_win32.ini copy.ini)"
eatmydata "${hf[@]}" --export-csv free.csv \
  -n tarnwick "$(run_cmd "$bin/tarnwick_bench" "${args[@]}")" \
  -n flush_copies "$(run_cmd "$bin/flush_copies" prefs_win32.ini copy.ini)"

echo
echo "== 3. the look for a running FBIde, with $process_count processes =="
"${hf[@]}" --export-csv look.csv \
  -n look_0 "$(run_cmd "$bin/ide_look" prefs_win32.ini 0)" \
  -n look_1 "$(run_cmd "$bin/ide_look" prefs_win32.ini 1)" \
  -n look_20 "$(run_cmd "$bin/ide_look" prefs_win32.ini 20)"

# The median of a command (column 4 of hyperfine's CSV, in seconds): steadier
# than the mean on a machine that is doing other work.
median() { awk -F, -v name="$2" '$1 == name { print $4 }' "$1"; }
echo
echo "== verdict (medians) =="
awk -v e="$(median startup.csv empty_main)" -v es="$(median startup.csv empty_main_static)" \
    -v t="$(median startup.csv tarnwick)" -v ts="$(median startup.csv tarnwick_shared)" \
    -v tl="$(median startup.csv tarnwick_nolook)" \
    -v fl="$(median startup.csv floor)" \
    -v tf="$(median flushed.csv tarnwick)" -v tn="$(median free.csv tarnwick)" \
    -v cf="$(median flushed.csv flush_copies)" -v cn="$(median free.csv flush_copies)" \
    -v l0="$(median look.csv look_0)" -v l1="$(median look.csv look_1)" -v l20="$(median look.csv look_20)" \
    -v np="$process_count" 'BEGIN {
  ms = 1000
  printf "empty main:           %.3f ms (static run-time %.3f ms)\n", e * ms, es * ms
  printf "run, as tarnwick is:  %.3f ms = floor + %.2f x empty main   goal <= 0.5: %s\n", t * ms, (t - fl) / e, ((t - fl) / e <= 0.5 ? "met" : "MISSED")
  printf "run, shared run-time: %.3f ms = %.2f x empty main   (for comparison)\n", ts * ms, ts / e
  printf "run without the look: %.3f ms = %.2f x empty main   (the rest of the run)\n", tl * ms, tl / e
  printf "floor (look, two replaces): %.3f ms = %.2f x empty main   (the least a run can take here)\n", fl * ms, fl / e
  printf "flushes of the run:   %.3f ms; two flushed copies: %.3f ms   goal: %s\n", (tf - tn) * ms, (cf - cn) * ms, (tf - tn <= cf - cn ? "met" : "MISSED")
  printf "look for FBIde:       %.3f ms (one look in a process), %.3f ms each of 20, over %d processes; part of the run above\n", (l1 - l0) * ms, (l20 - l0) / 20 * ms, np
}'
