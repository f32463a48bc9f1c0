#!/usr/bin/env bash
# Formats the manual page with groff and lints it with mandoc, whichever of
# them is installed; any message fails. Exits 77 (skipped) when neither is.
#   tests/tools/check_manpage.sh PAGE
set -uo pipefail
page=$1
ran=0
bad=0
if command -v groff >/dev/null 2>&1; then
  ran=1
  out=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
  if [[ -n $out ]]; then echo "groff -man -Tutf8 -ww -z $page:"; echo "$out"; bad=1; fi
fi
if command -v mandoc >/dev/null 2>&1; then
  ran=1
  out=$(mandoc -Tlint "$page" 2>&1)
  if [[ -n $out ]]; then echo "mandoc -Tlint $page:"; echo "$out"; bad=1; fi
fi
if [[ $ran -eq 0 ]]; then
  echo "SKIP: neither groff nor mandoc is installed (Debian: groff-base or mandoc)"
  exit 77
fi
[[ $bad -eq 0 ]] && echo "$page: no warnings"
exit $bad
