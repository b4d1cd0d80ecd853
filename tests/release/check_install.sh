#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check_install.sh CMAKE BUILD_DIR WORK_DIR FBIDEINI
#
# Installs the build into WORK_DIR/prefix with `cmake --install --prefix` and
# checks what lands there: both programs, runnable; both manual pages, which
# render cleanly, tarnwick's naming the preference file the build uses.
set -euo pipefail
cmake=$1 build=$2 work=$3 fbideini=$4
. "$(dirname "$0")/man_check.sh"

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  fail "cmake --install failed: $(cat "$work/install.log")"

for program in tarnwick slidedemo; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program missing or not executable"
done
check_page "$(man_page "$prefix/share/man/man1" tarnwick)" "$fbideini" 3
check_page "$(man_page "$prefix/share/man/man1" slidedemo)" "slidedemo - slide a short message"

# Nothing but what is listed above.
unexpected=$(cd "$prefix" && find . -type f | sort | grep -vxE -e './bin/(tarnwick|slidedemo)' \
  -e './share/man/man1/(tarnwick|slidedemo)\.1(\.gz)?' -e './share/doc/tarnwick/(README\.md|copyright|changelog\.gz)' ||
  true)
[ -z "$unexpected" ] || fail "unexpected files installed: $unexpected"
echo "installed into $prefix: $(cd "$prefix" && find . -type f | sort | tr '\n' ' ')"
