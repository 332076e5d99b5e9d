#!/usr/bin/env bash
# Sets up the machine, builds the native benchmark (native preset, in
# build/bench) and the Windows timing program with velmora.auf (windows
# preset, in build/bench-win), runs the timing program under Wine and then
# the benchmark, prints the table and writes to bench/results/ (or $1 when
# given as --out=DIR): table.md, results.csv, wine.csv, plot.dat, plot.png,
# machine.txt. Other arguments go to velmora_bench (e.g. --quick, --no-4k,
# --benchmark_filter=...).
set -euo pipefail
cd "$(dirname "$0")/.."
out=bench/results
args=()
for a in "$@"; do
  case "$a" in
    --out=*) out="${a#--out=}" ;;
    *) args+=("$a") ;;
  esac
done
quick=()
for a in "${args[@]+"${args[@]}"}"; do [ "$a" = "--quick" ] && quick=(--quick); done

scripts/setup.sh
mkdir -p "$out"

echo "== build: native benchmark (build/bench)" >&2
cmake --preset native -B build/bench >/dev/null
cmake --build build/bench --target velmora_bench
echo "== build: velmora.auf and the Windows timing program (build/bench-win)" >&2
cmake --preset windows -B build/bench-win >/dev/null
cmake --build build/bench-win --target velmora velmora_wintime

{
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  # VELMORA_COMMIT names the commit when the tree is an export without git.
  if git rev-parse --git-dir >/dev/null 2>&1; then
    echo "commit: $(git rev-parse --short HEAD)$(git diff --quiet HEAD -- chroma plugin || echo ' (chroma/ or plugin/ modified)')"
  else
    echo "commit: ${VELMORA_COMMIT:-unknown} (exported tree)"
  fi
  echo "cpu: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) logical CPUs ($(lscpu | sed -n 's/^Core(s) per socket: *//p' | head -1) cores per socket, $(lscpu | sed -n 's/^Thread(s) per core: *//p' | head -1) thread(s) per core)"
  echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "compilers: $(c++ --version | head -1); $(i686-w64-mingw32-g++-posix --version | head -1); $(wine --version)"
} > "$out/machine.txt"
cat "$out/machine.txt" >&2

echo "== run: velmora.auf under Wine (1920 x 1080)" >&2
export WINEPREFIX="$PWD/build/bench-win/wine"
cmake/wine-run.sh --init
(cd build/bench-win && ../../cmake/wine-run.sh bench/velmora_wintime.exe --dll=velmora.auf "${quick[@]+"${quick[@]}"}") \
  | tr -d '\r' > "$out/wine.csv"
(cd build/bench-win && ../../cmake/wine-run.sh bench/velmora_wintime.exe --dll=velmora.auf --threads=8 "${quick[@]+"${quick[@]}"}") \
  | tr -d '\r' | tail -n +2 >> "$out/wine.csv"
cat "$out/wine.csv" >&2

echo "== run: native benchmark" >&2
build/bench/bench/velmora_bench --wine="$out/wine.csv" --csv="$out/results.csv" --table="$out/table.md.tmp" \
  --plot-data="$out/plot.dat" "${args[@]+"${args[@]}"}"
{ echo '```'; cat "$out/machine.txt"; echo '```'; echo; cat "$out/table.md.tmp"; } > "$out/table.md"
rm -f "$out/table.md.tmp"

kernels=$(sed -n 's/^Kernels: \([^ ]*\).*/\1/p' "$out/table.md" | head -1)
gnuplot -e "data='$out/plot.dat'; out='$out/plot.png'; kernels='$kernels'" bench/plot.gp
echo "== wrote $out/table.md, $out/results.csv, $out/wine.csv, $out/plot.png" >&2
