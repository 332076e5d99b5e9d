#!/usr/bin/env bash
# Runs a command with an X display of its own, which Wine's Direct3D (on
# Mesa's llvmpipe) needs: a private Xvfb on a display number the server
# picks itself (-displayfd), so concurrent runs never race for one as
# `xvfb-run -a` can. Afterwards the prefix's Wine processes, which hold the
# display, are stopped, then the server.
set -euo pipefail
number=$(mktemp)
Xvfb -displayfd 3 -nolisten tcp -screen 0 320x240x24 3>"$number" 2>/dev/null &
server=$!
stop() {
  if [ -n "${WINEPREFIX:-}" ]; then wineserver -k 2>/dev/null || true; fi
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  rm -f "$number"
}
trap stop EXIT
for _ in $(seq 600); do
  [ -s "$number" ] && break
  kill -0 "$server" 2>/dev/null || { echo "with_x_display: Xvfb did not start" >&2; exit 1; }
  sleep 0.05
done
[ -s "$number" ] || { echo "with_x_display: no display from Xvfb" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$number")"
status=0
"$@" || status=$?
exit $status
