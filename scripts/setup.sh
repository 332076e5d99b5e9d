#!/usr/bin/env bash
# Installs what building and testing Velmora needs, and only what is missing.
# Safe to run again; never asks questions.
set -euo pipefail

need=(cmake ninja-build g++ clang libclang-rt-14-dev g++-mingw-w64-i686-posix
      googletest libgtest-dev libbenchmark-dev libpng-dev libzimg-dev
      xvfb xauth libgl1-mesa-dri libglx-mesa0
      libswscale-dev libavutil-dev ffmpeg wine wine32:i386 file pkg-config
      gnuplot-nox python3 xxhash procps liblcms2-dev bc
      g++-mingw-w64-x86-64-posix wine64
      melt)

missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
echo "setup: installing ${missing[*]}" >&2
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
