#!/usr/bin/env bash
# Builds Quorvel and runs every test twice, warnings as errors: a normal build,
# then one with AddressSanitizer and UndefinedBehaviorSanitizer; then again
# cross-built for Linux arm64, armhf and armel (ARMv6, static) under
# qemu-user; then the Windows build under wine (tools/windows.sh); then each
# fuzz target runs for a few seconds. Set-up, build and test output go to logs
# in build-logs/; the screen gets a line per step, failures in full, and at
# the end what passed, what was skipped and why.
#   QV_JOBS       parallel jobs (default: the number of processors)
#   FUZZ_SECONDS  seconds per fuzz target (default 5; 0 leaves the fuzzing out)
#   QV_CROSS      0 leaves out the arm64, armhf and armel builds (tools/cross.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
logs=build-logs
jobs=${QV_JOBS:-$(nproc 2>/dev/null || echo 2)}
fuzz_seconds=${FUZZ_SECONDS:-5}

setup=(test)
[[ $fuzz_seconds != 0 ]] && setup+=(fuzz)
QV_SETUP_LOG="$logs/setup.log" bash tools/bootstrap.sh "${setup[@]}"
mkdir -p "$logs"

total_passed=0
total_failed=0
total_skipped=0
summary=()
skips=()

# Prints the reason each skipped test gave: the line after GoogleTest's
# "Skipped", or a line "SKIP: ..." of a script, from ctest's full log.
#   skip_reasons DIR NAMES   (NAMES: one test name a line)
skip_reasons() {
  QV_SKIPPED=$2 awk '
    BEGIN { n = split(ENVIRON["QV_SKIPPED"], list, "\n"); for (i = 1; i <= n; i++) want[list[i]] = 1 }
    /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); grab = 0; next }
    !(name in want) || (name in said) { next }
    grab { print name ": " $0; said[name] = 1; grab = 0; next }
    /: Skipped$/ { grab = 1; next }
    /^SKIP: / { sub(/^SKIP: /, ""); print name ": " $0; said[name] = 1 }
    END { for (w in want) if (!(w in said)) print w ": (no reason given)" }
  ' "$1/Testing/Temporary/LastTest.log"
}

# run_suite LABEL DIR CMAKE_ARGS...: configure, build and test one build.
run_suite() {
  local label=$1 dir=$2; shift 2
  local log="$logs/$label"
  echo "== $label build ($dir)"
  if ! cmake -S . -B "$dir" -G Ninja -DQV_WERROR=ON -DQV_TESTS=ON -DQV_E2E=ON "$@" >"$log-configure.log" 2>&1; then
    echo "configure failed ($log-configure.log):"; tail -n 30 "$log-configure.log"
    return 1
  fi
  if ! ninja -C "$dir" -j "$jobs" >"$log-build.log" 2>&1; then
    echo "build failed ($log-build.log):"
    if grep -q '^FAILED:' "$log-build.log"; then sed -n '/^FAILED:/,$p' "$log-build.log" | head -n 80
    else tail -n 40 "$log-build.log"; fi
    return 1
  fi
  echo "built; testing (full output: $log-test.log)"

  # Passing tests show as a progress line every quarter; everything else
  # (failures with their output) is shown, dots squeezed. ctest's own count
  # ("100% tests passed") takes a skipped test for a passed one: the line
  # below it, with the skips apart, stands in for it.
  local total rc=0
  total=$(ctest --test-dir "$dir" -N | sed -n 's/^Total Tests: //p')
  ctest --test-dir "$dir" -j "$jobs" --timeout 120 --output-on-failure 2>&1 | tee "$log-test.log" |
    awk -v total="$total" '
      /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
        done++
        if (total > 0 && int(done * 4 / total) > shown) { shown = int(done * 4 / total); printf "  %d/%d tests run\n", done, total }
        if ($0 ~ / Passed +[0-9.]+ sec$/) next
      }
      /^ *Start +[0-9]+: / { next }
      /^(Test project|Internal ctest changing|Total Test time|Errors while running CTest|The following tests did not run:)/ { next }
      /^[0-9]+% tests passed, / { next }
      /^[[:space:]]*[0-9]+ - .* \((Skipped|Disabled)\)$/ { next }
      /^$/ { next }
      { gsub(/ \.\.\.+ */, " ... "); print }
    ' || rc=$?
  grep -q '^100% tests passed' "$log-test.log" || rc=1

  local failed skipped_names skipped=0
  failed=$(sed -n 's/.* \([0-9]\+\) tests failed out of [0-9]\+$/\1/p' "$log-test.log")
  failed=${failed:-$total}
  skipped_names=$(sed -n 's/^[[:space:]]*[0-9]\+ - \(.*\) (\(Skipped\|Disabled\))$/\1/p' "$log-test.log")
  [[ -n $skipped_names ]] && skipped=$(wc -l <<<"$skipped_names")
  local passed=$((total - failed - skipped))
  echo "$passed passed, $failed failed, $skipped skipped (of $total)"
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  total_skipped=$((total_skipped + skipped))
  summary+=("$(printf '%-10s %d tests: %d passed, %d failed, %d skipped' "$label:" "$total" "$passed" "$failed" "$skipped")")
  if [[ -n $skipped_names ]]; then
    local line
    while IFS= read -r line; do skips+=("$label: $line"); done < <(skip_reasons "$dir" "$skipped_names")
  fi
  return $rc
}

status=0
run_suite normal build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_REAL_TERMINALS=ON || status=1
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite sanitizer build-asan -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON || status=1

# Linux arm64, armhf and armel: cross-built, their tests run under qemu-user
# (tools/cross.sh sets them up; QV_CROSS=0 leaves them out).
if [[ ${QV_CROSS:-1} == 0 ]]; then
  summary+=("cross:     not run (QV_CROSS=0)")
elif cross=$(bash tools/cross.sh --setup); then
  while read -r target toolchain; do
    run_suite "$target" "build-$target" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE="$toolchain" </dev/null ||
      status=1
  done <<<"$cross"
else
  summary+=("cross:     set-up FAILED (see above)")
  status=1
fi

# The Windows build under wine (tools/windows.sh): its counts and summary line.
QV_JOBS=$jobs bash tools/windows.sh test "$logs/windows.result" || status=1
while IFS=$'\t' read -r key value; do
  case $key in
    passed) total_passed=$((total_passed + value)) ;;
    failed) total_failed=$((total_failed + value)) ;;
    skipped) total_skipped=$((total_skipped + value)) ;;
    summary) summary+=("$value") ;;
    skip) skips+=("$value") ;;
  esac
done < <(cat "$logs/windows.result" 2>/dev/null)

if [[ $fuzz_seconds != 0 ]]; then
  echo "== fuzz targets, ${fuzz_seconds}s each (tools/fuzz.sh runs them longer)"
  if FUZZ_SECONDS=$fuzz_seconds bash tools/fuzz.sh; then
    summary+=("fuzz:      every target ${fuzz_seconds}s, no crash")
  else
    summary+=("fuzz:      FAILED (see above)")
    status=1
  fi
else
  summary+=("fuzz:      not run (FUZZ_SECONDS=0)")
fi

echo "== summary"
printf '%s\n' "${summary[@]}"
if [[ ${#skips[@]} -gt 0 ]]; then
  echo "skipped, and why:"
  printf '  %s\n' "${skips[@]}"
else
  echo "skipped: none"
fi
echo "total: $total_passed passed, $total_failed failed, $total_skipped skipped"
exit $status
