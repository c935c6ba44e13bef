#!/usr/bin/env bash
# Builds tarnix and pages the sysop in this terminal with the bundled module,
# no caller on line. Press Enter to answer (exit code 55), Ctrl-C to break.
# Extra arguments go to tarnix before the positional ones (e.g. --fm=dosbox).
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNIX_TESTS=OFF >/dev/null
cmake --build build --target tarnix
set +e
build/tarnix "$@" 1 0 1 assets/tarnix.hsc
code=$?
echo "tarnix ended with exit code $code"
