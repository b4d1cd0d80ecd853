# SPDX-License-Identifier: MIT
# Shared by the release checks (sourced, not run).

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# man_page DIR NAME: the installed page NAME in DIR, compressed (as installed
# where gzip is found) or not.
man_page() {
  if [ -f "$1/$2.1.gz" ]; then echo "$1/$2.1.gz"; else echo "$1/$2.1"; fi
}

# check_page PAGE NEEDLE [COUNT]: PAGE renders without a single warning
# (man-db with every groff warning on, else groff itself; mandoc's lint too
# where it is installed), and at least COUNT (default 1) lines of the rendered
# text hold NEEDLE as it stands, unbroken.
check_page() {
  local page=$1 needle=$2 count=${3:-1} text warnings found
  [ -f "$page" ] || fail "$page missing"
  # $work: the caller's folder. The page as man reads it, compressed or not.
  text=$work/rendered.txt warnings=$work/rendered.err
  gzip -dcf "$page" >"$work/page.1" || fail "$page cannot be read"
  page=$work/page.1
  if command -v man >/dev/null; then
    MANWIDTH=100 MANPAGER=cat PAGER=cat man --warnings=w -l "$page" >"$text" 2>"$warnings" ||
      fail "man -l $page failed: $(cat "$warnings")"
  elif command -v groff >/dev/null; then
    groff -man -Tutf8 -ww -rLL=100n "$page" >"$text" 2>"$warnings" || fail "groff $page failed"
  else
    echo "neither man nor groff: $page not rendered"
    return
  fi
  # A path wider than the line stays whole, on a line too long: not a fault.
  sed -i "/can't break line/d" "$warnings"
  [ -s "$warnings" ] && fail "$page renders with warnings:
$(cat "$warnings")"
  found=$(grep -cF -- "$needle" "$text" || true)
  ((found >= count)) || fail "$page shows '$needle' on $found lines, not $count:
$(cat "$text")"
  if command -v mandoc >/dev/null; then
    mandoc -Tlint -W warning "$page" >"$warnings" 2>&1 || fail "mandoc -Tlint $page:
$(cat "$warnings")"
  fi
}
