#!/usr/bin/env bash
# Sets up the machine, builds every preset and runs every test: native,
# sanitizers (AddressSanitizer + UndefinedBehaviorSanitizer, ThreadSanitizer),
# bounded fuzz runs, and the
# Windows builds of velmora.auf and velmora.auf2 under Wine (32 and 64 bits);
# then the release packages made from the Windows builds (tests/package).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

presets=(native sanitize tsan fuzz windows windows64)
for p in "${presets[@]}"; do
  echo "== build: $p"
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p"
done
status=0
for p in "${presets[@]}"; do
  echo "== test: $p"
  ctest --preset "$p" || status=1
done
echo "== test: release packages"
python3 tests/package/package_test.py || status=1
exit $status
