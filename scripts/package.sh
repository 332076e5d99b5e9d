#!/usr/bin/env bash
# Writes the release into dist/ from the built trees build/windows
# (velmora.auf), build/windows64 (velmora.auf2) and build/native (velmora.so):
#   velmora-<version>-aviutl.zip   for AviUtl 1.x
#   velmora-<version>.au2pkg.zip   for AviUtl ExEdit2 (drop it on the preview)
#   velmora-<version>-frei0r-linux-x86_64.tar.gz
#                                  for MLT (Kdenlive, melt) and ffmpeg
#   catalog/                       the package folder for the AviUtl2 catalog
# The same commit gives the same bytes: every date is the commit's (or
# SOURCE_DATE_EPOCH's). Options: --build DIR (the folder holding both
# trees), --out DIR.
set -euo pipefail
exec python3 "$(dirname "$0")/package.py" "$@"
