#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a while on its seed corpus.
#   tools/fuzz.sh            every target for FUZZ_SECONDS (default 8) seconds
#   tools/fuzz.sh NAME ...   only the named targets (text_reader, echo_list, ...)
# The targets are the files fuzz/NAME_fuzz.cpp. New inputs go to
# build-fuzz/corpus-NAME, never into the repository; a crash leaves its input
# as build-fuzz/crash-*: copy it into fuzz/corpus/NAME/ so it is replayed on
# every run from then on (the test suite replays those seeds too).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/bootstrap.sh fuzz
seconds=${FUZZ_SECONDS:-8}
jobs=${QV_JOBS:-$(nproc 2>/dev/null || echo 2)}
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for f in fuzz/*_fuzz.cpp; do
    f=${f#fuzz/}
    targets+=("${f%_fuzz.cpp}")
  done
fi

mkdir -p build-fuzz
if ! { CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DQV_FUZZ=ON -DQV_TESTS=OFF \
         -DCMAKE_BUILD_TYPE=RelWithDebInfo && ninja -C build-fuzz -j "$jobs" fuzz_all; } >build-fuzz/build.log 2>&1; then
  echo "fuzz targets: build failed (build-fuzz/build.log):"
  sed -n '/^FAILED:/,$p' build-fuzz/build.log | head -n 60
  exit 1
fi

failed=0
for t in "${targets[@]}"; do
  if [[ ! -x build-fuzz/fuzz/fuzz_$t ]]; then
    echo "fuzz_$t: no such target (the targets are fuzz/*_fuzz.cpp)"
    failed=1
    continue
  fi
  mkdir -p "build-fuzz/corpus-$t"
  if ! (cd build-fuzz && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "./fuzz/fuzz_$t" -max_total_time="$seconds" -max_len=8192 -timeout=10 -print_final_stats=1 \
        "corpus-$t" "../fuzz/corpus/$t" 2>"fuzz-$t.log"); then
    echo "fuzz_$t: FAILED (build-fuzz/fuzz-$t.log):"; tail -n 30 "build-fuzz/fuzz-$t.log"
    failed=1
  else
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "build-fuzz/fuzz-$t.log")
    echo "fuzz_$t: ${runs:-?} runs in ${seconds}s, no crash"
  fi
done
exit $failed
