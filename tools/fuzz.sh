#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a while on its seed corpus.
#   tools/fuzz.sh            every target for FUZZ_SECONDS (default 8) seconds
#   tools/fuzz.sh NAME ...   only the named targets (text_reader, echo_list, ...)
# New inputs go to build-fuzz/corpus-NAME, never into the repository; a crash
# leaves its input as build-fuzz/crash-*: copy it into fuzz/corpus/NAME/ so it
# is replayed on every run from then on.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/bootstrap.sh fuzz
seconds=${FUZZ_SECONDS:-8}
targets=("$@")
[[ ${#targets[@]} -eq 0 ]] && targets=(text_reader echo_list elist_scan key_decoder window_kit renderer)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DQV_FUZZ=ON -DQV_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build-fuzz fuzz_all

failed=0
for t in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus-$t"
  echo "== fuzz_$t for ${seconds}s"
  if ! (cd build-fuzz && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "./fuzz/fuzz_$t" -max_total_time="$seconds" -max_len=8192 -timeout=10 -print_final_stats=1 \
        "corpus-$t" "../fuzz/corpus/$t" 2>"fuzz-$t.log"); then
    echo "fuzz_$t FAILED (build-fuzz/fuzz-$t.log):"; tail -30 "build-fuzz/fuzz-$t.log"
    failed=1
  else
    grep -E "stat::number_of_executed_units|Done" "build-fuzz/fuzz-$t.log" | tr '\n' ' '; echo
  fi
done
exit $failed
