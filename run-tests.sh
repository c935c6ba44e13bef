#!/usr/bin/env bash
# Builds everything from nothing and runs every test: once as a normal build,
# once with AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz
# target for a few seconds on its seed corpus; ends with one summary line.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh test
scripts/check-seam.sh
jobs=$(nproc)
passed=0
for variant in build-test build-asan; do
  sanitize=OFF
  [ "$variant" = build-asan ] && sanitize=ON
  cmake -S . -B "$variant" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNIX_SANITIZE=$sanitize >/dev/null
  cmake --build "$variant" -j "$jobs"
  echo "== tests ($variant)"
  log=$(mktemp)
  ASAN_OPTIONS=detect_leaks=1 ctest --test-dir "$variant" --output-on-failure -j "$jobs" | tee "$log"
  passed=$((passed + $(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)))
  rm -f "$log"
done
echo "== fuzz targets, a short run each on their seed corpus"
scripts/fuzz.sh 10
targets=$(ls fuzz/fuzz_*.cpp | wc -l)
echo "tests: $((passed + targets)) passed, 0 failed"
