#!/usr/bin/env bash
# The upper halves (codes 0x80-0xFF) of the code pages of QUORVEL_CODEPAGE as
# this machine's iconv converts them, as C++ initialisers: for the Windows
# test of MultiByteToWideChar's tables (which runs where there is no iconv),
# and the tables a fully static program carries (QV_BUILTIN_CODE_PAGES):
#   {866, {0x00000410, 0x00000411, ...}},
set -euo pipefail
bytes=$(for b in $(seq 128 255); do printf '\\x%02x' "$b"; done)
for page in 437 737 860 861 862 863 865 866; do
  printf '{%d, {' "$page"
  printf '%b' "$bytes" | iconv -f "CP$page" -t UTF-32LE | od -An -v -t x4 --endian=little |
    tr -s ' \n' '  ' | sed 's/^ //; s/ $//; s/\([0-9a-f]\{8\}\)/0x\1,/g'
  printf '}},\n'
done
