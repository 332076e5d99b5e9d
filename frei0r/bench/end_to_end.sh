#!/usr/bin/env bash
# ffmpeg -vf frei0r=velmora end to end beside velmora-run on the same clip:
# 1920 x 1080, 100 frames of testsrc2, 4:2:0 at N = 2, read from a file and
# written to /dev/null; best of a few runs, the commands taking turns.
#   - the clip as 8-bit 4:4:4 YUV4MPEG2: velmora-run's own road, and ffmpeg,
#     which converts it to RGBA for the filter and back;
#   - the clip as raw RGBA: ffmpeg hands the frames to the filter as they
#     are (and, for scale, the same with no filter at all).
# usage: end_to_end.sh [BUILD_DIR] [RUNS]   (BUILD_DIR: build/native)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build/native}
runs=${2:-3}
run=$build/tools/velmora-run/velmora-run
plugins=$build/frei0r
[ -x "$run" ] && [ -f "$plugins/velmora.so" ] ||
  { echo "end_to_end.sh: build the native preset first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
frames=100
ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc2=size=1920x1080:rate=25" -frames:v $frames \
  -pix_fmt yuv444p -f yuv4mpegpipe "$work/clip.y4m"
ffmpeg -nostdin -loglevel error -i "$work/clip.y4m" -pix_fmt rgba -f rawvideo "$work/clip.rgba"
export FREI0R_PATH=$plugins
f0r="frei0r=filter_name=velmora:filter_params=0.25|420|center|replicate|709|result|0.125|0.5"
raw=(-f rawvideo -pix_fmt rgba -s 1920x1080 -r 25 -i "$work/clip.rgba")

# shellcheck source=bench/timing.sh
. "$here/bench/timing.sh"

vr_y4m() { "$run" -q -n 2 --mode 420 "$work/clip.y4m" /dev/null; }
ff_y4m() { ffmpeg -nostdin -loglevel error -i "$work/clip.y4m" -vf "$f0r" -pix_fmt yuv444p -f rawvideo -y /dev/null; }
ff_rgba() { ffmpeg -nostdin -loglevel error "${raw[@]}" -vf "$f0r" -f rawvideo -y /dev/null; }
ff_copy() { ffmpeg -nostdin -loglevel error "${raw[@]}" -f rawvideo -y /dev/null; }

names=(vr_y4m ff_y4m ff_rgba ff_copy)
declare -A best
for ((i = 0; i < runs; i++)); do
  for n in "${names[@]}"; do best[$n]=$(min "${best[$n]:-}" "$(seconds "$n")"); done
done
label() {
  case $1 in
    vr_y4m) echo "velmora-run, 4:4:4 Y4M file (all threads)" ;;
    ff_y4m) echo "ffmpeg -vf frei0r=velmora, 4:4:4 Y4M file (to RGBA and back)" ;;
    ff_rgba) echo "ffmpeg -vf frei0r=velmora, raw RGBA file" ;;
    ff_copy) echo "ffmpeg, raw RGBA file, no filter" ;;
  esac
}
echo "| 1920 x 1080 x $frames -> /dev/null | seconds | frames/s |"
echo "|---|---:|---:|"
for n in "${names[@]}"; do
  printf '| %s | %.2f | %.0f |\n' "$(label "$n")" "${best[$n]}" "$(echo "$frames / ${best[$n]}" | bc -l)"
done
