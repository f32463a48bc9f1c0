#!/usr/bin/env bash
# Cross-builds Quorvel for Linux arm64, armhf (32-bit ARM, ARMv7) and armel
# (32-bit ARM for the ARMv6 of the Raspberry Pi 1 and Zero, linked
# statically) with Debian's cross compilers, and runs its unit and end-to-end
# tests under qemu-user (armel's on the Pi 1's processor, -cpu arm1176).
# The toolchain files are cmake/toolchain-aarch64.cmake,
# cmake/toolchain-armhf.cmake and cmake/toolchain-armel.cmake; qemu is started
# explicitly (ctest runs every test binary through it, and the end-to-end
# tests start the program through it), so no binfmt registration is needed.
# Set-up as tools/bootstrap.sh does it: the target architecture is added to
# dpkg, and the cross compiler, the target's libraries and qemu-user are
# installed when missing; for armel, libvterm's and libtinfo's static
# libraries are unpacked into build-armel-sysroot/ (see
# cmake/toolchain-armel.cmake).
#   tools/cross.sh [TARGET...]   build and test each (arm64, armhf, armel;
#                                default all three)
#   tools/cross.sh --setup [TARGET...]
#                                only the set-up; prints the targets ready to
#                                build (tools/test.sh builds and tests them)
#   tools/cross.sh --dist armel  dist/quorvel-VERSION-linux-armv6-static.tar.gz:
#                                the static ARMv6 program (stripped), its manual
#                                page, README.md and LICENSE, for every 32-bit
#                                ARM Linux from the Raspberry Pi 1 on
#   QV_JOBS   parallel jobs (default: the number of processors)
set -euo pipefail
cd "$(dirname "$0")/.."

setup_only=0
dist=0
if [[ ${1:-} == --setup ]]; then setup_only=1; shift; fi
if [[ ${1:-} == --dist ]]; then
  [[ ${2:-} == armel && $# == 2 ]] || { echo "cross.sh: --dist makes the armel archive only (--dist armel)" >&2; exit 2; }
  dist=1
  shift
fi
targets=("$@")
[[ ${#targets[@]} -eq 0 ]] && targets=(arm64 armhf armel)
groups=()
for t in "${targets[@]}"; do
  case $t in
    arm64 | armhf | armel) groups+=("cross-$t") ;;
    *) echo "cross.sh: unknown target '$t' (arm64, armhf, armel)" >&2; exit 2 ;;
  esac
done

logs=build-logs
mkdir -p "$logs"
QV_SETUP_LOG="$logs/cross-setup.log" bash tools/bootstrap.sh "${groups[@]}" >&2

# armel: libvterm-dev:armel and libncurses-dev:armel cannot be installed
# (their libraries need a libc6:armel of the build machine's version), so
# their files are unpacked into a folder of their own; the static libraries
# (libvterm for the tests, libtinfo for the program) are all that is linked.
armel_sysroot() {
  local root=build-armel-sysroot lib=build-armel-sysroot/usr/lib/arm-linux-gnueabi
  [[ -f $lib/libvterm.a && -f $lib/libtinfo.a ]] && return 0
  local tmp
  tmp=$(mktemp -d)
  if ! (cd "$tmp" && apt-get download libvterm-dev:armel libncurses-dev:armel) >>"$logs/cross-setup.log" 2>&1; then
    echo "cross.sh: apt-get download libvterm-dev:armel libncurses-dev:armel failed ($logs/cross-setup.log)" >&2
    rm -rf "$tmp"
    return 1
  fi
  rm -rf "$root"
  local deb
  for deb in "$tmp"/*_armel.deb; do dpkg-deb -x "$deb" "$root"; done
  rm -rf "$tmp"
}
for t in "${targets[@]}"; do
  [[ $t == armel ]] && { armel_sysroot || exit 1; }
done

# The toolchain file of each target.
toolchain() {
  case $1 in
    arm64) echo cmake/toolchain-aarch64.cmake ;;
    armhf) echo cmake/toolchain-armhf.cmake ;;
    armel) echo cmake/toolchain-armel.cmake ;;
  esac
}

if [[ $setup_only == 1 ]]; then
  for t in "${targets[@]}"; do echo "$t $(toolchain "$t")"; done
  exit 0
fi

jobs=${QV_JOBS:-$(nproc 2>/dev/null || echo 2)}
if [[ $dist == 1 ]]; then
  version=$(sed -n 's/^project(quorvel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  name="quorvel-$version-linux-armv6-static"
  dir=build-armel-release
  { cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_WERROR=ON -DQV_TESTS=OFF \
      -DCMAKE_TOOLCHAIN_FILE="$(toolchain armel)" && ninja -C "$dir" -j "$jobs" quorvel; } \
    >"$logs/armel-dist.log" 2>&1 || { echo "cross.sh: build failed ($logs/armel-dist.log)" >&2; tail -n 30 "$logs/armel-dist.log" >&2; exit 1; }
  rm -rf "dist/$name" "dist/$name.tar.gz"
  mkdir -p "dist/$name"
  arm-linux-gnueabi-strip -o "dist/$name/quorvel" "$dir/quorvel"
  cp doc/quorvel.1 README.md LICENSE "dist/$name/"
  tar -C dist --owner=0 --group=0 -czf "dist/$name.tar.gz" "$name"
  linked="statically linked"
  [[ $(readelf -l "dist/$name/quorvel") == *INTERP* ]] && linked="NOT static: it needs a loader"
  echo "armel: dist/$name.tar.gz ($(readelf -A "dist/$name/quorvel" |
    sed -n 's/^ *Tag_CPU_arch: /ARM/p; s/^ *Tag_FP_arch: //p' | tr '\n' ' ')code, $linked)"
  exit 0
fi
status=0
for t in "${targets[@]}"; do
  dir=build-$t
  echo "== $t: build ($dir), tests under qemu-user"
  cmake -S . -B "$dir" -G Ninja -DQV_WERROR=ON -DQV_TESTS=ON -DQV_E2E=ON \
    -DCMAKE_TOOLCHAIN_FILE="$(toolchain "$t")" >"$logs/$t-configure.log" 2>&1 ||
    { echo "configure failed ($logs/$t-configure.log)"; status=1; continue; }
  ninja -C "$dir" -j "$jobs" >"$logs/$t-build.log" 2>&1 ||
    { echo "build failed ($logs/$t-build.log)"; status=1; continue; }
  ctest --test-dir "$dir" -j "$jobs" --timeout 300 --output-on-failure >"$logs/$t-test.log" 2>&1 || status=1
  grep -E '^[0-9]+% tests passed' "$logs/$t-test.log" || true
  sed -n '/^The following tests \(did not run\|FAILED\):/,/^$/p' "$logs/$t-test.log"
done
exit $status
