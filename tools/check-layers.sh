#!/usr/bin/env bash
# Fails when a file under src/ includes a header from a layer above its own.
# The layers, lowest first; a file may include its own layer and those below:
#   base      dependency-free helpers (ASCII, bounded strings, the program stop)
#   ui        the console model and the window kit
#   platform  the terminal, keys, glyphs and DOS-style files beneath the console
#   util      the program's own services: text helpers, cursor, host
#   app       the screens and their flow
# src/main.cpp stands above them all.
#   tools/check-layers.sh [SRC_DIR]     (default: src next to this script)
set -euo pipefail
src=${1:-"$(dirname "$0")/../src"}
layers=(base ui platform util app)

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
  if [[ $rel == */* ]]; then own=$(rank "${rel%%/*}"); else own=${#layers[@]}; fi
  if [[ $own -lt 0 ]]; then
    echo "$rel: folder ${rel%%/*} is not a known layer" >&2
    bad=1
    continue
  fi
  while IFS= read -r inc; do
    dep=$(rank "${inc%%/*}")
    if [[ $dep -lt 0 || $dep -gt $own ]]; then
      echo "$rel includes \"$inc\", which is above its layer" >&2
      bad=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
[[ $bad -eq 0 ]] && echo "layers: no upward include under $src"
exit $bad
