#!/usr/bin/env bash
# Sets up the machine, builds the native benchmark (native preset, in
# build/bench) and the Windows timing program with velmora.auf (windows
# preset, in build/bench-win), runs the timing program under Wine and then
# the benchmark, and writes the run to bench/results/: table.md (every
# table, with the machine and commit), results.csv, wine.csv, plot.dat,
# plot.png, machine.txt, end_to_end.md. A full run then puts its figures
# into docs/performance.md between <!-- bench:begin --> and
# <!-- bench:end -->, and the end-to-end table between
# <!-- bench-e2e:begin --> and <!-- bench-e2e:end -->.
#
#   scripts/bench.sh [--quick] [--no-4k] [--benchmark_filter=RE] [--stat=mean]
#                    [--out=DIR] [--no-docs]
#
# --quick, --no-4k and --benchmark_filter make a partial run: it goes to
# build/bench-results/ and leaves docs/performance.md and bench/results/
# alone. --out=DIR writes elsewhere (and leaves the page alone); --no-docs
# (or its old name --no-readme) writes bench/results/ without touching the
# page. Other arguments go to velmora_bench.
#
# The end-to-end comparison is optional: when bench/end_to_end.sh exists and
# is executable, velmora-run is built beside the benchmark and the script
# runs from the top of the tree as
#   bench/end_to_end.sh VELMORA_RUN [RUNS]      (RUNS = 1 with --quick)
# after the benchmark. It may write files into $VELMORA_BENCH_OUT and prints
# a markdown table on stdout, which becomes end_to_end.md and the page's
# end-to-end block.
#
# Speed is reported, never enforced: missed targets do not change the exit
# status.
set -euo pipefail
cd "$(dirname "$0")/.."

out=""
page=docs/performance.md
write_page=yes
partial=no
quick=()
args=()
for a in "$@"; do
  case "$a" in
    --out=*) out="${a#--out=}"; write_page=no ;;
    --no-docs | --no-readme) write_page=no ;;
    --quick) quick=(--quick); partial=yes; args+=("$a") ;;
    --no-4k | --benchmark_filter=*) partial=yes; args+=("$a") ;;
    *) args+=("$a") ;;
  esac
done
if [ -z "$out" ]; then
  if [ "$partial" = yes ]; then out=build/bench-results; else out=bench/results; fi
fi
[ "$partial" = yes ] && write_page=no

scripts/setup.sh
mkdir -p "$out"

echo "== build: native benchmark (build/bench)" >&2
cmake --preset native -B build/bench >/dev/null
cmake --build build/bench --target velmora_bench
if [ -x bench/end_to_end.sh ]; then
  echo "== build: velmora-run for the end-to-end comparison (build/bench)" >&2
  cmake --build build/bench --target velmora-run
fi
echo "== build: velmora.auf and the Windows timing program (build/bench-win)" >&2
cmake --preset windows -B build/bench-win >/dev/null
cmake --build build/bench-win --target velmora velmora_wintime

# The commit the figures belong to: the last one that changes code or build,
# and whether the tree differs from it there.
code_paths=(chroma plugin host standin mapping bench ':(exclude)bench/results'
            scripts/bench.sh ':(glob)**/CMakeLists.txt' CMakePresets.json cmake)
commit_lines() {
  if ! git rev-parse --git-dir >/dev/null 2>&1; then
    # VELMORA_COMMIT names the commit when the tree is an export without git.
    echo "commit: ${VELMORA_COMMIT:-unknown} (exported tree)"
    return
  fi
  local code head changed=()
  code=$(git log -1 --format=%h -- "${code_paths[@]}")
  head=$(git rev-parse --short HEAD)
  echo "commit: $code (the last commit changing code or build$([ "$code" = "$head" ] || echo "; HEAD is $head"))"
  local area
  for area in chroma/ plugin/ host/ standin/ mapping/ bench/ scripts/bench.sh; do
    [ -z "$(git status --porcelain -- "$area" ':(exclude)bench/results')" ] || changed+=("$area")
  done
  [ -z "$(git status --porcelain -- ':(glob)**/CMakeLists.txt' CMakePresets.json cmake)" ] ||
    changed+=("CMake files")
  if [ ${#changed[@]} -eq 0 ]; then
    echo "tree: as committed (no changes to code or build)"
  else
    echo "tree: uncommitted changes in ${changed[*]}"
  fi
}

{
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  commit_lines
  echo "cpu: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) logical CPUs ($(lscpu | sed -n 's/^Core(s) per socket: *//p' | head -1) cores per socket, $(lscpu | sed -n 's/^Thread(s) per core: *//p' | head -1) thread(s) per core)"
  echo "compilers: $(c++ --version | head -1); $(i686-w64-mingw32-g++-posix --version | head -1); $(wine --version)"
  echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
} > "$out/machine.txt"
cat "$out/machine.txt" >&2

echo "== run: velmora.auf under Wine" >&2
export WINEPREFIX="$PWD/build/bench-win/wine"
cmake/wine-run.sh --init
(cd build/bench-win && ../../cmake/wine-run.sh bench/velmora_wintime.exe --dll=velmora.auf "${quick[@]+"${quick[@]}"}") \
  | tr -d '\r' > "$out/wine.csv"
cat "$out/wine.csv" >&2

echo "== run: native benchmark" >&2
build/bench/bench/velmora_bench --wine="$out/wine.csv" --csv="$out/results.csv" \
  --table="$out/report.md" --summary="$out/summary.md" --plot-data="$out/plot.dat" \
  "${args[@]+"${args[@]}"}"

status=0
e2e="$out/end_to_end.md"
if [ -x bench/end_to_end.sh ]; then
  echo "== run: end to end (bench/end_to_end.sh)" >&2
  e2e_args=("$PWD/build/bench/tools/velmora-run/velmora-run")
  [ ${#quick[@]} -eq 0 ] || e2e_args+=(1)
  if VELMORA_BENCH_OUT="$out" bench/end_to_end.sh "${e2e_args[@]}" > "$e2e.tmp"; then
    if [ -s "$e2e.tmp" ]; then
      mv "$e2e.tmp" "$e2e"
    else
      rm -f "$e2e.tmp"
      echo "end to end: bench/end_to_end.sh printed no table" >&2
      echo "No end-to-end figures in this run: bench/end_to_end.sh printed no table (its messages say why)." > "$e2e"
    fi
  else
    rc=$?
    rm -f "$e2e.tmp"
    echo "end to end: bench/end_to_end.sh failed (exit $rc)" >&2
    echo "No end-to-end figures in this run: bench/end_to_end.sh failed (exit $rc)." > "$e2e"
    status=1
  fi
else
  why="absent"
  [ -e bench/end_to_end.sh ] && why="not executable"
  echo "== end to end: skipped, bench/end_to_end.sh is $why" >&2
  echo "No end-to-end comparison in this run: bench/end_to_end.sh is $why." > "$e2e"
fi

echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)" >> "$out/machine.txt"

kernels=$(sed -n 's/^Kernels: \([^ ]*\).*/\1/p' "$out/report.md" | head -1)
gnuplot -e "data='$out/plot.dat'; out='$out/plot.png'; kernels='$kernels'" bench/plot.gp

# The machine, the commit and the load, as a block above the tables.
machine_block() {
  local start end cpus
  start=$(sed -n 's/^load average at start: \([^ ]*\).*/\1/p' "$out/machine.txt")
  end=$(sed -n 's/^load average at end: \([^ ]*\).*/\1/p' "$out/machine.txt")
  cpus=$(nproc)
  echo '```'
  grep -v '^load average' "$out/machine.txt"
  echo "load average: $start at the start, $end at the end, $cpus CPUs (the end counts the benchmark's own threads)"
  echo '```'
  # More than about one busy CPU before the benchmark starts is other work.
  if awk -v a="$start" 'BEGIN { exit !(a > 1) }'; then
    echo
    echo "Other work was running on this machine (load average $start when the run started):"
    echo "it shares the caches and the memory bandwidth, and the thread figures suffer most."
  fi
}
{ machine_block; echo; cat "$out/report.md"; } > "$out/table.md"
{ machine_block; echo; cat "$out/summary.md"; } > "$out/page_block.md"
rm -f "$out/report.md" "$out/summary.md"

# Replaces the lines between the page's <!-- NAME:begin --> and
# <!-- NAME:end --> with the file's contents.
splice() {
  local name=$1 file=$2 begin="<!-- $1:begin -->" end="<!-- $1:end -->"
  if ! grep -qxF "$begin" "$page" || ! grep -qxF "$end" "$page"; then
    echo "$page has no $begin … $end block; not updated" >&2
    return 1
  fi
  awk -v b="$begin" -v e="$end" -v f="$file" '
    $0 == b { print; while ((getline line < f) > 0) print line; skip = 1; next }
    $0 == e { skip = 0 }
    !skip { print }' "$page" > "$page.tmp"
  mv "$page.tmp" "$page"
}

if [ "$write_page" = yes ]; then
  splice bench "$out/page_block.md" || status=1
  splice bench-e2e "$e2e" || status=1
  echo "== $page: figures of this run written between its bench markers" >&2
  echo "== README.md: its headline table is written by hand; compare it with $page" >&2
else
  echo "== $page left alone (partial run, --out or --no-docs)" >&2
fi
rm -f "$out/page_block.md"
echo "== wrote $out/: table.md, results.csv, wine.csv, plot.png, end_to_end.md" >&2
exit $status
