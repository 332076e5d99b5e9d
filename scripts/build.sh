#!/usr/bin/env bash
# Sets up the machine, builds velmora.auf (the plug-in for AviUtl 1.x) and
# velmora.auf2 (for AviUtl ExEdit2) and prints their paths; then builds
# velmora-run, the stand-in host, and writes the comparison picture of its
# built-in chart, and velmora.so (the frei0r filter for MLT and ffmpeg);
# last, packs the release into dist/ (scripts/package.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target velmora
echo "velmora.auf: $PWD/build/windows/velmora.auf"
cmake --preset windows64 >/dev/null
cmake --build --preset windows64 --target velmora_auf2
echo "velmora.auf2: $PWD/build/windows64/velmora.auf2"
cmake --preset native >/dev/null
cmake --build --preset native --target velmora-run velmora_frei0r
build/native/tools/velmora-run/velmora-run -q -o build/native/velmora-comparison.png
echo "velmora-run: $PWD/build/native/tools/velmora-run/velmora-run"
echo "comparison picture: $PWD/build/native/velmora-comparison.png"
echo "velmora.so: $PWD/build/native/frei0r/velmora.so"
scripts/package.sh
