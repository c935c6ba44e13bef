#!/usr/bin/env bash
# Installs the Debian packages a build needs, skipping those already there.
# Usage: scripts/deps.sh run|test
set -euo pipefail

run_pkgs=(cmake ninja-build g++ pkg-config libncurses-dev libsdl2-dev libadplug-dev bsdutils libboost-dev)
test_pkgs=(libvterm-dev libgtest-dev libgmock-dev faketime adplay clang libclang-rt-14-dev)

pkgs=("${run_pkgs[@]}")
[ "${1:-run}" = test ] && pkgs+=("${test_pkgs[@]}")

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=
[ "$(id -u)" -ne 0 ] && SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
