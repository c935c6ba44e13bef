#!/usr/bin/env bash
# CPU seconds to render 60 s of music: our player + chip + each FM core
# (tools/hsc_render) beside adplay rendering the same module with the same
# core, and the ratio of the two. Figures only.
#
#   bench/music.sh [BUILD_DIR] [MODULE...]
# Default modules: the bundled assets/tarnix.hsc and, when present, one real
# module from TARNIX_MODULES_DIR (default: ../shared/modules beside the
# source tree, as the tests use it); the table says when there is none.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
shift || true
render=$build/tools/hsc_render
if [ ! -x "$render" ]; then
  echo "no $render: build the hsc_render target first" >&2
  exit 1
fi
modules=("$@")
if [ ${#modules[@]} -eq 0 ]; then
  modules=("$here/assets/tarnix.hsc")
  dir=${TARNIX_MODULES_DIR:-$here/../shared/modules}
  real=$(find "$dir" -maxdepth 1 -type f -iname '*.hsc' 2>/dev/null | sort | head -n 1)
  if [ -n "$real" ]; then
    modules+=("$real")
  else
    echo "(no real modules in $dir: only the bundled one is measured)"
  fi
fi
seconds=60
rate=44100
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

cpu() {  # CPU seconds (user + system) of a command line
  local TIMEFORMAT='%U %S'
  { time "$@" >/dev/null 2>&1; } 2>&1 | awk '{ printf "%.3f", $1 + $2 }'
}
# adplay's disk writer plays the song once, however long it is: its time
# is scaled to 60 s of what it wrote. Its Nuked core renders stereo only.
adplay_render() {
  local layout=--mono; [ "$1" = nuked ] && layout=--stereo
  adplay -O disk -d "$out/a.wav" -e "$1" $layout --16bit -f $rate -o -q "$2" </dev/null
}

echo "CPU seconds per $seconds s of audio at $rate Hz (adplay's scaled from one pass of the song)"
printf '%-14s %-7s %10s %10s %7s\n' module core ours_cpu_s adplay_s ratio
for m in "${modules[@]}"; do
  for core in nuked dosbox; do
    emu=$core; [ "$core" = dosbox ] && emu=woody
    ours=$(cpu "$render" --fm=$core --rate=$rate "$m" "$out/o.wav" $seconds)
    if command -v adplay >/dev/null; then
      raw=$(cpu adplay_render "$emu" "$m")
      channels=1; [ "$emu" = nuked ] && channels=2
      length=$(( $(stat -c %s "$out/a.wav") - 44 ))
      theirs=$(awk -v t="$raw" -v n="$length" -v c=$channels -v r=$rate -v s=$seconds \
        'BEGIN { d = n / (2 * c * r); if (d > 0) printf "%.3f", t * s / d; else print "-" }')
      ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
    else
      theirs=-; ratio=-
    fi
    printf '%-14s %-7s %10s %10s %7s\n' "$(basename "$m")" "$core" "$ours" "$theirs" "$ratio"
  done
done
