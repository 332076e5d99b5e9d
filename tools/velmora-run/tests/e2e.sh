#!/usr/bin/env bash
# End to end, with ffmpeg as the real peer: clips made by ffmpeg go through
# velmora-run and back into ffmpeg; luma must come back byte-identical, chroma
# constant over every group and equal to the reference model's, flat colour
# unchanged, PNGs keep size and depth.
# usage: e2e.sh VELMORA_RUN CHECK
set -euo pipefail
run=$(realpath "$1") check=$(realpath "$2")
command -v ffmpeg >/dev/null || { echo "ffmpeg not installed: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

# clip NAME SOURCE PIX_FMT: a few frames from one of ffmpeg's generators.
clip() { ff -f lavfi -i "$2" -frames:v 4 -pix_fmt "$3" -strict -1 -f yuv4mpegpipe "$1"; }

# Through velmora-run in a pipe between two ffmpeg runs, into a lossless
# file, and decoded again by ffmpeg.
roundtrip() {  # IN PIX_FMT OUT [velmora-run options]
  local in=$1 fmt=$2 out=$3; shift 3
  ff -i "$in" -pix_fmt "$fmt" -strict -1 -f yuv4mpegpipe - | "$run" -q "$@" - - |
    ff -f yuv4mpegpipe -i - -c:v ffv1 "$out.mkv"
  ff -i "$out.mkv" -pix_fmt "$fmt" -strict -1 -f yuv4mpegpipe "$out"
}

cases=(
  # name  source                             pix_fmt      mode N  threads
  "a  testsrc2=size=176x144:rate=25   yuv444p      420  2  4"
  "b  testsrc2=size=175x143:rate=25   yuv444p      422  0  3"
  "c  testsrc2=size=96x64:rate=25     yuv444p      420  0  1"
  "d  mandelbrot=size=130x70:rate=25  yuv444p      422  8  16"
  "e  testsrc2=size=96x66:rate=25     yuv444p10le  420  4  2"
  "f  testsrc2=size=64x48:rate=25     yuv444p16le  422  3  5"
  "g  testsrc2=size=80x40:rate=25     yuv444p12le  420  1  7"
)
for c in "${cases[@]}"; do
  read -r name src fmt mode n threads <<<"$c"
  clip "$name.y4m" "$src" "$fmt"
  roundtrip "$name.y4m" "$fmt" "$name-out.y4m" --mode "$mode" -n "$n" --threads "$threads"
  "$check" luma "$name.y4m" "$name-out.y4m" || fail "$name: luma changed ($fmt $mode N=$n)"
  "$check" groups "$name-out.y4m" "$mode" || fail "$name: chroma not constant per group ($fmt $mode N=$n)"
  "$check" reference "$name.y4m" "$name-out.y4m" "$mode" "$n" || fail "$name: differs from the reference model"
  echo "ok: $name $fmt $mode N=$n threads=$threads"
done

# Every siting, against the reference model; the centred one is the default.
clip s.y4m testsrc2=size=90x52:rate=25 yuv444p10le
for c in "420 0" "420 3" "422 2" "422 0" "420 8"; do
  read -r mode n <<<"$c"
  for siting in center left topleft; do
    "$run" -q --siting "$siting" --mode "$mode" -n "$n" s.y4m "s-$siting.y4m"
    "$check" reference s.y4m "s-$siting.y4m" "$mode" "$n" "$siting" ||
      fail "siting $siting $mode N=$n: differs from the reference model"
  done
  "$run" -q --mode "$mode" -n "$n" s.y4m s-default.y4m
  cmp s-default.y4m s-center.y4m || fail "the default siting is not the centred one"
  echo "ok: sitings $mode N=$n"
done

# An empty clip, as ffmpeg writes one (a segment with no frames): the header
# comes back as it was, and ffmpeg reads the result.
for fmt in yuv444p yuv444p10le; do
  ff -f lavfi -i testsrc2=size=64x32 -frames:v 0 -pix_fmt "$fmt" -strict -1 -f yuv4mpegpipe empty.y4m
  [ -s empty.y4m ] || fail "ffmpeg wrote no header for an empty $fmt clip"
  "$run" -q empty.y4m empty-out.y4m || fail "empty $fmt clip refused"
  cmp empty.y4m empty-out.y4m || fail "empty $fmt clip: header changed"
  ff -f lavfi -i testsrc2=size=64x32 -frames:v 0 -pix_fmt "$fmt" -strict -1 -f yuv4mpegpipe - |
    "$run" -q - - | ff -f yuv4mpegpipe -i - -f null - || fail "empty $fmt clip: the pipe failed"
  echo "ok: empty $fmt clip"
done

# Flat colour stays exactly as it was, whatever the path.
for c in "yuv444p 420 8" "yuv444p 422 2" "yuv444p10le 420 0" "yuv444p16le 420 5"; do
  read -r fmt mode n <<<"$c"
  clip flat.y4m "color=c=0x3080c0:size=66x34:rate=25" "$fmt"
  "$run" -q --mode "$mode" -n "$n" flat.y4m flat-out.y4m
  "$check" luma flat.y4m flat-out.y4m || fail "flat $fmt: luma changed"
  "$check" same-chroma flat.y4m flat-out.y4m || fail "flat $fmt $mode N=$n: flat colour changed"
  echo "ok: flat $fmt $mode N=$n"
done

# Alpha passes through untouched, like luma.
clip alpha.y4m "testsrc2=size=64x32:rate=25,format=yuva444p" yuva444p
"$run" -q alpha.y4m alpha-out.y4m
cmp <(tail -c 2048 alpha.y4m) <(tail -c 2048 alpha-out.y4m) || fail "alpha plane changed"
"$check" luma alpha.y4m alpha-out.y4m || fail "alpha clip: luma changed"

# Nothing but frames on stdout, even with progress forced on.
"$run" --progress a.y4m - >a-stdout.y4m 2>progress.txt
"$run" -q a.y4m a-file.y4m
cmp a-stdout.y4m a-file.y4m || fail "stdout carries more than frames"
grep -q "frame 4/4" progress.txt || fail "progress does not count frames: $(cat progress.txt)"
echo "ok: stdout and progress"

# PNG round trips keep size, depth and channels; ffmpeg reads the result.
for fmt in rgb24 rgba gray ya8 rgb48be rgba64be gray16be; do
  ff -f lavfi -i testsrc2=size=61x37 -frames:v 1 -pix_fmt "$fmt" "in-$fmt.png"
  "$run" -q "in-$fmt.png" "out-$fmt.png"
  "$check" png-shape "in-$fmt.png" "out-$fmt.png" || fail "png $fmt: shape changed"
  ff -i "out-$fmt.png" -f null - || fail "png $fmt: ffmpeg cannot read the result"
  echo "ok: png $fmt"
done
# Grey has no chroma: it passes exactly.
cmp <(ff -i in-gray.png -f rawvideo -) <(ff -i out-gray.png -f rawvideo -) || fail "grey PNG changed"
cmp <(ff -i in-gray16be.png -f rawvideo -) <(ff -i out-gray16be.png -f rawvideo -) || fail "16-bit grey PNG changed"

# The built-in chart: one comparison picture, four panels wide.
"$run" -q -o chart.png --mode 422 -n 3
ff -i chart.png -f null - || fail "chart picture unreadable"
[ "$(ffprobe -v error -show_entries stream=width,height -of csv=p=0 chart.png)" = "2600,514" ] ||
  fail "chart picture has an unexpected size"
echo "ok: chart"

# Interlaced clips: two flat fields of different colours. Filtered field by
# field, each stays flat, so chroma is kept; as one frame, 4:2:0 mixes them.
for c in "t  -        kept kept" "b  -        kept kept" "p  -        mixed mixed" \
         "m  -        kept mixed" "t  --progressive  mixed mixed" "p  --fields kept kept"; do
  read -r il opt want1 want2 <<<"$c"
  "$check" make-fields "fields-$il.y4m" "$il"
  "$run" -q --mode 420 -n 2 $([ "$opt" = - ] || echo "$opt") "fields-$il.y4m" fields-out.y4m
  got=$("$check" chroma-kept "fields-$il.y4m" fields-out.y4m)
  [ "$got" = "$want1 $want2" ] || fail "interlaced I$il $opt: frames $got, expected $want1 $want2"
  echo "ok: interlaced I$il $opt: $got"
done
# Odd and single-row heights, both modes: each field stays flat.
for c in "7 420 0" "7 422 3" "1 420 2" "2 420 8" "3 422 0"; do
  read -r rows mode n <<<"$c"
  "$check" make-fields fields-odd.y4m t "$rows"
  "$run" -q --mode "$mode" -n "$n" fields-odd.y4m fields-odd-out.y4m
  got=$("$check" chroma-kept fields-odd.y4m fields-odd-out.y4m)
  [ "$got" = "kept kept" ] || fail "interlaced, $rows rows, $mode N=$n: frames $got"
done
echo "ok: interlaced odd heights"
# A real picture marked interlaced: every sample is the reference model's,
# run on each field on its own.
for c in "a 420 2 4" "b 422 3 3" "c 420 0 2" "e 420 8 5"; do
  read -r name mode n threads <<<"$c"
  sed '1s/ Ip / It /' "$name.y4m" >"$name-it.y4m"
  head -c 40 "$name-it.y4m" | grep -q ' It ' || fail "$name: no It header to test with"
  "$run" -q --mode "$mode" -n "$n" -t "$threads" "$name-it.y4m" "$name-it-out.y4m"
  "$check" reference "$name-it.y4m" "$name-it-out.y4m" "$mode" "$n" fields ||
    fail "$name interlaced: differs from the reference model on fields"
done
echo "ok: interlaced pictures match the reference on fields"

# 16-bit RGB keeps every level: a grey ramp (R = G = B) and a grey picture come
# back identical, a flat colour within 2 codes.
"$check" make-ramp ramp16.png
"$run" -q ramp16.png ramp16-out.png
cmp <(ff -i ramp16.png -f rawvideo -) <(ff -i ramp16-out.png -f rawvideo -) || fail "16-bit grey ramp changed"
levels=$(ff -i ramp16-out.png -f rawvideo -pix_fmt gray16le - | od -An -v -tu2 -w2 | sort -u | wc -l)
[ "$levels" -eq 6767 ] || fail "16-bit ramp keeps $levels of 6767 levels"
ff -f lavfi -i color=c=0x3080c0:size=34x20 -frames:v 1 -pix_fmt rgb48be flat16.png
"$run" -q --matrix 709 flat16.png flat16-out.png
paste <(ff -i flat16.png -f rawvideo -pix_fmt rgb48le - | od -An -v -tu2 -w2) \
      <(ff -i flat16-out.png -f rawvideo -pix_fmt rgb48le - | od -An -v -tu2 -w2) |
  awk '{ d = $1 - $2; if (d < 0) d = -d; if (d > 2) bad = 1 } END { exit bad }' ||
  fail "flat 16-bit colour moved more than 2 codes"
echo "ok: 16-bit RGB ($levels levels)"

# Control bytes from a file reach the terminal escaped.
printf 'YUV4MPEG2 W8 H8 C444 Q\033[2J\r\n' >ctl.y4m
if "$run" -q ctl.y4m ctl-out.y4m 2>ctl.txt; then fail "control-byte header taken"; fi
grep -q 'Q\\x1b\[2J\\r' ctl.txt || fail "control bytes not escaped: $(od -c ctl.txt | head -3)"
if LC_ALL=C grep -q $'[\r\033]' ctl.txt; then fail "raw control bytes in the message"; fi
echo "ok: control bytes escaped"
