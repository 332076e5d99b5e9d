#!/usr/bin/env bash
# Bad input and failed output: each gets a clear one-line message and a
# non-zero exit, leaves no output file (nor a temporary one) behind, keeps an
# existing output file as it was and never touches the input. (What the
# program does with the user's files and streams: files.sh.)
# usage: bad_input.sh VELMORA_RUN
set -euo pipefail
run=$(realpath "$1")
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
cd "$work"
failures=0

# expect STATUS MESSAGE ARGS...: velmora-run ARGS exits with STATUS and says
# MESSAGE on the first line of stderr, and nothing on stdout.
expect() {
  local want=$1 msg=$2; shift 2
  local status=0
  "$run" "$@" >stdout.txt 2>stderr.txt </dev/null || status=$?
  local first
  first=$(head -n 1 stderr.txt)
  if [ "$status" != "$want" ] || [[ "$first" != *"$msg"* ]] || [ -s stdout.txt ] ||
     { [ "$want" = 1 ] && [ "$(wc -l <stderr.txt)" != 1 ]; }; then
    echo "FAIL: velmora-run $* -> status $status, stderr: $(cat stderr.txt) (want $want, '$msg')" >&2
    failures=$((failures + 1))
  else
    echo "ok: $want '$first'"
  fi
  if compgen -G "*tmp*" >/dev/null; then
    echo "FAIL: velmora-run $* left a temporary file: $(echo *tmp*)" >&2
    failures=$((failures + 1))
    rm -f ./*tmp*
  fi
}
no_file() { [ ! -e "$1" ] || { echo "FAIL: $1 was written" >&2; failures=$((failures + 1)); }; }

# A good 8 x 4 clip of three frames, 8-bit 4:4:4.
frame() { printf 'FRAME\n'; head -c 96 /dev/urandom; }
{ printf 'YUV4MPEG2 W8 H4 F25:1 Ip A1:1 C444\n'; frame; frame; frame; } >good.y4m
head -c -10 good.y4m >short.y4m
# Claims 8192 x 8192 at 16 bits (384 MiB a frame) and holds three bytes.
printf 'YUV4MPEG2 W8192 H8192 C444p16\nFRAME\nabc' >claims.y4m
{ printf 'YUV4MPEG2 W8 H4 C444\n'; frame; printf 'FRAMX\n'; head -c 96 /dev/zero; } >marker.y4m
printf 'YUV4MPEG2 W8 Hx C444\n' >badheader.y4m
printf 'YUV4MPEG2 W8 H4 C444' >shortheader.y4m
printf 'YUV4MPEG2 W20000 H8 C444\n' >huge.y4m
printf 'YUV4MPEG2 W16384 H16384 C444\n' >area.y4m
printf 'YUV4MPEG2 W8 H4 C420jpeg\n' >sub420.y4m
printf 'YUV4MPEG2 W8 H4 C422p10 XYSCSS=422P10\n' >sub422p10.y4m
printf 'YUV4MPEG2 W8 H4 Cmono\n' >mono.y4m
printf 'hello world\n' >text.txt
: >empty.y4m
"$run" -q -o chart.png
head -c 3000 chart.png >short.png
mkdir adir
have_ffmpeg=0
if command -v ffmpeg >/dev/null; then
  have_ffmpeg=1
  ffmpeg -nostdin -loglevel error -f lavfi -i color=size=16400x2 -frames:v 1 wide.png
fi
# 4 x 2 frames at b bits, all samples 0 but one of 2^b (beyond the depth)
# in plane P at byte offset O of the plane (sample x = O / 2 of row 0); the
# second frame holds it where F is 2.
beyond() {  # BITS PLANE X FRAME
  local bits=$1 plane=$2 x=$3 at_frame=$4 f i high
  high=$(printf '\\x%02x' $((1 << ($1 - 8))))
  printf 'YUV4MPEG2 W4 H2 F25:1 Ip A1:1 C444p%d\n' "$bits"
  for f in 1 2; do
    printf 'FRAME\n'
    for i in $(seq 0 23); do
      if [ "$f" = "$at_frame" ] && [ "$i" = $((plane * 8 + x)) ]; then printf "\\x00$high"; else printf '\x00\x00'; fi
    done
  done
}
beyond 9 1 1 1 >beyond9.y4m
beyond 10 1 1 1 >beyond10.y4m
beyond 12 0 3 2 >beyond12.y4m
beyond 14 2 0 1 >beyond14.y4m
sums=$(md5sum ./*.y4m ./*.png | md5sum)

# Usage errors: status 2.
expect 2 "N must be 0 ... 8" -n 9 good.y4m out.y4m
expect 2 "N must be 0 ... 8" -n -1 good.y4m out.y4m
expect 2 "N must be 0 ... 8" -n12 good.y4m out.y4m
expect 2 "N must be 0 ... 8" --order=100 good.y4m out.y4m
expect 2 "N must be a whole number" -n two good.y4m out.y4m
expect 2 "mode must be 420 or 422" --mode 411 good.y4m out.y4m
expect 2 "siting must be center, left or topleft" --siting middle good.y4m out.y4m
expect 2 "threads must be 1 ... 1024" --threads 0 good.y4m out.y4m
expect 2 "unknown option --frobnicate" --frobnicate good.y4m out.y4m
expect 2 "too many arguments" good.y4m out.y4m more.y4m
expect 2 "keeps the input's format" good.y4m out.png
no_file out.y4m

# The views' and statistics' refusals: status 2, the usage hint, nothing
# written (neither the output nor the statistics).
usage() {
  expect 2 "$@"
  grep -q "^Try 'velmora-run --help'" stderr.txt || {
    echo "FAIL: velmora-run ${*:2}: no usage hint" >&2; failures=$((failures + 1)); }
}
usage "gain must be a whole number 1 ... 64, got '0'" --gain 0 --view difference good.y4m out.y4m
usage "gain must be a whole number 1 ... 64, got '65'" --gain 65 good.y4m out.y4m
usage "gain must be a whole number 1 ... 64" --gain=8.5 good.y4m out.y4m
usage "split must be 0 ... 100 (per cent of the width), got '-0.1'" --split -0.1 good.y4m out.y4m
usage "split must be 0 ... 100" --split 100.01 good.y4m out.y4m
usage "split must be 0 ... 100" --split=1e2 good.y4m out.y4m
usage "split must be 0 ... 100" --split nan good.y4m out.y4m
usage "split must be 0 ... 100" --split 5..0 good.y4m out.y4m
usage "view must be result, difference or split, got 'diff'" --view diff good.y4m out.y4m
usage "reconstruct must be replicate, bilinear or lanczos3, got 'nearest'" --reconstruct nearest good.y4m out.y4m
usage "reconstruct must be replicate, bilinear or lanczos3, got ''" --reconstruct= good.y4m out.y4m
usage "--stats good.y4m is the input good.y4m" --stats good.y4m good.y4m out.y4m
usage "--stats ./good.y4m is the input" --stats ./good.y4m good.y4m out.y4m
usage "--stats out.y4m is also the output" --stats out.y4m good.y4m out.y4m
usage "--stats ./out.y4m is also the output" --stats ./out.y4m good.y4m out.y4m
usage "--stats stdout is also the output: give one of them a file" --stats - good.y4m
usage "--stats-plot plot.png is also the output" -o plot.png --stats-plot plot.png chart.png
usage "--stats and --stats-plot name the same file s.csv" --stats s.csv --stats-plot s.csv good.y4m out.y4m
usage "--view needs an input" --view split
usage "--view needs an input" --view result -o chart2.png
usage "--stats needs an input" --stats s.csv
usage "--stats-plot needs an input" --stats-plot plot.png
no_file out.y4m
no_file s.csv
no_file plot.png
no_file chart2.png

# Input errors: status 1, nothing written.
expect 1 "missing.y4m: cannot open: No such file or directory" missing.y4m out.y4m
expect 1 "is a directory" adir out.y4m
expect 1 "input is empty" empty.y4m out.y4m
expect 1 "neither a YUV4MPEG2 stream nor a PNG picture" text.txt out.y4m
expect 1 "bad YUV4MPEG2 header: height 'x'" badheader.y4m out.y4m
expect 1 "truncated YUV4MPEG2 header" shortheader.y4m out.y4m
expect 1 "picture size 20000 x 8 is beyond the limit" huge.y4m out.y4m
expect 1 "picture size 16384 x 16384 is beyond the limit" area.y4m out.y4m
expect 1 "convert it with ffmpeg -pix_fmt yuv444p" sub420.y4m out.y4m
expect 1 "convert it with ffmpeg -pix_fmt yuv444p10le -strict -1" sub422p10.y4m out.y4m
expect 1 "greyscale" mono.y4m out.y4m
expect 1 "frame 3: truncated frame: 86 of 96 bytes" short.y4m out.y4m
# A frame that is only claimed costs no more memory than it holds. (Not
# under a sanitizer: those reserve far more address space than the limit.)
if ! grep -qa -e AddressSanitizer -e ThreadSanitizer "$run"; then
  (ulimit -v 262144; failures=0
   expect 1 "frame 1: truncated frame: 3 of 402653184 bytes" claims.y4m out.y4m
   exit "$failures") || failures=$((failures + 1))
fi
expect 1 "frame 2: bad frame header" marker.y4m out.y4m
# Samples beyond the stream's depth cannot pass through unchanged: the
# frame, the plane, the place and the value are named, nothing is written.
expect 1 "beyond9.y4m: frame 1: Cb sample 512 at x 1, y 0 is beyond 9 bits (0 ... 511)" beyond9.y4m out.y4m
expect 1 "beyond10.y4m: frame 1: Cb sample 1024 at x 1, y 0 is beyond 10 bits (0 ... 1023)" beyond10.y4m out.y4m
expect 1 "beyond12.y4m: frame 2: Y sample 4096 at x 3, y 0 is beyond 12 bits" beyond12.y4m out.y4m
expect 1 "beyond14.y4m: frame 1: Cr sample 16384 at x 0, y 0 is beyond 14 bits" --stats s.csv beyond14.y4m out.y4m
no_file s.csv
expect 1 "truncated PNG file" short.png out.png
no_file out.y4m
no_file out.png
if [ "$have_ffmpeg" = 1 ]; then
  expect 1 "picture size 16400 x 2 is beyond the limit" wide.png out.png
  no_file out.png
fi

# A failed run keeps an existing output file as it was.
echo "previous result" >kept.y4m
expect 1 "truncated frame" short.y4m kept.y4m
[ "$(cat kept.y4m)" = "previous result" ] || { echo "FAIL: kept.y4m was replaced" >&2; failures=$((failures + 1)); }
# Stdin fails the same way.
status=0
"$run" -q - out.y4m <short.y4m 2>stderr.txt || status=$?
[ "$status" = 1 ] && grep -q "truncated frame" stderr.txt || { echo "FAIL: truncated stdin: $status" >&2; failures=$((failures + 1)); }
no_file out.y4m

# Failed writes: a full disk and a closed pipe.
expect 1 "/dev/full: write failed: No space left on device" -q good.y4m /dev/full
{ printf 'YUV4MPEG2 W256 H256 C444\n'; for i in 1 2 3 4 5 6; do printf 'FRAME\n'; head -c 196608 /dev/zero; done; } >big.y4m
set +e
"$run" -q big.y4m - 2>pipe.txt | head -c 100 >/dev/null
status=${PIPESTATUS[0]}
set -e
[ "$status" = 1 ] && grep -qx "velmora-run: stdout: write failed: Broken pipe" pipe.txt ||
  { echo "FAIL: closed pipe -> status $status, $(cat pipe.txt)" >&2; failures=$((failures + 1)); }
echo "ok: closed pipe"

# At 16 bits every value is a sample: 0 and 65535 pass unchanged (flat
# chroma at both ends, luma alternating between them).
{ printf 'YUV4MPEG2 W4 H2 F25:1 Ip A1:1 C444p16\n'; printf 'FRAME\n'
  for i in 1 2 3 4; do printf '\x00\x00\xff\xff'; done
  for i in $(seq 8); do printf '\x00\x00'; done
  for i in $(seq 8); do printf '\xff\xff'; done; } >ends16.y4m
expect 0 "" -q ends16.y4m out.y4m
cmp -s ends16.y4m out.y4m || { echo "FAIL: 16-bit 0 and 65535 changed" >&2; failures=$((failures + 1)); }
rm -f ends16.y4m

# The good clip still goes through, and no input was modified by any run.
expect 0 "" -q good.y4m out.y4m
rm -f out.y4m kept.y4m big.y4m
[ "$(md5sum ./*.y4m ./*.png | md5sum)" = "$sums" ] || { echo "FAIL: an input was modified" >&2; failures=$((failures + 1)); }

[ "$failures" = 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "all bad inputs refused"
