#!/usr/bin/env bash
# Builds Quorvel and runs every test twice: a normal build, then one with
# AddressSanitizer and UndefinedBehaviorSanitizer; in between, each fuzz
# target runs for a few seconds. Warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/bootstrap.sh
jobs=$(nproc 2>/dev/null || echo 2)

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DQV_WERROR=ON -DQV_TESTS=ON "$@" >/dev/null
  ninja -C "$dir"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 120
}

echo "== normal build"
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== fuzz targets, a short run each (tools/fuzz.sh runs them longer)"
FUZZ_SECONDS=${FUZZ_SECONDS:-8} bash tools/fuzz.sh
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON
