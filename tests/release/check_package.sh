#!/usr/bin/env bash
# check_package.sh CPACK BUILD_DIR WORK_DIR FBIDEINI
#
# Builds the Debian package of the build into WORK_DIR, checks its control
# fields and its file list, unpacks it into WORK_DIR/root as dpkg would
# install it and renders the manual pages from there.
set -euo pipefail
cpack=$1 build=$2 work=$3 fbideini=$4
. "$(dirname "$0")/man_check.sh"

if ! command -v dpkg-deb >/dev/null; then
  echo "dpkg-deb not installed: no Debian package to check"
  exit 77
fi

rm -rf "$work"
mkdir -p "$work"
"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$work/cpack.log")"
debs=("$work"/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb in $work: ${debs[*]}"
deb=${debs[0]}
echo "package: $deb"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tarnwick ] || fail "Package: $(field Package)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
[ -n "$(field Version)" ] || fail "no Version"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ "$(field Section)" = devel ] || fail "Section: $(field Section)"
field Description | grep -q FBIde || fail "Description: $(field Description)"
depends=$(field Depends)
# The programs carry the C++ run-time in themselves: the C library is what
# they load.
for library in libc6; do
  [[ ",$depends" == *[\ ,]$library[\ ,]* || ",$depends" == *[\ ,]$library ]] ||
    fail "Depends lacks $library: $depends"
done

# The file list: every program and page at its place, executables with mode
# 0755, everything owned by root.
listing=$(dpkg-deb -c "$deb")
for entry in "-rwxr-xr-x root/root .* ./usr/bin/tarnwick" "-rwxr-xr-x root/root .* ./usr/bin/slidedemo" \
  "-rw-r--r-- root/root .* ./usr/share/man/man1/tarnwick\.1(\.gz)?" \
  "-rw-r--r-- root/root .* ./usr/share/man/man1/slidedemo\.1(\.gz)?"; do
  grep -qE -- "^$entry\$" <<<"$listing" || fail "package lacks '$entry':
$listing"
done
grep -vqE '^[^ ]+ root/root ' <<<"$listing" && fail "files not owned by root:
$listing"

dpkg-deb -x "$deb" "$work/root"
for program in tarnwick slidedemo; do
  [ -x "$work/root/usr/bin/$program" ] || fail "usr/bin/$program not unpacked"
done
check_page "$(man_page "$work/root/usr/share/man/man1" tarnwick)" "$fbideini" 3
check_page "$(man_page "$work/root/usr/share/man/man1" slidedemo)" "slidedemo - slide a short message"
echo "Depends: $depends"
