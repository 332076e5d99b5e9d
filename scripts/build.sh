#!/usr/bin/env bash
# Sets up the machine, builds velmora.auf (the plug-in) and prints its path.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target velmora
echo "velmora.auf: $PWD/build/windows/velmora.auf"
