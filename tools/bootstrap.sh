#!/usr/bin/env bash
# Installs the Debian packages that a Quorvel command needs, when missing.
# As root it runs apt-get; anyone else is told every missing package in one
# apt-get line, and nothing runs. apt-get's output goes to the file named by
# QV_SETUP_LOG when it is set (its tail is shown if the installation fails).
#   tools/bootstrap.sh [GROUP...]
#     build   the program: a C++ compiler, CMake, Ninja (the default)
#     test    also the tests: GoogleTest, libvterm, pkg-config, the terminfo
#             entries of ncurses-term, groff for the manual page check,
#             libfuse3 and fuse3 for the slow-file tests
#     fuzz    also clang and its sanitizer runtime, for the fuzz targets
#     bench   also ncursesw, libvterm and ripgrep, for the benchmarks
set -euo pipefail

groups=("$@")
[[ ${#groups[@]} -eq 0 ]] && groups=(build)
packages=(g++ cmake ninja-build)
for g in "${groups[@]}"; do
  case $g in
    build) ;;
    test) packages+=(pkg-config libgtest-dev libvterm-dev ncurses-term groff-base libfuse3-dev fuse3) ;;
    fuzz) packages+=(clang libclang-rt-dev) ;;
    bench) packages+=(pkg-config libvterm-dev libncurses-dev ripgrep) ;;
    *) echo "bootstrap.sh: unknown group '$g' (build, test, fuzz, bench)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  [[ " ${missing[*]} " == *" $p "* ]] && continue
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if ! command -v apt-get >/dev/null 2>&1; then
  echo "Quorvel needs: ${missing[*]} (install them with your system's package manager)" >&2
  exit 1
fi
if [[ "$(id -u)" -ne 0 ]]; then
  echo "Quorvel needs packages that are not installed. Run as root (for example with sudo):" >&2
  echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi

log=${QV_SETUP_LOG:-/dev/stdout}
[[ $log != /dev/stdout ]] && mkdir -p "$(dirname "$log")" && : >"$log"
echo "setup: installing ${missing[*]}${QV_SETUP_LOG:+ (log: $QV_SETUP_LOG)}"
export DEBIAN_FRONTEND=noninteractive
if ! { apt-get update -q && apt-get install -y -q --no-install-recommends "${missing[@]}"; } >>"$log" 2>&1; then
  echo "setup: apt-get failed" >&2
  [[ $log != /dev/stdout ]] && tail -n 25 "$log" >&2
  exit 1
fi
