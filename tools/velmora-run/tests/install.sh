#!/usr/bin/env bash
# cmake --install puts velmora-run in the prefix's bin directory, where it
# runs as a command on PATH.
# usage: install.sh CMAKE BUILD_DIR
set -euo pipefail
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$1" --install "$2" --prefix "$prefix" >/dev/null
[ -x "$prefix/bin/velmora-run" ] || { echo "FAIL: no $prefix/bin/velmora-run; installed: $(cd "$prefix" && find . -type f)" >&2; exit 1; }
version=$(cd / && PATH="$prefix/bin:$PATH" velmora-run --version)
[[ "$version" == "velmora-run "* ]] || { echo "FAIL: the installed program says '$version'" >&2; exit 1; }
echo "installed and runs: $version"
