#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# check_documented_build.sh CMAKE SOURCE_DIR WORK_DIR OBJDUMP WINE_START JOBS
#
# Makes the Windows programs and their zip with the commands the documents
# give, taken from the documents themselves, so that the two cannot drift
# apart:
#   - README.md, the block of commands under "### The Windows build";
#   - packaging/windows/README.txt.in (the zip's README.txt), its lines
#     indented by four blanks that begin with "cmake ", and the command it
#     quotes, "cmake --build build --target package_source".
# Each command runs as written, by bash in the source folder, with only these
# substitutions:
#   - the build folder (the word after -B or --build: build-win, build)
#     becomes WORK_DIR/build-win, which the first command finds fresh: one
#     folder, one cross build for all the commands;
#   - a bare -j (as many jobs as the build tool likes) becomes -j JOBS, and
#     CMAKE_BUILD_PARALLEL_LEVEL=JOBS is set for the commands without one, so
#     that the build shares the machine as the presets' builds do.
# README.txt's commands run first, on the fresh folder: its package command
# must build everything itself. README.md's then configure the same folder
# for their own FBIDEINI, build and package it again. After each document's
# package command the zip it names is checked (check_package.cmake: its files,
# the programs' imports, README.txt naming the FBIDEINI of the command), and
# tarnwick.exe, started under Wine (WINE_START), must show that FBIDEINI on
# its header line; after README.md's, the two programs it promises are in the
# build folder and slidedemo.exe runs to its end under Wine. The source zip
# that README.txt names must hold the sources and no build.
set -euo pipefail
cmake=$1 source=$2 work=$3 objdump=$4 wine_start=$5 jobs=$6
here=$(cd "$(dirname "$0")" && pwd)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
build=$work/build-win

# --- The commands, from the documents -----------------------------------------
readme_md=$(awk '
  /^### The Windows build$/ { section = 1; next }
  section && /^```/ { if (fence) exit; fence = 1; next }
  fence { print }' "$source/README.md")
# (The indented commands first: the quoted one needs a configured folder.)
readme_txt=$(sed -n 's/^    \(cmake .*\)$/\1/p' "$source/packaging/windows/README.txt.in"
  sed -n 's/.*"\(cmake [^"]*\)".*/\1/p' "$source/packaging/windows/README.txt.in")
for document in readme_md readme_txt; do
  grep -q -- '--toolchain cmake/mingw-w64-x86_64.cmake' <<<"${!document}" ||
    fail "no Windows configure command found in $document:
${!document}"
  grep -q -- '--target package$\|--target package ' <<<"${!document}" ||
    fail "no package command found in $document:
${!document}"
done

# substituted COMMAND: the command with the substitutions above.
substituted() {
  sed -E -e "s#(-B|--build) [^ ]+#\\1 '$build'#" -e "s/ -j( |\$)/ -j $jobs\\1/" <<<"$1"
}

# run COMMAND: runs it in the source folder, its output into the log.
n=0
run() {
  local command
  command=$(substituted "$1")
  n=$((n + 1))
  echo "\$ $command" >>"$work/commands.log"
  (cd "$source" && CMAKE_BUILD_PARALLEL_LEVEL=$jobs bash -c "$command") >"$work/command$n.log" 2>&1 ||
    fail "'$1' (run as '$command') failed:
$(tail -40 "$work/command$n.log")"
}

# fbideini_of COMMAND: the FBIDEINI a configure command gives, as the shell
# hands it to cmake.
fbideini_of() {
  local word
  eval "set -- $1"
  for word; do
    [[ $word == -DFBIDEINI=* ]] && echo "${word#-DFBIDEINI=}"
  done
  return 0
}

# check_zip ZIP FBIDEINI: the zip for Windows users, made for FBIDEINI.
check_zip() {
  [ -f "$1" ] || fail "no zip $1; the build folder's packages: $(ls "$build/packages" 2>&1)"
  local cached
  cached=$(sed -n 's/^FBIDEINI:STRING=//p' "$build/CMakeCache.txt")
  [ "$cached" = "$2" ] || fail "the build is for FBIDEINI '$cached', the command gave '$2'"
  "$cmake" -DZIP="$1" -DCROSS_DIR="$build" -DOUT="$work/zip" -DOBJDUMP="$objdump" \
    -P "$here/check_package.cmake" >"$work/zip.log" 2>&1 || fail "the zip $1: $(cat "$work/zip.log")"
}

# check_header FBIDEINI: tarnwick.exe of the build folder, under Wine, shows
# FBIDEINI as its preference file and ends with status 0.
check_header() {
  local status=0
  "$wine_start" "$build/tarnwick.exe" </dev/null >"$work/tarnwick.out" 2>&1 || status=$?
  [ "$status" = 0 ] || fail "tarnwick.exe under Wine ended with $status: $(cat "$work/tarnwick.out")"
  grep -qxF ".FBIde ini file : '$1'"$'\r' "$work/tarnwick.out" ||
    fail "tarnwick.exe does not show the preference file '$1': $(cat "$work/tarnwick.out")"
}

version=$(sed -n 's/^project(tarnwick VERSION \([^ ]*\) .*/\1/p' "$source/CMakeLists.txt")
[ -n "$version" ] || fail "no version in CMakeLists.txt"

# --- README.txt: for an FBIde installed elsewhere, on a fresh folder ------------
fbideini=""
while IFS= read -r command; do
  run "$command"
  case $command in
    *--toolchain*) fbideini=$(fbideini_of "$command") ;;
    *"--target package_source"*)
      source_zip=$build/packages/tarnwick-$version-Source.zip
      [ -f "$source_zip" ] || fail "no source zip $source_zip"
      "$cmake" -E tar tf "$source_zip" >"$work/source.list" || fail "cannot list $source_zip"
      for file in CMakeLists.txt README.md packaging/windows/README.txt.in cmake/mingw-w64-x86_64.cmake; do
        grep -qx "tarnwick-$version-Source/$file" "$work/source.list" || fail "the source zip lacks $file"
      done
      ! grep -q 'CMakeCache.txt$' "$work/source.list" || fail "the source zip holds a build: $(
        grep 'CMakeCache.txt$' "$work/source.list")"
      ;;
    *"--target package"*)
      # "use the zip from build-win\packages"
      zips=("$build"/packages/*-win64.zip)
      [ ${#zips[@]} = 1 ] || fail "not one zip in $build/packages: ${zips[*]}"
      check_zip "${zips[0]}" "$fbideini"
      check_header "$fbideini"
      # GoogleTest's sources are installed here: the test programs are made too.
      [ -f "$build/key_events_test.exe" ] || fail "the cross build made no test programs"
      ;;
  esac
done <<<"$readme_txt"

# --- README.md: the Windows build, on the same folder ---------------------------
while IFS= read -r command; do
  run "$command"
  case $command in
    *--toolchain*) fbideini=$(fbideini_of "$command") ;;
    *"--target package"*)
      # The zip the command's comment names: build-win/packages/tarnwick-<version>-win64.zip.
      promised=$(sed -n 's/.*# build-win\/\([^ ]*\.zip\).*/\1/p' <<<"$command")
      [ -n "$promised" ] || fail "the package command names no zip: $command"
      check_zip "$build/${promised//<version>/$version}" "$fbideini"
      ;;
  esac
done <<<"$readme_md"
# "gives build-win/tarnwick.exe and build-win/slidedemo.exe"
for program in tarnwick slidedemo; do
  "$objdump" -f "$build/$program.exe" 2>&1 | grep -q 'file format pei-x86-64' ||
    fail "$build/$program.exe is no 64-bit Windows program"
done
check_header "$fbideini"
status=0
"$wine_start" "$build/slidedemo.exe" </dev/null >"$work/slidedemo.out" 2>&1 || status=$?
[ "$status" = 0 ] || fail "slidedemo.exe under Wine ended with $status: $(cat "$work/slidedemo.out")"

echo "the documents' $n commands made the programs and the zips in $build:"
cat "$work/commands.log"
# The build is large; what a failure leaves stays for a look.
rm -rf "$build"
