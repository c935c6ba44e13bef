#!/usr/bin/env bash
# Builds everything from nothing and runs every test: once as a normal build,
# once with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh test
jobs=$(nproc)
for variant in build-test build-asan; do
  sanitize=OFF
  [ "$variant" = build-asan ] && sanitize=ON
  cmake -S . -B "$variant" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNIX_SANITIZE=$sanitize >/dev/null
  cmake --build "$variant" -j "$jobs"
  echo "== tests ($variant)"
  ASAN_OPTIONS=detect_leaks=1 ctest --test-dir "$variant" --output-on-failure -j "$jobs"
done
echo "== fuzz targets, a short run each on their seed corpus"
scripts/fuzz.sh 10
