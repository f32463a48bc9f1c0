#!/usr/bin/env bash
# Runs the benchmark suite with one command: builds Quorvel and the benchmark
# programs in Release, makes the data files (once) in bench/data, runs every
# figure and writes the table to bench/RESULTS.md as well as printing it.
#
#   bash bench/run.sh [--cpus LIST] [--only 1,2,...] [--runs N] [--idle-seconds S]
#
# --cpus runs everything on those processors only (taskset -c LIST), as on a
# machine that has no more, and writes bench/RESULTS-<N>cpu.md instead.
# BUILD_DIR (default build-bench) and DATA_DIR (default bench/data) can be set.
set -euo pipefail
cd "$(dirname "$0")/.."

cpus=
args=()
while (($#)); do
  if [[ $1 == --cpus ]]; then
    cpus=${2:?--cpus needs a list such as 0,1}
    shift 2
  else
    args+=("$1")
    shift
  fi
done
results=bench/RESULTS.md
pin=()
if [[ -n $cpus ]]; then
  count=$(taskset -c "$cpus" nproc)
  results=bench/RESULTS-${count}cpu.md
  pin=(taskset -c "$cpus")
fi

bash tools/bootstrap.sh bench

build=${BUILD_DIR:-build-bench}
data=${DATA_DIR:-bench/data}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BENCH=ON -DQV_TESTS=OFF >/dev/null
ninja -C "$build" quorvel qv_bench qv_ncurses_ref qv_gen qv_empty qv_key_floor qv_floor_start >/dev/null
# The test file system for figure 9, where libfuse3 is.
slow_fs_arg=()
# (The list is taken whole first: grep -q ending the pipe early would fail
# it under pipefail.)
targets=$(ninja -C "$build" -t targets all 2>/dev/null || true)
if grep -q '^qvb_slow_fs:' <<<"$targets"; then
  ninja -C "$build" qvb_slow_fs >/dev/null
  slow_fs_arg=(--slow-fs "$build/bench/qvb_slow_fs")
fi

# Figure 10: quorvel.exe and the Windows floor program under wine, where
# wine and mingw-w64 are; a wine prefix of its own in the data directory,
# its server kept up for the run.
wine_args=()
wine_up=
if command -v wine >/dev/null && command -v wineserver >/dev/null && command -v x86_64-w64-mingw32-g++ >/dev/null; then
  winbuild=${WIN_BUILD_DIR:-build-bench-win}
  cmake -S . -B "$winbuild" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DQV_TESTS=OFF >/dev/null
  ninja -C "$winbuild" quorvel >/dev/null
  x86_64-w64-mingw32-g++ -O2 -std=c++20 -static -o "$winbuild/qv_win_read_floor.exe" bench/win_read_floor.cpp
  # The tests' launcher, which starts quorvel.exe in the share of figure 10.
  x86_64-w64-mingw32-g++ -O2 -std=c++20 -static -municode -o "$winbuild/qv_run_in.exe" tests/win32/run_in/run_in.cpp
  mkdir -p "$data"
  export WINEPREFIX=${WINEPREFIX:-$(realpath "$data")/wineprefix} WINEDEBUG=-all
  if [[ -d $WINEPREFIX ]] || wineboot -i >/dev/null 2>&1; then
    wineserver -p >/dev/null 2>&1 || true
    wine_up=1
    wine_args=(--wine "$(command -v wine)" --wine-prog "$winbuild/quorvel.exe" --wine-floor "$winbuild/qv_win_read_floor.exe"
      --wine-run-in "$winbuild/qv_run_in.exe")
  fi
fi

gen="$build/bench/qv_gen"
target=ZMODEM_TECH
mkdir -p "$data"
for lines in 1000 10000 65535; do
  if [[ ! -s "$data/na$lines/FIDONET.NA" ]]; then
    mkdir -p "$data/na$lines"
    "$gen" na "$data/na$lines/FIDONET.NA" "$lines" "$target" >/dev/null
  fi
done
for mb in 1 10 100 1000; do
  dir="$data/elist$mb"
  file=$(printf 'ELIST%03d.TXT' "$mb")
  [[ $mb == 1000 ]] && file=ELIST1GB.TXT
  if [[ ! -s "$dir/$file" ]]; then
    mkdir -p "$dir"
    "$gen" elist "$dir/$file" $((mb * 1000 * 1000)) "$target" >/dev/null
  fi
  ln -sf ../na65535/FIDONET.NA "$dir/FIDONET.NA"
  # The large files again in two page-cache states: written 4 KiB at a time
  # (small pages) and 1 MiB at a time (large folios, where the file system
  # has them). Made afresh each run, so that each file's pages are those its
  # writes left.
  if ((mb >= 100)); then
    for piece in 4K 1M; do
      mkdir -p "$dir-$piece"
      rm -f "$dir-$piece/$file"
      dd if="$dir/$file" of="$dir-$piece/$file" bs=$piece status=none
      ln -sf ../na65535/FIDONET.NA "$dir-$piece/FIDONET.NA"
    done
  fi
done

# Lines of 3 GiB: a line "x", 3 GiB of NUL bytes (a hole), then the entry.
long=$data/long3g
if [[ ! -s "$long/scan/ELIST001.TXT" ]]; then
  mkdir -p "$long/scan" "$long/load"
  printf 'LONGTAG The long line echo\r\n' >"$long/scan/FIDONET.NA"
  printf 'x\r\n' >"$long/scan/ELIST001.TXT"
  truncate -s +3G "$long/scan/ELIST001.TXT"
  printf '\r\n%-78sZone 1-4\r\nentry\r\nLast changed: today\r\n' 'LONGTAG The long line echo' >>"$long/scan/ELIST001.TXT"
  printf 'AAA first\r\n' >"$long/load/FIDONET.NA"
  truncate -s +3G "$long/load/FIDONET.NA"
  printf '\r\nBBB last\r\n' >>"$long/load/FIDONET.NA"
fi

# A locale with the PC's code page, for the bytes in raw CP437.
locales="$data/locale"
if [[ ! -d "$locales/C.IBM437" ]]; then
  mkdir -p "$locales"
  localedef -i C -f IBM437 "$locales/C.IBM437" >/dev/null 2>&1 || true
fi
locale_arg=()
[[ -d "$locales/C.IBM437" ]] && locale_arg=(--locales "$locales")

table=$(mktemp)
trap 'rm -f "$table"; [[ -n $wine_up ]] && wineserver -k >/dev/null 2>&1; true' EXIT
load_before=$(cut -d' ' -f1 /proc/loadavg 2>/dev/null || echo '?')
"${pin[@]}" "$build/bench/qv_bench" --prog "$build/quorvel" --ref "$build/bench/qv_ncurses_ref" \
  --empty "$build/bench/qv_empty" --floor "$build/bench/qv_floor_start" --key-floor "$build/bench/qv_key_floor" --examples examples --data "$data" --out "$table" "${locale_arg[@]}" "${slow_fs_arg[@]}" "${wine_args[@]}" \
  "${args[@]}" >/dev/null

load_after=$(cut -d' ' -f1 /proc/loadavg 2>/dev/null || echo '?')
cpu=$(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | cut -d: -f2- | sed 's/^ *//' || true)
{
  echo "# Benchmark results"
  echo
  if [[ -n $cpus ]]; then
    echo "Run on $(date -u '+%Y-%m-%d %H:%M UTC') with \`bash bench/run.sh --cpus $cpus\`: every program on $count of the"
    echo "machine's $(nproc --all) processors (taskset)${cpu:+, $cpu};"
  else
    echo "Run on $(date -u '+%Y-%m-%d %H:%M UTC') with \`bash bench/run.sh\`; $(nproc) cores${cpu:+ ($cpu)};"
  fi
  echo "$(uname -sr); $(c++ --version | head -1); $(dpkg-query -W -f='ncursesw ${Version}' "libncursesw6:$(dpkg --print-architecture)" 2>/dev/null || echo ncursesw)."
  echo "Load average (1 min) $load_before before the run and $load_after after it: the timed figures move with it, the bytes do not."
  echo
  cat "$table"
} >"$results"
cat "$results"
