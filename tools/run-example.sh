#!/usr/bin/env bash
# Builds Quorvel and starts it on the sample echo list and EList in examples/.
# It installs only what building the program needs (compiler, CMake, Ninja).
set -euo pipefail
cd "$(dirname "$0")/.."
QV_SETUP_LOG=build-logs/setup.log bash tools/bootstrap.sh build
mkdir -p build-logs
if ! { cmake -S . -B build -G Ninja && ninja -C build quorvel; } >build-logs/example-build.log 2>&1; then
  echo "build failed (build-logs/example-build.log):" >&2
  tail -n 40 build-logs/example-build.log >&2
  exit 1
fi
cd examples
exec ../build/quorvel
