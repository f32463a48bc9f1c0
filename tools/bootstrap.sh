#!/usr/bin/env bash
# Installs the Debian packages that a Quorvel command needs, when missing.
# As root it runs apt-get; anyone else is told every missing package in one
# apt-get line, and nothing runs. apt-get's output goes to the file named by
# QV_SETUP_LOG when it is set (its tail is shown if the installation fails).
#   tools/bootstrap.sh [GROUP...]
#     build   the program: a C++ compiler, CMake, Ninja, and ncurses'
#             terminfo library with its headers (libncurses-dev: libtinfo.a,
#             term.h, tinfo.pc), with pkg-config to find it (the default)
#     test    also the tests: GoogleTest, libvterm, the terminfo entries of
#             ncurses-term and infocmp, groff for the manual page check,
#             libfuse3 and fuse3 for the slow-file tests, and
#             the real terminals the program runs in: tmux, GNU screen, and
#             xterm, rxvt-unicode, st, xfce4-terminal (VTE), Konsole, kitty,
#             alacritty (both on Mesa's software OpenGL), pterm, mlterm and
#             zutty under Xvfb (with xwd, xdotool and their fonts), and openvt
#             (kbd) for the Linux console
#     fuzz    also clang and its sanitizer runtime, for the fuzz targets
#     bench   also ncursesw, libvterm, ripgrep and libfuse3 with fuse3, for
#             the benchmarks
#     windows the Windows build: mingw-w64 (posix threads), GoogleTest's
#             sources and zip; wine for its tests
#     cross-arm64, cross-armhf
#             also Debian's cross compiler for Linux arm64 or armhf, the
#             target's GoogleTest, libvterm, libtinfo (libncurses-dev) and C++
#             runtime (multiarch: the architecture is added to dpkg first) and
#             qemu-user to run them
#     cross-armel
#             as those for armel, whose programs are linked statically:
#             the cross compiler's own C library serves, and of the target's
#             packages only GoogleTest is installed (tools/cross.sh unpacks
#             libvterm's and libtinfo's static libraries)
set -euo pipefail

groups=("$@")
[[ ${#groups[@]} -eq 0 ]] && groups=(build)
packages=(g++ cmake ninja-build pkg-config libncurses-dev)
archs=()
for g in "${groups[@]}"; do
  case $g in
    build) ;;
    cross-arm64 | cross-armhf)
      a=${g#cross-}
      archs+=("$a")
      packages+=("crossbuild-essential-$a" qemu-user pkg-config "libgtest-dev:$a" "libvterm-dev:$a" "libncurses-dev:$a"
                "libstdc++6:$a") ;;
    cross-armel)
      archs+=(armel)
      packages+=(crossbuild-essential-armel qemu-user pkg-config libgtest-dev:armel) ;;
    test) packages+=(pkg-config libgtest-dev libvterm-dev ncurses-term ncurses-bin groff-base
                     tmux screen xterm rxvt-unicode stterm xvfb x11-apps xdotool
                     xfce4-terminal konsole kitty alacritty pterm mlterm zutty
                     libgl1-mesa-dri kbd xfonts-base fonts-terminus-otb fonts-dejavu-core
                     libfuse3-dev fuse3) ;;
    fuzz) packages+=(clang libclang-rt-dev) ;;
    bench) packages+=(pkg-config libvterm-dev libncurses-dev ripgrep libfuse3-dev fuse3) ;;
    windows) packages+=(g++-mingw-w64-x86-64-posix googletest zip wine wine64) ;;
    *) echo "bootstrap.sh: unknown group '$g' (build, test, fuzz, bench, windows, cross-arm64, cross-armhf, cross-armel)" >&2; exit 2 ;;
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
# The architectures whose packages are wanted and that dpkg does not know yet.
new_archs=()
for a in ${archs[@]+"${archs[@]}"}; do
  [[ $a == "$(dpkg --print-architecture)" ]] && continue
  dpkg --print-foreign-architectures | grep -qx "$a" || new_archs+=("$a")
done

if ! command -v apt-get >/dev/null 2>&1; then
  echo "Quorvel needs: ${missing[*]} (install them with your system's package manager)" >&2
  exit 1
fi
if [[ "$(id -u)" -ne 0 ]]; then
  echo "Quorvel needs packages that are not installed. Run as root (for example with sudo):" >&2
  add=""
  for a in ${new_archs[@]+"${new_archs[@]}"}; do add+="dpkg --add-architecture $a && "; done
  echo "  ${add}apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
for a in ${new_archs[@]+"${new_archs[@]}"}; do
  echo "setup: adding the architecture $a to dpkg"
  dpkg --add-architecture "$a"
done

log=${QV_SETUP_LOG:-/dev/stdout}
[[ $log != /dev/stdout ]] && mkdir -p "$(dirname "$log")" && : >"$log"
echo "setup: installing ${missing[*]}${QV_SETUP_LOG:+ (log: $QV_SETUP_LOG)}"
export DEBIAN_FRONTEND=noninteractive
if ! { apt-get update -q && apt-get install -y -q --no-install-recommends "${missing[@]}"; } >>"$log" 2>&1; then
  echo "setup: apt-get failed" >&2
  [[ $log != /dev/stdout ]] && tail -n 25 "$log" >&2
  exit 1
fi
