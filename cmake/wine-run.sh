#!/usr/bin/env bash
# Runs a Windows program under Wine with a prefix of the build tree's own
# (WINEPREFIX, set by the caller, or ./wine under the current directory) and
# without Wine's own chatter; a 32-bit prefix unless WINEARCH says win64.
# With --init it only creates the prefix.
set -euo pipefail
export WINEPREFIX="${WINEPREFIX:-$PWD/wine}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH="${WINEARCH:-win32}"
if [ "${1:-}" = "--init" ]; then
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    wineboot --init >/dev/null 2>&1 || true
    wineserver -w || true
  fi
  [ -f "$WINEPREFIX/system.reg" ] || { echo "wine-run: could not create $WINEPREFIX" >&2; exit 1; }
  exit 0
fi
exec wine "$@"
