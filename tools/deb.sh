#!/usr/bin/env bash
# Builds the Debian package the Debian way, dpkg-buildpackage -us -uc -b,
# after installing the build dependencies that debian/control names when they
# are missing (as root; anyone else is told the one line to run). The unit
# tests run during the build; DEB_BUILD_OPTIONS=nocheck leaves them out. The
# package lands in the folder above the source tree: ../quorvel_*.deb. Then
# lintian, when installed, checks the package.
#   tools/deb.sh [--arch ARCH]
#     --arch arm64, armhf: cross-builds the package for that architecture
#     (dpkg-buildpackage -a ARCH) with Debian's cross compiler, which is set
#     up first as tools/cross.sh does. Its tests are left out (nocheck): they
#     run under qemu-user in tools/cross.sh. For armel (the Raspberry Pi 1
#     and Zero) there is no package: tools/cross.sh --dist armel makes a
#     static archive.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
logs=build-logs

arch=$(dpkg --print-architecture)
cross=()
if [[ ${1:-} == --arch ]]; then
  [[ -n ${2:-} ]] || { echo "deb.sh: --arch needs an architecture (arm64, armhf)" >&2; exit 2; }
  if [[ $2 != "$arch" ]]; then
    case $2 in
      arm64 | armhf) ;;
      armel)
        # dpkg-shlibdeps needs libc6:armel, and Debian 12's cannot be
        # installed beside this machine's C library (armel gets no security
        # updates, so the versions differ).
        echo "deb.sh: no armel package; bash tools/cross.sh --dist armel makes the static ARMv6 archive" >&2
        exit 2 ;;
      *) echo "deb.sh: cannot cross-build for '$2' (arm64, armhf)" >&2; exit 2 ;;
    esac
    QV_SETUP_LOG="$logs/deb-setup.log" bash tools/bootstrap.sh "cross-$2"
    arch=$2
    cross=(-a "$arch")
    export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }nocheck"
  fi
fi

# nocheck also drops the test-only build dependencies (the nocheck profile).
if [[ " ${DEB_BUILD_OPTIONS:-} " == *" nocheck "* && " ${DEB_BUILD_PROFILES:-} " != *" nocheck "* ]]; then
  export DEB_BUILD_PROFILES="${DEB_BUILD_PROFILES:+$DEB_BUILD_PROFILES }nocheck"
fi
profiles=()
[[ -n ${DEB_BUILD_PROFILES:-} ]] && profiles=(--build-profiles "${DEB_BUILD_PROFILES// /,}")

if ! command -v dpkg-checkbuilddeps >/dev/null 2>&1 ||
   ! dpkg-checkbuilddeps "${cross[@]}" >/dev/null 2>&1; then
  line="apt-get update && apt-get build-dep -y --no-install-recommends ${cross[*]:+${cross[*]} }${profiles[*]:+${profiles[*]} }$src"
  if [[ "$(id -u)" -ne 0 ]]; then
    echo "Building the package needs packages that are not installed. Run as root (for example with sudo):" >&2
    echo "  $line" >&2
    exit 1
  fi
  mkdir -p "$logs"
  echo "setup: installing the build dependencies (log: $logs/deb-setup.log)"
  export DEBIAN_FRONTEND=noninteractive
  if ! { apt-get update -q && apt-get build-dep -y -q --no-install-recommends "${cross[@]}" "${profiles[@]}" "$src"; } \
       >"$logs/deb-setup.log" 2>&1; then
    echo "setup: apt-get failed:" >&2
    tail -n 25 "$logs/deb-setup.log" >&2
    exit 1
  fi
fi

mkdir -p "$logs"
echo "building the package (log: $logs/deb-build.log)"
if ! dpkg-buildpackage "${cross[@]}" -us -uc -b --post-clean >"$logs/deb-build.log" 2>&1; then
  echo "dpkg-buildpackage failed:" >&2
  tail -n 60 "$logs/deb-build.log" >&2
  exit 1
fi
version=$(dpkg-parsechangelog -S Version)
changes="../quorvel_${version}_${arch}.changes"
grep -E '^[0-9]+% tests passed' "$logs/deb-build.log" || echo "tests: not run (nocheck)"
echo "built: $(cd .. && pwd)/quorvel_${version}_${arch}.deb"
if command -v lintian >/dev/null 2>&1; then
  out=$(lintian "$changes" 2>&1 | grep -v '^running with root privileges' || true)
  echo "lintian: ${out:-no tags}"
fi
