#!/usr/bin/env bash
# Builds a release tarnix and its benchmarks and prints their figures: the
# door's start-up, CPU share and wake-ups while it waits, latencies, memory,
# a full default page and 16/64/128 doors on two pinned cores (bench_door),
# output to a caller (bench_link), the console service (bench_console), the
# music (music.sh) and the web console (web_console.mjs). Figures for
# comparison only; nothing here passes or fails.
#   bench/run.sh [RUNS] [--no-full-page]    (the full page adds about 2 minutes)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench --target tarnix tarnixd bench_door bench_link bench_console hsc_render >/dev/null
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo
echo "== the door (median of ${1:-7} runs each)"
build-bench/bench_door "${1:-7}" "${@:2}"
echo
echo "== output to a caller"
build-bench/bench_link
echo
echo "== the console service"
build-bench/bench_console
echo
echo "== music"
bench/music.sh build-bench
echo
echo "== the web console (tarnixd and chromium)"
if command -v node >/dev/null && [ -x /usr/bin/chromium ]; then
  TARNIX_BUILD_DIR=build-bench node bench/web_console.mjs 5
else
  echo "skipped: no node or no /usr/bin/chromium"
fi
