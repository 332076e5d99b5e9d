#!/usr/bin/env bash
# velmora-run end to end beside ffmpeg's zscale doing the same chroma work
# (4:4:4 -> Lanczos of order 2, centred, to 4:2:0 -> back to 4:4:4 by
# repeating each sample), on a 1080p clip of 200 frames read from a file and
# written to /dev/null; one thread and all of them; best of a few runs, the
# two taking turns. Prints a markdown table, after frame_sizes.sh's (tiny
# to 1080p frames, the default thread count against -t 1, no ffmpeg needed).
# Builds nothing.
# usage: end_to_end.sh [VELMORA_RUN] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
run=${1:-$here/build/native/tools/velmora-run/velmora-run}
runs=${2:-5}
[ -x "$run" ] || { echo "end_to_end.sh: no velmora-run at $run (build the native preset)" >&2; exit 1; }
"$here/bench/frame_sizes.sh" "$run" "$runs"
echo
command -v ffmpeg >/dev/null || { echo "end_to_end.sh: ffmpeg not installed: skipped" >&2; exit 0; }
filters=$(ffmpeg -hide_banner -filters 2>/dev/null)
grep -q ' zscale ' <<<"$filters" ||
  { echo "end_to_end.sh: this ffmpeg has no zscale: skipped" >&2; exit 0; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clip=$work/clip.y4m
frames=200
ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc2=size=1920x1080:rate=25" -frames:v $frames \
  -pix_fmt yuv444p -f yuv4mpegpipe "$clip"
all=$(nproc)

# shellcheck source=bench/timing.sh
. "$here/bench/timing.sh"

velmora() { "$run" -q -n 2 --mode 420 -t "$1" "$clip" - ; }
zscale() {
  ffmpeg -nostdin -loglevel error -threads "$1" -filter_threads "$1" -i "$clip" \
    -vf "zscale=f=lanczos:param_a=2:c=center,format=yuv420p,zscale=f=point:cin=center,format=yuv444p" -f yuv4mpegpipe -
}

echo "| 1920 x 1080 x $frames, 4:4:4 8-bit Y4M file -> /dev/null | threads | seconds | frames/s |"
echo "|---|---:|---:|---:|"
for t in 1 "$all"; do
  # The two take turns, so a change in the machine's load meets both.
  v="" z=""
  for ((i = 0; i < runs; i++)); do
    v=$(min "$v" "$(seconds velmora "$t")")
    z=$(min "$z" "$(seconds zscale "$t")")
  done
  printf '| %s | %s | %.2f | %.0f |\n' "velmora-run -n 2 --mode 420" "$t" "$v" "$(echo "$frames / $v" | bc -l)"
  printf '| %s | %s | %.2f | %.0f |\n' "ffmpeg zscale lanczos order 2 to 4:2:0, point back to 4:4:4" "$t" "$z" \
    "$(echo "$frames / $z" | bc -l)"
done
