#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# check_configure.sh CMAKE SOURCE_DIR WORK_DIR CXX GENERATOR MAKE PKG_CONFIG
#
# Configures the project in temporary folders as a new user would, each with
# the compiler, generator and make program of the build running the test, and
# checks what the configure step says:
#   - FBIDEINI left to its default (a drive-letter path) or relative: a warning
#     that names the cache variable and the command to set it; a POSIX
#     absolute path: no warning about it;
#   - the tool chain of the Windows tests and wxWidgets hidden from
#     find_program: the default preset configures, with a warning that the
#     Windows tests are off and how to turn them on; the ci preset fails;
#   - a build configured and not built: every test that needs a built
#     program is Not Run, none fails;
#   - a cross build for Windows (where mingw-w64 is installed) without
#     GoogleTest's sources: it configures, saying that it builds no test
#     programs; with them required (TARNWICK_WINDOWS_TESTS=ON) it fails.
set -euo pipefail
cmake=$1 source=$2 work=$3 cxx=$4 generator=$5 make=$6 pkg_config=$7
. "$(dirname "$0")/man_check.sh"

rm -rf "$work"
mkdir -p "$work"
n=0
# configure LOG ARGS...: configures a fresh folder, its output into LOG; the
# status is the configure's.
configure() {
  local log=$work/$1
  shift
  n=$((n + 1))
  "$cmake" -S "$source" -B "$work/build$n" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make" "$@" >"$log" 2>&1
}
# Only the configure step's own part: the project's programs, no tests, with
# this build's compiler.
programs_only=(-DCMAKE_CXX_COMPILER="$cxx" -DTARNWICK_BUILD_TESTS=OFF -DTARNWICK_BUILD_BENCH=OFF)

for value in default 'prefs_win32.ini' 'C:/FBIde/prefs_win32.ini'; do
  args=("${programs_only[@]}")
  [ "$value" = default ] || args+=("-DFBIDEINI=$value")
  configure fbideini.log "${args[@]}" || fail "configure with FBIDEINI $value failed: $(cat "$work/fbideini.log")"
  grep -q 'CMake Warning' "$work/fbideini.log" || fail "no warning for FBIDEINI $value"
  # CMake wraps the text; the names and the command stand unbroken.
  for needle in 'FBIDEINI (the FBIde preference file' 'cmake -S . -B build -DFBIDEINI=' 'Wine'; do
    grep -qF -- "$needle" "$work/fbideini.log" || fail "the warning for FBIDEINI $value lacks '$needle':
$(cat "$work/fbideini.log")"
  done
done

configure posix.log "${programs_only[@]}" -DFBIDEINI=/home/user/.wine/drive_c/FBIde/prefs_win32.ini ||
  fail "configure with a POSIX path failed: $(cat "$work/posix.log")"
grep -q 'CMake Warning' "$work/posix.log" && fail "a warning for a POSIX absolute FBIDEINI:
$(cat "$work/posix.log")"

# mingw-w64, Wine and wx-config live in /bin and /usr/bin: hide them from
# every find_program and give the build its own tools by name.
hidden=(-DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_IGNORE_PATH='/usr/bin;/bin' -DPKG_CONFIG_EXECUTABLE="$pkg_config"
  -DFBIDEINI=/home/user/.wine/drive_c/FBIde/prefs_win32.ini)
configure default.log --preset default "${hidden[@]}" ||
  fail "the default preset does not configure without the Windows tool chain: $(cat "$work/default.log")"
for needle in 'The Windows tests are OFF in this build' '-DTARNWICK_WINDOWS_TESTS=ON' 'g++-mingw-w64-x86-64' \
  'ide_reads_test is skipped in this build' '-DTARNWICK_IDE_READER_TESTS=ON'; do
  grep -qF -- "$needle" "$work/default.log" || fail "the default preset's warning lacks '$needle':
$(cat "$work/default.log")"
done
configure ci.log --preset ci "${hidden[@]}" && fail "the ci preset configures without the Windows tool chain"
grep -qF 'TARNWICK_WINDOWS_TESTS is ON' "$work/ci.log" || fail "the ci preset fails for another reason:
$(cat "$work/ci.log")"
# Configured, not built: ctest reports each test that needs a built program
# as Not Run (its program not found), and no test fails. The fixtures'
# set-ups and clean-ups, which need no build, are left out (the Wine tests'
# set-up would make a Wine prefix), and so is this test itself.
configure unbuilt.log --preset default -DCMAKE_CXX_COMPILER="$cxx" \
  -DFBIDEINI=/home/user/.wine/drive_c/FBIde/prefs_win32.ini ||
  fail "the default preset does not configure: $(cat "$work/unbuilt.log")"
"$(dirname "$cmake")/ctest" --test-dir "$work/build$n" -E '^release\.configure$' -FA '.*' >"$work/unbuilt-ctest.log" 2>&1 &&
  fail "ctest passes on a build that is not built: $(cat "$work/unbuilt-ctest.log")"
failed=$(sed -n '/^The following tests FAILED:/,$p' "$work/unbuilt-ctest.log" | grep -E '^\s+[0-9]+ - ' || true)
[ -n "$failed" ] || fail "ctest lists no test Not Run on a build that is not built: $(cat "$work/unbuilt-ctest.log")"
run_anyway=$(grep -v '(Not Run)$' <<<"$failed" || true)
[ -z "$run_anyway" ] || fail "tests that fail on a build that is not built instead of being Not Run:
$run_anyway"

# A cross build for Windows of its own, as the README gives it, where
# GoogleTest's sources are not found (an empty folder named): it configures
# the programs and their zip and says that it builds no test programs; with
# the test programs required it fails.
if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  mkdir -p "$work/no-googletest"
  cross=(--toolchain "$source/cmake/mingw-w64-x86_64.cmake" -DFBIDEINI='D:\FBIde\IDE\prefs_win32.ini'
    -DTARNWICK_GTEST_SOURCE_DIR="$work/no-googletest")
  configure cross.log "${cross[@]}" ||
    fail "the cross build does not configure without GoogleTest's sources: $(cat "$work/cross.log")"
  for needle in 'GoogleTest' 'libgtest-dev' 'This build makes tarnwick.exe' '-DTARNWICK_WINDOWS_TESTS=ON'; do
    grep -qF -- "$needle" "$work/cross.log" || fail "the cross build's warning lacks '$needle':
$(cat "$work/cross.log")"
  done
  configure cross_on.log "${cross[@]}" -DTARNWICK_WINDOWS_TESTS=ON &&
    fail "the cross build configures without GoogleTest's sources, its test programs required"
  grep -qF 'TARNWICK_WINDOWS_TESTS is ON' "$work/cross_on.log" || fail "the cross build fails for another reason:
$(cat "$work/cross_on.log")"
else
  echo "no mingw-w64 (x86_64-w64-mingw32-g++-posix): the cross build's cases are not tried"
fi
echo "configure checks passed ($n configures)"
