#!/usr/bin/env bash
# Fails when a file under src/ includes a header from a layer above its own,
# or when a file outside src/os/ includes a system's own header (POSIX or
# Win32): every system call lives in src/os/.
# The layers, lowest first; a file may include its own layer and those below:
#   base   dependency-free helpers (ASCII, bounded strings, the program stop)
#   ui     the console model, the window kit and the PC services over them
#   term   what is known about terminals and how to draw on them (no system call)
#   files  the DOS file rules and the text reader, and the file services'
#          interfaces
#   os     the system's side: os/posix and os/win32, each on its own
#   util   the program's own services: text helpers, cursor, host
#   app    the screens and their flow
# src/main.cpp stands above them all.
#   tools/check-layers.sh [SRC_DIR]     (default: src next to this script)
set -euo pipefail
src=${1:-"$(dirname "$0")/../src"}
layers=(base ui term files os util app)
# Headers that only a POSIX system or Windows has.
system_headers='^(unistd|fcntl|iconv|termios|poll|dirent|pthread|dlfcn|langinfo|pwd|grp|syslog|netdb|spawn|sched|semaphore|sys/.*|arpa/.*|netinet/.*|windows|winbase|wincon|winternl|io|conio|process|direct|dbghelp|winsock2|ws2tcpip)\.h$'

rank() {
  local i
  for i in "${!layers[@]}"; do
    [[ ${layers[$i]} == "$1" ]] && { echo "$i"; return; }
  done
  echo -1
}

bad=0
while IFS= read -r -d '' file; do
  rel=${file#"$src"/}
  top=${rel%%/*}
  if [[ $rel == */* ]]; then own=$(rank "$top"); else own=${#layers[@]}; fi
  if [[ $own -lt 0 ]]; then
    echo "$rel: folder $top is not a known layer" >&2
    bad=1
    continue
  fi
  # os/posix and os/win32 never include each other.
  sub=
  [[ $top == os ]] && { sub=${rel#os/}; sub=${sub%%/*}; }
  while IFS= read -r inc; do
    dep=$(rank "${inc%%/*}")
    if [[ $dep -lt 0 || $dep -gt $own ]]; then
      echo "$rel includes \"$inc\", which is above its layer" >&2
      bad=1
    elif [[ ${inc%%/*} == os && -n $sub && $inc != os/$sub/* ]]; then
      echo "$rel includes \"$inc\", another system's side" >&2
      bad=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
  if [[ $top != os && $rel == */* ]]; then
    while IFS= read -r inc; do
      if [[ $inc =~ $system_headers ]]; then
        echo "$rel includes <$inc>, a system's header outside src/os" >&2
        bad=1
      fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*<\([^>]*\)>.*/\1/p' "$file")
  fi
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.inc' \) -print0)
[[ $bad -eq 0 ]] && echo "layers: no upward include and no system header outside src/os under $src"
exit $bad
