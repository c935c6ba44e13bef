#!/usr/bin/env bash
# Builds everything from nothing and runs every test: once as a normal build,
# once with AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz
# target for a few seconds on its seed corpus; ends with one summary line
# that counts skipped tests apart from passed ones and says why they skipped.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh test
scripts/check-seam.sh
jobs=$(nproc)
passed=0
skipped=0
skips=$(mktemp)
trap 'rm -f "$skips"' EXIT

# "NAME: REASON" for each test of a ctest run that googletest skipped, from
# the run's full log: the reason is the line after "FILE:LINE: Skipped".
skip_reasons() {
  awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $3 }
    after { reason = ($0 ~ /^\[  SKIPPED \]/ || $0 == "") ? "no reason given" : $0
            print name ": " reason; after = 0; next }
    /^[^ ].*:[0-9]+: Skipped$/ { after = 1 }
  ' "$1"
}
for variant in build-test build-asan; do
  sanitize=OFF
  [ "$variant" = build-asan ] && sanitize=ON
  cmake -S . -B "$variant" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNIX_SANITIZE=$sanitize >/dev/null
  cmake --build "$variant" -j "$jobs"
  echo "== tests ($variant)"
  log=$(mktemp)
  ASAN_OPTIONS=detect_leaks=1 ctest --test-dir "$variant" --output-on-failure -j "$jobs" | tee "$log"
  total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
  here=$(grep -cE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*\*\*\*Skipped' "$log" || true)
  passed=$((passed + total - here))
  skipped=$((skipped + here))
  if [ "$here" -gt 0 ]; then
    skip_reasons "$variant/Testing/Temporary/LastTest.log" | sort >"$log.skips"
    sed "s/^/skipped ($variant): /" "$log.skips"
    cat "$log.skips" >>"$skips"
    rm -f "$log.skips"
  fi
  rm -f "$log"
done
echo "== fuzz targets, a short run each on their seed corpus"
scripts/fuzz.sh 10
targets=$(ls fuzz/fuzz_*.cpp | wc -l)
why=""
if [ "$skipped" -gt 0 ]; then
  # Each reason once, with how many tests (over both builds) it skipped.
  why=" ($(sed 's/^[^:]*: //' "$skips" | sort | uniq -c |
    awk '{ n = $1; sub(/^ *[0-9]+ /, ""); printf "%s%s: %d", sep, $0, n; sep = "; " }'))"
fi
echo "tests: $((passed + targets)) passed, $skipped skipped$why, 0 failed"
