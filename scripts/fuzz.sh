#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS on its
# seed corpus (new finds go to a scratch folder, the seeds stay as they are).
# Without TARGETs it builds the whole clang configuration and runs them all.
# Usage: scripts/fuzz.sh SECONDS [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARNIX_FUZZ=ON -DTARNIX_TESTS=OFF >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  # Every target: the whole configuration is built (the programs too), so
  # what only clang warns about cannot hide behind the fuzz targets.
  for f in fuzz/fuzz_*.cpp; do targets+=("$(basename "$f" .cpp)"); done
  cmake --build build-fuzz
else
  cmake --build build-fuzz --target "${targets[@]}"
fi
for t in "${targets[@]}"; do
  corpus=fuzz/corpus/${t#fuzz_}
  scratch=$(mktemp -d)
  echo "== $t for ${seconds}s"
  # Inputs stay small (a chat of 512 keys nests at most 512 chats deep);
  # module images need room for a few patterns after their 1587-byte head.
  maxlen=1024
  [ "$t" = fuzz_module ] && maxlen=8192
  # Protocol streams need room for a few frames, a full screen among them.
  case "$t" in fuzz_protocol_*) maxlen=16384 ;; esac
  status=0
  build-fuzz/"$t" -max_total_time="$seconds" -max_len="$maxlen" "$scratch" "$corpus" \
    >"$scratch.log" 2>&1 || status=$?
  grep -E '^#[0-9]+.*DONE|ERROR|SUMMARY|deadly' "$scratch.log" || tail -5 "$scratch.log"
  rm -rf "$scratch"
  if [ "$status" -ne 0 ]; then
    echo "$t failed (log: $scratch.log)"
    exit 1
  fi
  rm -f "$scratch.log"
done
