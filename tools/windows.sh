#!/usr/bin/env bash
# The Windows x86-64 build: one statically linked quorvel.exe, cross-built
# with mingw-w64, and its tests under wine.
#   tools/windows.sh [build]   dist/quorvel-VERSION-windows-x86_64.zip: quorvel.exe
#                              with README.txt and quorvel.txt (the Windows
#                              README and manual, doc/windows/) and LICENSE.txt,
#                              in ASCII with Windows line ends
#   tools/windows.sh test [RESULT]
#                              builds the program and its unit tests for Windows
#                              and runs them under wine, then the end-to-end
#                              sessions of quorvel.exe under wine on a
#                              pseudo-terminal; RESULT gets the counts and the
#                              summary line for tools/test.sh
#   QV_JOBS  parallel jobs (default: the number of processors)
# Missing packages are installed as tools/bootstrap.sh does (group windows).
# Logs go to build-logs/windows-*.log.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-build}
result=${2:-}
jobs=${QV_JOBS:-$(nproc 2>/dev/null || echo 2)}
logs=build-logs
mkdir -p "$logs"
toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake -DQV_WERROR=ON)
version=$(sed -n 's/^project(quorvel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

# build DIR TARGET CMAKE_ARGS...: configure and build, the log's tail on failure.
build() {
  local dir=$1 target=$2; shift 2
  if ! cmake -S . -B "$dir" -G Ninja "$@" >"$logs/windows-$dir.log" 2>&1 ||
     ! ninja -C "$dir" -j "$jobs" "$target" >>"$logs/windows-$dir.log" 2>&1; then
    echo "windows: building $target in $dir failed ($logs/windows-$dir.log):" >&2
    grep -A 20 -m 3 -E '^FAILED:|CMake Error' "$logs/windows-$dir.log" >&2 || tail -n 30 "$logs/windows-$dir.log" >&2
    return 1
  fi
}

package() {
  QV_SETUP_LOG="$logs/windows-setup.log" bash tools/bootstrap.sh windows
  build build-win-release quorvel "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF
  local name="quorvel-$version-windows-x86_64"
  local out="dist/$name"
  rm -rf "$out" "$out.zip"
  mkdir -p "$out"
  x86_64-w64-mingw32-strip -o "$out/quorvel.exe" build-win-release/quorvel.exe
  # Text that every Notepad shows as it is: ASCII, CR LF line ends.
  local text
  for text in doc/windows/README.txt:README.txt doc/windows/quorvel.txt:quorvel.txt LICENSE:LICENSE.txt; do
    if LC_ALL=C grep -n '[^[:print:][:space:]]' "${text%%:*}" >&2; then
      echo "windows: ${text%%:*} is not plain ASCII (the lines above)" >&2
      return 1
    fi
    sed 's/\r*$/\r/' "${text%%:*}" >"$out/${text#*:}"
  done
  (cd dist && zip -q -r "$name.zip" "$name")
  echo "windows: dist/$name.zip ($(x86_64-w64-mingw32-objdump -p "$out/quorvel.exe" |
    sed -n 's/^\tDLL Name: //p' | tr '\n' ' ')are the only DLLs it needs)"
}

# count LOG: "passed failed skipped" from ctest's output.
count() {
  local total failed skipped
  total=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$1")
  failed=$(sed -n 's/.* \([0-9]*\) tests failed out of [0-9]*$/\1/p' "$1")
  skipped=$(grep -c '^[[:space:]]*[0-9]* - .* (Skipped)$' "$1" || true)
  echo "$((${total:-0} - ${failed:-0} - skipped)) ${failed:-0} $skipped"
}

skip_lines() {
  awk '/^[0-9]+\/[0-9]+ Test: / { name = $3 } /: Skipped$/ { getline; print "windows: " name ": " $0 }' \
    "$1/Testing/Temporary/LastTest.log"
}

# note LINE: the summary line for tools/test.sh when the step ends early.
note() {
  [[ -n $result ]] && printf 'summary\t%-10s %s\n' "windows:" "$1" >"$result"
  return 0
}

run_tests() {
  local start=$SECONDS
  [[ -n $result ]] && rm -f "$result"
  QV_SETUP_LOG="$logs/windows-setup.log" bash tools/bootstrap.sh windows test
  echo "== windows build (build-win, mingw-w64)"
  build build-win all "${toolchain[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_TESTS=ON ||
    { note "FAILED (the mingw-w64 build, $logs/windows-build-win.log)"; return 1; }

  # One wine prefix for the run, set up once; its server stays up meanwhile.
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/qv-wine.XXXXXX")
  export WINEPREFIX WINEDEBUG=-all
  trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
  wineserver -p >"$logs/windows-wine.log" 2>&1 || true
  if ! wineboot -i >>"$logs/windows-wine.log" 2>&1 || ! wine build-win/tests/qv_unit_tests.exe --gtest_list_tests >>"$logs/windows-wine.log" 2>&1; then
    echo "SKIP: wine cannot run a console program here: $(tail -n 1 "$logs/windows-wine.log")"
    note "SKIPPED (wine cannot run a console program here: $(tail -n 1 "$logs/windows-wine.log"))"
    return 0
  fi
  echo "unit tests under wine (full output: $logs/windows-unit-test.log)"
  local rc=0
  ctest --test-dir build-win -j "$jobs" --timeout 120 --output-on-failure \
    >"$logs/windows-unit-test.log" 2>&1 || rc=1
  grep -E '\*\*\*Failed|\*\*\*Timeout|Exception' "$logs/windows-unit-test.log" || true

  echo "== end-to-end sessions under wine (build-wine)"
  build build-wine qv_wine_e2e_tests -DQV_WERROR=ON -DQV_TESTS=ON -DQV_E2E=ON \
    -DQV_WINE_PROGRAM="$PWD/build-win/quorvel.exe" -DQV_WINE_CRASH_PROGRAM="$PWD/build-win/tests/qv_console_crash.exe" \
    -DQV_WINE_RUN_IN_PROGRAM="$PWD/build-win/tests/qv_run_in.exe" ||
    { note "FAILED (the end-to-end tests' build, $logs/windows-build-wine.log)"; return 1; }
  ctest --test-dir build-wine -L wine -j "$jobs" --timeout 300 --output-on-failure \
    >"$logs/windows-e2e-test.log" 2>&1 || rc=1
  grep -E '\*\*\*Failed|\*\*\*Timeout' "$logs/windows-e2e-test.log" && sed -n '/Failure/,/FAILED/p' \
    "$logs/windows-e2e-test.log" | head -n 60

  local up uf us ep ef es
  read -r up uf us < <(count "$logs/windows-unit-test.log")
  read -r ep ef es < <(count "$logs/windows-e2e-test.log")
  local line
  line=$(printf '%-10s %d tests: %d passed, %d failed, %d skipped (unit %d, end-to-end %d; %ds)' "windows:" \
    $((up + uf + us + ep + ef + es)) $((up + ep)) $((uf + ef)) $((us + es)) $((up + uf + us)) $((ep + ef + es)) \
    $((SECONDS - start)))
  echo "$line"
  if [[ -n $result ]]; then
    {
      printf 'passed\t%d\nfailed\t%d\nskipped\t%d\nsummary\t%s\n' $((up + ep)) $((uf + ef)) $((us + es)) "$line"
      { skip_lines build-win; skip_lines build-wine; } | sed 's/^/skip\t/'
    } >"$result"
  fi
  return $rc
}

case $mode in
  build) package ;;
  test) run_tests ;;
  *) echo "windows.sh: unknown mode '$mode' (build, test)" >&2; exit 2 ;;
esac
