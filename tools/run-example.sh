#!/usr/bin/env bash
# Builds Quorvel and starts it on the sample echo list and EList in examples/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/bootstrap.sh
cmake -S . -B build -G Ninja >/dev/null
ninja -C build quorvel >/dev/null
cd examples
exec ../build/quorvel
