#!/usr/bin/env bash
# velmora-run over clips of tiny to large frames, with the default thread
# count against -t 1: a frame gets only the threads its pixels pay for, so
# no size should run slower at the default than on one thread, and 1080p
# should run several times faster. 8-bit 4:4:4 YUV4MPEG2 files of noise
# (made here, no ffmpeg needed) read from a file and written to /dev/null;
# best of RUNS, the two taking turns. Prints a markdown table; builds
# nothing. end_to_end.sh runs it first.
# usage: frame_sizes.sh [VELMORA_RUN] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
run=${1:-$here/build/native/tools/velmora-run/velmora-run}
runs=${2:-3}
[ -x "$run" ] || { echo "frame_sizes.sh: no velmora-run at $run (build the native preset)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
all=$(nproc)

clip() {  # FILE W H FRAMES: noise, one random frame repeated
  head -c $(($2 * $3 * 3)) /dev/urandom >"$work/frame"
  {
    printf 'YUV4MPEG2 W%d H%d F25:1 Ip A1:1 C444\n' "$2" "$3"
    for ((i = 0; i < $4; i++)); do printf 'FRAME\n'; cat "$work/frame"; done
  } >"$1"
}
# seconds velmora-run takes on the clip, best of the runs so far
seconds() {
  local s e
  s=$(date +%s%N)
  "$run" -q -n 2 --mode 420 "${@:2}" "$1" - >/dev/null
  e=$(date +%s%N)
  echo "scale=4; ($e - $s) / 1000000000" | bc
}
min() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc)" = 1 ]; then echo "$2"; else echo "$1"; fi; }

echo "| frames of W x H, 4:4:4 8-bit Y4M file -> /dev/null | -t 1 s | default ($all threads) s | default / -t 1 | target | |"
echo "|---|---:|---:|---:|---|---|"
for c in "10000 2 2 1.1" "2000 64 48 1.1" "1000 320 240 1.1" "200 1920 1080 0.25"; do
  read -r frames w h target <<<"$c"
  clip "$work/clip.y4m" "$w" "$h" "$frames"
  one="" def=""
  for ((i = 0; i < runs; i++)); do
    one=$(min "$one" "$(seconds "$work/clip.y4m" -t 1)")
    def=$(min "$def" "$(seconds "$work/clip.y4m")")
  done
  ratio=$(echo "scale=3; $def / $one" | bc)
  if [ "$(echo "$ratio <= $target" | bc)" = 1 ]; then verdict=meets; else verdict="**misses**"; fi
  printf '| %d x %d x %d | %.3f | %.3f | %.2f | <= %s | %s |\n' "$w" "$h" "$frames" "$one" "$def" \
    "$ratio" "$target" "$verdict"
  rm -f "$work/clip.y4m"
done
