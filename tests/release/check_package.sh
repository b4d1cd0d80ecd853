#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check_package.sh CPACK BUILD_DIR WORK_DIR FBIDEINI MAINTAINER
#
# Builds the Debian package of the build into WORK_DIR, checks its control
# fields and its file list, unpacks it into WORK_DIR/root as dpkg would
# install it and renders the manual pages from there; checks its copyright
# file (Debian's machine-readable format, the MIT licence) and changelog, and
# runs lintian on it, which must find no error.
set -euo pipefail
cpack=$1 build=$2 work=$3 fbideini=$4 maintainer=$5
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
[ "$(field Maintainer)" = "$maintainer" ] || fail "Maintainer: $(field Maintainer), not $maintainer"
[ "$(field Section)" = devel ] || fail "Section: $(field Section)"
# Not a pipe into grep -q: under pipefail its early exit fails dpkg-deb.
[[ $(field Description) == *FBIde* ]] || fail "Description: $(field Description)"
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
  "-rw-r--r-- root/root .* ./usr/share/man/man1/slidedemo\.1(\.gz)?" \
  "-rw-r--r-- root/root .* ./usr/share/doc/tarnwick/copyright" \
  "-rw-r--r-- root/root .* ./usr/share/doc/tarnwick/changelog\.gz"; do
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

doc=$work/root/usr/share/doc/tarnwick
head -1 "$doc/copyright" | grep -qxF 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not in the machine-readable format: $(head -1 "$doc/copyright")"
for needle in 'License: Expat' 'Copyright: 2026 The tarnwick developers' 'Permission is hereby granted'; do
  grep -qF -- "$needle" "$doc/copyright" || fail "copyright lacks '$needle'"
done
changelog=$(gzip -dc "$doc/changelog.gz") || fail "changelog.gz cannot be read"
[[ $(head -1 <<<"$changelog") == "tarnwick ($(field Version)) "* ]] || fail "changelog: $(head -1 <<<"$changelog")"
grep -qF -- " -- $maintainer  " <<<"$changelog" || fail "changelog's trailer does not name $maintainer"

if command -v lintian >/dev/null; then
  # Errors fail; warnings and notes are shown (an override, with its reason,
  # is the place for a warning that is right for this package).
  lintian --fail-on error --info "$deb" >"$work/lintian.log" 2>&1 ||
    fail "lintian finds errors in the package:
$(cat "$work/lintian.log")"
  cat "$work/lintian.log"
else
  echo "lintian not installed (scripts/setup installs it): the package is not linted"
  exit 77
fi
