#!/usr/bin/env bash
# Installs what building and testing Quorvel needs on Debian, when it is
# missing. As root it runs apt-get; otherwise it prints the line to run.
#   tools/bootstrap.sh          what the program and its tests need
#   tools/bootstrap.sh bench    also what the benchmarks need
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libvterm-dev)
if [[ "${1:-}" == "bench" ]]; then packages+=(libncurses-dev); fi
if [[ "${1:-}" == "fuzz" ]]; then packages+=(clang libclang-rt-dev); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if ! command -v apt-get >/dev/null 2>&1; then
  echo "Quorvel needs: ${missing[*]} (install them with your system's package manager)" >&2
  exit 1
fi
line="apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
if [[ "$(id -u)" -ne 0 ]]; then
  echo "Quorvel needs packages that are not installed. Run as root:" >&2
  echo "  $line" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
