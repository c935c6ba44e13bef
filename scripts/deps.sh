#!/usr/bin/env bash
# Installs the Debian packages a build needs, skipping those already there.
# Usage: scripts/deps.sh run|test
set -euo pipefail

# dpkg-dev: dpkg-shlibdeps, which works out the Debian package's dependencies.
run_pkgs=(cmake ninja-build g++ pkg-config libncurses-dev libsdl2-dev libadplug-dev dpkg-dev
  bsdutils libboost-dev libssl-dev libopus-dev libsqlite3-dev console-data)
test_pkgs=(libvterm-dev libgtest-dev libgmock-dev faketime adplay clang libclang-rt-14-dev chromium curl)
# The browser tests' driver comes from npm; Debian's nodejs and npm only when
# no npm is there (a NodeSource Node brings its own).
command -v npm >/dev/null 2>&1 || test_pkgs+=(nodejs npm)

pkgs=("${run_pkgs[@]}")
[ "${1:-run}" = test ] && pkgs+=("${test_pkgs[@]}")

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# puppeteer-core for the browser tests, exactly as the lock file pins it (it
# downloads no browser: the tests use the system's chromium).
if [ "${1:-run}" = test ]; then
  web="$(dirname "$0")/../tests/web"
  if [ ! -f "$web/node_modules/.package-lock.json" ] ||
     [ "$web/package-lock.json" -nt "$web/node_modules/.package-lock.json" ]; then
    (cd "$web" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
