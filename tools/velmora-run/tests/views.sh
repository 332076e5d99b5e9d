#!/usr/bin/env bash
# The views and the statistics through the program: what --view writes,
# the CSV's lines, the summary line, the plot; the views never change the
# statistics, and the statistics never change the output.
# usage: views.sh VELMORA_RUN
set -euo pipefail
run=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

# Three frames of 8 x 4 noise, 8-bit 4:4:4; a flat clip of two frames.
frame() { printf 'FRAME\n'; head -c 96 /dev/urandom; }
{ printf 'YUV4MPEG2 W8 H4 F25:1 Ip A1:1 C444\n'; frame; frame; frame; } >noise.y4m
{ printf 'YUV4MPEG2 W8 H4 F25:1 Ip C444\n'
  for f in 1 2; do printf 'FRAME\n'; head -c 32 /dev/zero | tr '\0' '\120'
    head -c 32 /dev/zero | tr '\0' '\200'; head -c 32 /dev/zero | tr '\0' '\220'; done; } >flat.y4m

# Three frames give the header and three lines, frames 0, 1, 2; the summary
# names one of them; the output is what a run without statistics writes.
"$run" -q noise.y4m plain.y4m
"$run" -q noise.y4m out.y4m --stats s.csv --stats-plot plot.png 2>err.txt
cmp plain.y4m out.y4m || fail "statistics changed the output"
[ "$(head -n 1 s.csv)" = "frame,psnr_cb,psnr_cr,max_dcb,max_dcr,de_mean,de_p99" ] || fail "CSV header: $(head -n 1 s.csv)"
[ "$(wc -l <s.csv)" = 4 ] || fail "CSV has $(wc -l <s.csv) lines for 3 frames"
[ "$(tail -n +2 s.csv | cut -d, -f1 | tr '\n' ' ')" = "0 1 2 " ] || fail "frame numbers: $(cat s.csv)"
tail -n +2 s.csv | grep -qvE '^[0-9]+,([0-9]+\.[0-9]{4}|inf),([0-9]+\.[0-9]{4}|inf),[0-9]+,[0-9]+,[0-9]+\.[0-9]{4},[0-9]+\.[0-9]{4}$' &&
  fail "malformed CSV line: $(cat s.csv)"
[ "$(wc -l <err.txt)" = 1 ] && grep -qE '^velmora-run: worst frame [012]: CIEDE2000 99th percentile ' err.txt ||
  fail "summary: $(cat err.txt)"
[ "$(head -c 8 plot.png | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || fail "the plot is not a PNG"
echo "ok: three frames, three lines"

# The views do not change the statistics; --view result is the plain output.
"$run" -q noise.y4m view.y4m --view difference --gain 64 --stats s2.csv 2>/dev/null
cmp s.csv s2.csv || fail "the difference view changed the statistics"
"$run" -q noise.y4m result.y4m --view result
cmp plain.y4m result.y4m || fail "--view result differs from the plain output"
cmp -s plain.y4m view.y4m && fail "--view difference wrote the result"
echo "ok: views leave the statistics alone"

# A flat clip: unchanged, so the statistics are inf and 0, and its
# difference view is flat grey: luma 126, chroma 128 (octal 176, 200).
"$run" -q flat.y4m flat-out.y4m --stats flat.csv 2>/dev/null
[ "$(tail -n +2 flat.csv)" = "$(printf '0,inf,inf,0,0,0.0000,0.0000\n1,inf,inf,0,0,0.0000,0.0000')" ] ||
  fail "flat clip statistics: $(cat flat.csv)"
"$run" -q flat.y4m flat-diff.y4m --view difference
want=$(printf 'FRAME\n'; head -c 32 /dev/zero | tr '\0' '\176'; head -c 64 /dev/zero | tr '\0' '\200')
[ "$(tail -c +"$(( $(head -n 1 flat.y4m | wc -c) + 1 ))" flat-diff.y4m | head -c 102 | od -An -c)" = \
  "$(printf '%s' "$want" | od -An -c)" ] || fail "difference view of a flat clip is not grey"
echo "ok: flat clip"

# Statistics on stdout beside a named output; the split at 100 is the input
# but for the line in the last column.
"$run" -q noise.y4m named.y4m --stats - >stdout.csv 2>/dev/null
cmp s.csv stdout.csv || fail "--stats - wrote other figures"
"$run" -q noise.y4m split.y4m --view split --split 100
"$run" -q noise.y4m split0.y4m --view split --split=0
cmp -s split.y4m split0.y4m && fail "the split at 0 and at 100 are the same"
# Every byte that differs from the input lies in column 7 of a frame's planes.
head_len=$(head -n 1 noise.y4m | wc -c)
bad=$({ cmp -l noise.y4m split.y4m || true; } | awk -v h="$head_len" '{ o = $1 - 1 - h; j = o % 102 - 6
  if (j < 0 || j % 32 % 8 != 7) print $1 }' | head -n 3)
[ -z "$bad" ] || fail "the split at 100 differs from the input off the line, at bytes $bad"
[ "$(stat -c %s split.y4m)" = "$(stat -c %s noise.y4m)" ] || fail "the split changed the size"
echo "ok: stdout and split"

# One PNG picture: one line.
"$run" -q -o chart.png --zoom 1
"$run" -q chart.png chart-out.png --stats chart.csv --view split 2>/dev/null
[ "$(wc -l <chart.csv)" = 2 ] || fail "a picture gives $(wc -l <chart.csv) lines"
echo "ok: png"
